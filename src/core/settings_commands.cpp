#include "core/settings_commands.hpp"

#include <system_error>

#include "core/app_dirs.hpp"
#include "core/setup.hpp"
#include "ui/app_config.hpp"
#include "util/fd_write.hpp"
#include "util/private_files.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace fw {
namespace {

// The operating system and processor of the build, in the lower-case words
// the service's agents use for them (the processor as the compilers name it:
// x86_64, aarch64), so that the service sees the same words for the same kind
// of machine whichever agent reports it.
#if defined(__linux__)
constexpr std::string_view BUILD_OS = "linux";
#else
#error "unsupported operating system"
#endif

#if defined(__x86_64__)
constexpr std::string_view BUILD_ARCH = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view BUILD_ARCH = "aarch64";
#else
#error "unsupported processor architecture"
#endif

// A change of the file whose saved record the caller does not need.
Status change_settings(const std::function<void(AgentSettings&)>& change) {
  auto saved = modify_settings([&](AgentSettings& s) -> Status {
    change(s);
    return {};
  });
  if (!saved.ok()) return std::move(saved).error();
  return {};
}

std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  if (!text || text::is_blank(*text)) return std::nullopt;
  return text;
}

// Cut to the first FRONTEND_LOG_MAX_CHARS code points, then line breaks out.
std::string one_line(std::string_view text) {
  std::string out;
  for (const char c : text::cut_chars(text, FRONTEND_LOG_MAX_CHARS)) {
    if (c == '\n' || c == '\r') {
      out += " / ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

AppInfo app_info() {
  return AppInfo{"Fennowick", std::string(ui::APP_VERSION),
                 fmt::format("{} {}", BUILD_OS, BUILD_ARCH)};
}

nlohmann::ordered_json app_info_json(const AppInfo& info) {
  return {{"name", info.name}, {"version", info.version}, {"platform", info.platform}};
}

Result<nlohmann::ordered_json> cmd_get_settings() {
  FW_TRY(AgentSettings settings, load_settings());
  return settings_to_json(settings);
}

Status cmd_save_settings(const AgentSettings& given) {
  return change_settings([&](AgentSettings& stored) {
    if (given.default_project_id != stored.default_project_id) stored.default_task_id.reset();
    stored.api_base_url = given.api_base_url;
    stored.workspace_id = given.workspace_id;
    stored.default_project_id = given.default_project_id;
    stored.idle_threshold_seconds = given.idle_threshold_seconds;
    stored.capture_interval_seconds = given.capture_interval_seconds;
    stored.sync_interval_seconds = given.sync_interval_seconds;
  });
}

Status cmd_set_assignment(const std::optional<std::string>& project_id,
                          const std::optional<std::string>& task_id,
                          const std::optional<std::string>& description,
                          std::optional<bool> billable) {
  return change_settings([&](AgentSettings& s) {
    s.default_project_id = unless_blank(project_id);
    s.default_task_id = s.default_project_id ? unless_blank(task_id) : std::nullopt;
    s.default_description = unless_blank(description);
    if (billable) s.default_billable = *billable;
  });
}

Status cmd_set_language(shell::App& app, std::string_view language) {
  FW_TRY_STATUS(
      change_settings([&](AgentSettings& s) { s.language = normalise_language(language); }));
  post_tray_menu_rebuild(app);
  return {};
}

std::string frontend_log_line(int64_t unix_seconds, std::string_view level,
                              std::string_view message) {
  return fmt::format("{} [{}] {}\n", unix_seconds < 0 ? 0 : unix_seconds, one_line(level),
                     one_line(message));
}

void cmd_log_frontend(std::string_view level, std::string_view message) noexcept {
  try {
    const auto dirs = app_dirs();
    if (!dirs) return;
    const std::filesystem::path folder = logs_folder(*dirs);
    if (create_private_folders(folder)) return;
    (void)append_to_file(folder / "frontend.log",
                         frontend_log_line(time::unix_seconds_now(), level, message));
  } catch (...) {
    // Out of memory while building the line: the page's log loses it.
  }
}

}  // namespace fw
