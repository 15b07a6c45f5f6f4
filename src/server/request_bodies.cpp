#include "server/request_bodies.hpp"

#include "util/json_or_null.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace fw::server {
namespace {

using ::fw::json::or_null;
using nlohmann::json;

std::optional<std::string> not_blank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string compact(const json& value) { return value.dump(); }

std::optional<std::string> segment_project(const spool::PendingSegment& row,
                                           const std::optional<std::string>& fallback) {
  if (auto own = not_blank(row.project_id)) return own;
  return not_blank(fallback);
}

std::string segment_label(const std::optional<std::string>& app_name,
                          const std::optional<std::string>& window_title) {
  if (app_name && window_title && !window_title->empty())
    return *app_name + " \u2014 " + *window_title;
  if (app_name) return *app_name;
  if (window_title) return *window_title;
  return "Unknown";
}

std::string segment_description(const spool::PendingSegment& row) {
  if (auto own = not_blank(row.description)) return *own;
  return segment_label(row.app_name, row.window_title);
}

std::string time_entry_body(const spool::PendingSegment& row, std::string_view project,
                            std::string_view description) {
  json body = {
      {"description", description},
      {"projectId", project},
      {"taskId", or_null(row.task_id)},
      {"startTime", time::rfc3339_utc_offset(row.started_at)},
      {"endTime", time::rfc3339_utc_offset(row.ended_at)},
      {"billable", row.billable},
      {"source", TIME_ENTRY_SOURCE},
      {"sourceRef", row.id},
  };
  return compact(body);
}

std::string screenshot_body(const spool::PendingScreenshot& row, std::string_view data_base64) {
  json body = {
      {"idempotencyKey", row.id},
      {"capturedAt", time::rfc3339_utc_offset(row.captured_at)},
      {"capturedTimezone", or_null(row.captured_timezone)},
      {"monitorIndex", row.monitor_index},
      {"widthPx", row.width_px},
      {"heightPx", row.height_px},
      {"fileFormat", "jpeg"},
      {"blurred", row.blurred},
      {"metadata", {{"monitorName", or_null(row.monitor_name)}}},
      {"timeEntryId", or_null(row.time_entry_id)},
      {"dataBase64", data_base64},
  };
  return compact(body);
}

json app_usage_item(const spool::PendingAppUsage& row) {
  json title = nullptr;
  if (row.window_title)
    title = std::string(text::cut_chars(text::trim(*row.window_title), APP_USAGE_TITLE_MAX_CHARS));
  return {
      {"idempotencyKey", row.idempotency_key},
      {"startedAt", time::rfc3339_utc_offset(row.started_at)},
      {"endedAt", time::rfc3339_utc_offset(row.ended_at)},
      {"appName", row.app_name},
      {"windowTitle", title},
      {"domain", or_null(row.domain)},
      {"timeEntryId", or_null(row.time_entry_id)},
      {"projectId", or_null(row.project_id)},
      {"taskId", or_null(row.task_id)},
      {"billable", row.billable},
      {"keystrokeCount", row.keystroke_count},
      {"mouseEventCount", row.mouse_event_count},
      {"activityLevel", or_null(row.activity_level)},
  };
}

std::string app_usage_body(const std::vector<spool::PendingAppUsage>& rows) {
  json items = json::array();
  for (const auto& row : rows) items.push_back(app_usage_item(row));
  return compact(json{{"items", std::move(items)}});
}

}  // namespace fw::server
