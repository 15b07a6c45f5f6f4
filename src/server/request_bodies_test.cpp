#include "server/request_bodies.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace fw::server {
namespace {

using std::optional;
using std::string;

spool::PendingSegment segment(optional<string> app, optional<string> title,
                              optional<string> description = std::nullopt) {
  spool::PendingSegment s;
  s.id = "seg";
  s.app_name = std::move(app);
  s.window_title = std::move(title);
  s.description = std::move(description);
  return s;
}

TEST(RequestBodies, DescriptionRules) {
  struct Case {
    spool::PendingSegment row;
    string want;
  };
  const Case cases[] = {
      {segment("Editor", "notes.txt", "  Call with client \n"), "Call with client"},
      {segment("Editor", "notes.txt", " \t "), "Editor \xE2\x80\x94 notes.txt"},
      {segment(" Editor ", " notes "), " Editor  \xE2\x80\x94  notes "},  // neither trimmed
      {segment("Editor", ""), "Editor"},
      {segment("Editor", std::nullopt), "Editor"},
      {segment("", std::nullopt), ""},
      {segment(std::nullopt, "notes.txt"), "notes.txt"},
      {segment(std::nullopt, ""), ""},
      {segment(std::nullopt, std::nullopt), "Unknown"},
      {segment(std::nullopt, std::nullopt, "\u3000"), "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_description(c.row), c.want);
}

TEST(RequestBodies, ProjectRules) {
  auto row = segment("a", "b");
  row.project_id = " p1 ";
  EXPECT_EQ(segment_project(row, "fallback"), "p1");
  row.project_id = " \n";
  EXPECT_EQ(segment_project(row, " fallback\t"), "fallback");
  EXPECT_EQ(segment_project(row, "  "), std::nullopt);
  EXPECT_EQ(segment_project(row, std::nullopt), std::nullopt);
  row.project_id.reset();
  EXPECT_EQ(segment_project(row, "f"), "f");
}

TEST(RequestBodies, TimeEntryKeysInByteOrderAndTimesWithOffset) {
  auto row = segment("Editor", "x");
  row.id = "id-1";
  row.started_at = std::chrono::sys_seconds(std::chrono::seconds(1767323045));
  row.ended_at = row.started_at + std::chrono::milliseconds(1500);
  row.task_id = " t ";
  EXPECT_EQ(time_entry_body(row, "p", "d \"q\" \xC3\xA9"),
            "{\"billable\":false,\"description\":\"d \\\"q\\\" \xC3\xA9\",\"endTime\":\"2026-01-"
            "02T03:04:06.500+00:00\",\"projectId\":\"p\",\"source\":\"tauri_auto\",\"sourceRef\":"
            "\"id-1\",\"startTime\":\"2026-01-02T03:04:05+00:00\",\"taskId\":\" t \"}");
  row.task_id.reset();
  row.billable = true;
  const string body = time_entry_body(row, "p", "d");
  EXPECT_NE(body.find("\"taskId\":null"), string::npos) << body;
  EXPECT_NE(body.find("\"billable\":true"), string::npos) << body;
}

TEST(RequestBodies, ScreenshotBody) {
  spool::PendingScreenshot row;
  row.id = "shot-1";
  row.captured_at = std::chrono::sys_seconds(std::chrono::seconds(1767323045));
  row.captured_timezone = "Europe/Paris";
  row.monitor_index = 1;
  row.monitor_name = "HDMI-1";
  row.width_px = 1920;
  row.height_px = 1080;
  row.file_format = "png";  // never sent: the format is always jpeg
  row.blurred = true;
  EXPECT_EQ(screenshot_body(row, "AAEC"),
            "{\"blurred\":true,\"capturedAt\":\"2026-01-02T03:04:05+00:00\",\"capturedTimezone\":"
            "\"Europe/Paris\",\"dataBase64\":\"AAEC\",\"fileFormat\":\"jpeg\",\"heightPx\":1080,"
            "\"idempotencyKey\":\"shot-1\",\"metadata\":{\"monitorName\":\"HDMI-1\"},"
            "\"monitorIndex\":1,\"timeEntryId\":null,\"widthPx\":1920}");
  row.captured_timezone.reset();
  row.monitor_name.reset();
  row.time_entry_id = "te-1";
  const string body = screenshot_body(row, "");
  EXPECT_NE(body.find("\"capturedTimezone\":null"), string::npos) << body;
  EXPECT_NE(body.find("\"metadata\":{\"monitorName\":null}"), string::npos) << body;
  EXPECT_NE(body.find("\"timeEntryId\":\"te-1\""), string::npos) << body;
}

TEST(RequestBodies, AppUsageItems) {
  spool::PendingAppUsage row;
  row.idempotency_key = "k1";
  row.started_at = std::chrono::sys_seconds(std::chrono::seconds(1767323045));
  row.ended_at = row.started_at + std::chrono::seconds(60);
  row.app_name = "Browser";
  row.window_title = "  Docs  ";
  row.domain = "docs.example";
  row.keystroke_count = 12;
  row.mouse_event_count = 3;
  row.activity_level = 80;
  EXPECT_EQ(app_usage_body({row}),
            "{\"items\":[{\"activityLevel\":80,\"appName\":\"Browser\",\"billable\":false,"
            "\"domain\":\"docs.example\",\"endedAt\":\"2026-01-02T03:05:05+00:00\","
            "\"idempotencyKey\":\"k1\",\"keystrokeCount\":12,\"mouseEventCount\":3,"
            "\"projectId\":null,\"startedAt\":\"2026-01-02T03:04:05+00:00\",\"taskId\":null,"
            "\"timeEntryId\":null,\"windowTitle\":\"Docs\"}]}");

  // Titles: cut to 120 characters (not bytes), blank gives "", none gives null.
  string long_title;
  for (int i = 0; i < 130; ++i) long_title += "\xC3\xA9";
  row.window_title = long_title;
  EXPECT_EQ(app_usage_item(row)["windowTitle"].get<string>().size(), 240u);
  row.window_title = "   ";
  EXPECT_EQ(app_usage_item(row)["windowTitle"], "");
  row.window_title.reset();
  row.activity_level.reset();
  EXPECT_TRUE(app_usage_item(row)["windowTitle"].is_null());
  EXPECT_TRUE(app_usage_item(row)["activityLevel"].is_null());
  EXPECT_EQ(app_usage_body({}), "{\"items\":[]}");
}

// Texts are written as they are, non-ASCII ones too (never escaped). They
// are UTF-8 by the time a body is built: a stored text that is not is
// refused by the spool's reader, and the row is set aside
// (unreadable_rows_test), a page's text by the bridge's (bridge_test).
TEST(RequestBodies, TextsAreWrittenAsTheyAre) {
  auto row = segment("\u00C9diteur", "caf\xC3\xA9 \xF0\x9F\x98\x80");
  const string description = segment_description(row);
  EXPECT_EQ(description, "\u00C9diteur \xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x98\x80");
  const string body = time_entry_body(row, "p", description);
  EXPECT_NE(body.find("\"description\":\"" + description + "\""), string::npos) << body;
}

}  // namespace
}  // namespace fw::server
