#pragma once
// The page commands that read and change settings.json, and the two
// diagnostics commands (the pages' own log and the program's identity).
//
// Every change follows one pattern: load the file, change only the fields the
// command owns, save the whole record, all under the settings lock
// (modify_settings), so two commands at once never undo each other. A load or
// save error is the command's error; its outermost phrase ("parsing {}" with
// the path, say) is what the page shows.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace fw {

/// Who the agent is: the reply of cmd_app_info.
struct AppInfo {
  std::string name;
  std::string version;
  /// The operating system and the processor the agent was built for,
  /// "{os} {arch}" ("linux x86_64").
  std::string platform;
};

/// The constants of the running build.
AppInfo app_info();

/// {"name", "version", "platform"} in that order.
nlohmann::ordered_json app_info_json(const AppInfo& info);

/// The stored settings (the built-in defaults when there is no file; no file
/// is created), as the 17-key object.
Result<nlohmann::ordered_json> cmd_get_settings();

/// Copies the six fields the settings view edits (api_base_url, workspace_id,
/// default_project_id and the three intervals) from `given` exactly as given
/// into the stored record and saves it; every other field keeps its stored
/// value. A change of project clears the stored task.
Status cmd_save_settings(const AgentSettings& given);

/// The assignment the next session files its time under. A blank text (empty
/// after trimming Unicode white space) counts as not given; a text that is
/// not blank is stored untrimmed. No project means no task either. A billable
/// flag that is not given keeps the stored one.
Status cmd_set_assignment(const std::optional<std::string>& project_id,
                          const std::optional<std::string>& task_id,
                          const std::optional<std::string>& description,
                          std::optional<bool> billable);

/// Stores the normalised language; after a successful save the tray menu is
/// rebuilt on the main thread in the new language (posted, not waited for).
Status cmd_set_language(shell::App& app, std::string_view language);

/// Longest page log message written, in code points.
inline constexpr size_t FRONTEND_LOG_MAX_CHARS = 800;

/// The frontend.log line of one call: "{seconds} [{level}] {message}\n".
/// Level and message are each cut to FRONTEND_LOG_MAX_CHARS code points, then
/// every line feed and every carriage return in them becomes " / ", so that a
/// page can never start a line of its own in the file.
std::string frontend_log_line(int64_t unix_seconds, std::string_view level,
                              std::string_view message);

/// Appends one line to frontend.log in the logs folder (created when
/// missing). Never fails: any problem drops the line silently, so a page can
/// log without handling errors.
void cmd_log_frontend(std::string_view level, std::string_view message) noexcept;

}  // namespace fw
