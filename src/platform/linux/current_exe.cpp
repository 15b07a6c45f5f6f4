#include "platform/current_exe.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/linux/proc_exe.hpp"

namespace fw::platform {

Result<std::string> read_exe_link(const std::string& link) {
  std::string buf(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return Error::from_errno(errno).context("reading {}", link);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  constexpr std::string_view DELETED = " (deleted)";
  if (buf.size() > DELETED.size() && buf.ends_with(DELETED))
    buf.resize(buf.size() - DELETED.size());
  return buf;
}

Result<std::filesystem::path> current_exe_path() {
  auto path = read_exe_link("/proc/self/exe");
  if (!path.ok()) return std::move(path).error();
  if (!path->starts_with('/')) return Error::msg("the program's path is unknown");
  return std::filesystem::path(*path);
}

}  // namespace fw::platform
