#include "util/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Reads at most `max_bytes` of the regular file open at `fd`; with `whole`,
// a file holding more is a failure, else its first `max_bytes` bytes are the
// text.
Result<std::string, ReadFileError> read_open_file(int fd, size_t max_bytes, bool whole) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return ReadFileError{false, Error::msg("not a regular file")};
  if (whole && static_cast<uintmax_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  std::string text;
  text.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) return text;
    // The file may have grown since fstat.
    if (static_cast<size_t>(n) > max_bytes - text.size()) {
      if (whole) return too_large(max_bytes);
      text.append(buf, max_bytes - text.size());
      return text;
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string, ReadFileError> read_file(const std::filesystem::path& path, size_t max_bytes,
                                             bool whole) {
  // O_NOCTTY: a terminal at the path must not become the process's own.
  const int fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return system_error(errno);
  auto text = read_open_file(fd, max_bytes, whole);
  ::close(fd);
  return text;
}

}  // namespace

Result<std::string, ReadFileError> read_regular_file(const std::filesystem::path& path,
                                                     size_t max_bytes) {
  return read_file(path, max_bytes, true);
}

Result<std::string, ReadFileError> read_regular_file_head(const std::filesystem::path& path,
                                                          size_t max_bytes) {
  return read_file(path, max_bytes, false);
}

}  // namespace fw
