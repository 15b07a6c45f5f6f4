#pragma once
// The JSON bodies of the three upload requests, built from queued rows. Every
// body is compact, its object keys in ascending byte order, times in UTC with
// the offset "+00:00" (a fraction only when it is not zero). The rows' texts
// are valid UTF-8 (spool/sqlite.hpp refuses a stored text that is not), so
// they are written as they are.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spool/queue.hpp"

namespace fw::server {

/// Always the source of an agent's time entry.
inline constexpr std::string_view TIME_ENTRY_SOURCE = "tauri_auto";
/// Longest window title sent with an app-usage item, in characters.
inline constexpr size_t APP_USAGE_TITLE_MAX_CHARS = 120;

/// The project of a segment: its own trimmed project_id when not blank, else
/// the trimmed fallback when not blank, else none.
std::optional<std::string> segment_project(const spool::PendingSegment& row,
                                           const std::optional<std::string>& fallback);

/// What a segment was, named after what it showed: "{app} \u2014 {title}"
/// when it has an application and a non-empty title; else the application
/// name, else the title (both as they are); else "Unknown". A time entry
/// without a description of its own is described so, and the tracker names
/// segments so in its debug lines.
std::string segment_label(const std::optional<std::string>& app_name,
                          const std::optional<std::string>& window_title);

/// The description of a segment: its own trimmed description when not blank,
/// else its segment_label.
std::string segment_description(const spool::PendingSegment& row);

/// POST /time-entries: billable, description, endTime, projectId, source,
/// sourceRef (the row id), startTime, taskId (as stored, or null).
std::string time_entry_body(const spool::PendingSegment& row, std::string_view project,
                            std::string_view description);

/// POST /screenshots/upload, with the file's bytes already in Base64.
std::string screenshot_body(const spool::PendingScreenshot& row, std::string_view data_base64);

/// One item of POST /app-usage.
nlohmann::json app_usage_item(const spool::PendingAppUsage& row);

/// POST /app-usage: {"items": [one item per row, in order]}.
std::string app_usage_body(const std::vector<spool::PendingAppUsage>& rows);

/// A JSON value as a compact text, its texts as they are. They must be UTF-8
/// (nlohmann's dump throws otherwise), and every text a body is built from
/// is: the spool refuses to read back a stored text that is not, and a
/// page's texts come through the bridge's strict reader.
std::string compact(const nlohmann::json& value);

}  // namespace fw::server
