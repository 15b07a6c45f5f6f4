#include "util/fd_open.hpp"

#include <fcntl.h>

#include <cerrno>

namespace fw {

int open_fd(const std::filesystem::path& path, int flags, mode_t mode) noexcept {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace fw
