#include "util/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd_open.hpp"

namespace fw {
namespace {

ReadFileError system_error(int err) {
  return {err == ENOENT || err == ENOTDIR, Error::from_errno(err)};
}

ReadFileError too_large(size_t max_bytes) {
  return {false, Error::fmt("larger than {} bytes", max_bytes)};
}

Result<std::string, ReadFileError> read_open_file(int fd, size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return ReadFileError{false, Error::msg("not a regular file")};
  if (static_cast<uintmax_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) return text;
    // The file may have grown since fstat.
    if (static_cast<size_t>(n) > max_bytes - text.size()) return too_large(max_bytes);
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string, ReadFileError> read_regular_file(const std::filesystem::path& path,
                                                     size_t max_bytes) {
  // O_NOCTTY: a terminal at the path must not become the process's own.
  const int fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return system_error(errno);
  auto text = read_open_file(fd, max_bytes);
  ::close(fd);
  return text;
}

}  // namespace fw
