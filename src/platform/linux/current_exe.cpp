#include "platform/current_exe.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace fw::platform {

Result<std::filesystem::path> current_exe_path() {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error::from_errno(errno).context("reading {}", "/proc/self/exe");
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // A program replaced while it runs is shown with this mark.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  if (buf.empty() || buf[0] != '/') return Error::msg("the program's path is unknown");
  return std::filesystem::path(buf);
}

}  // namespace fw::platform
