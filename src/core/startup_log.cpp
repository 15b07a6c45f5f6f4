#include "core/startup_log.hpp"

#include "core/app_dirs.hpp"
#include "util/fd_write.hpp"
#include "util/private_files.hpp"
#include "util/time.hpp"

namespace fw {

std::string startup_log_line(int64_t unix_seconds, std::string_view message) {
  std::string line = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

std::optional<std::filesystem::path> startup_log_path() {
  const auto dirs = app_dirs();
  if (!dirs) return std::nullopt;
  return logs_folder(*dirs) / "startup.log";
}

void append_startup_log(std::string_view message) noexcept {
  try {
    const auto path = startup_log_path();
    if (!path) return;
    if (create_private_folders(path->parent_path())) return;
    (void)append_to_file(*path, startup_log_line(time::unix_seconds_now(), message));
  } catch (...) {
    // Out of memory while building the path or the line: nothing to record.
  }
}

}  // namespace fw
