#include "testing/spool_rows.hpp"

#include <gtest/gtest.h>

namespace fw::testing {
namespace {

template <typename... Values>
void insert(sqlite::Connection& conn, const char* sql, const Values&... values) {
  auto stmt = conn.prepare(sql);
  ASSERT_TRUE(stmt.ok()) << stmt.error().message();
  auto bound = stmt->bind_all(values...);
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  auto done = stmt->run();
  ASSERT_TRUE(done.ok()) << done.error().message();
}

int64_t flag(bool b) { return b ? 1 : 0; }

}  // namespace

void queue_row(spool::LocalDb& spool, const QueuedSegment& r) {
  insert(spool.conn(),
         "INSERT INTO pending_segments (id, workspace_id, project_id, started_at, ended_at, "
         "app_name, window_title, duration_seconds, task_id, description, billable, "
         "attempt_count, blocked_reason, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
         r.id, r.workspace_id, r.project_id, r.started_at, r.ended_at, r.app_name, r.window_title,
         r.ended_at - r.started_at, r.task_id, r.description, flag(r.billable), r.attempt_count,
         r.blocked_reason, r.created_at);
}

void queue_row(spool::LocalDb& spool, const QueuedScreenshot& r,
               const std::optional<std::string>& bytes) {
  const std::string path = r.file_path.empty() ? capture_path(spool, r.id).string() : r.file_path;
  if (bytes) write_file(path, *bytes);
  insert(spool.conn(),
         "INSERT INTO pending_screenshots (id, workspace_id, captured_at, captured_timezone, "
         "monitor_index, monitor_name, width_px, height_px, file_format, file_path, "
         "file_size_bytes, time_entry_id, attempt_count, blurred, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'jpeg', ?9, ?10, ?11, ?12, ?13, ?14)",
         r.id, r.workspace_id, r.captured_at, r.captured_timezone, r.monitor_index, r.monitor_name,
         r.width_px, r.height_px, path, static_cast<int64_t>(bytes ? bytes->size() : 0),
         r.time_entry_id, r.attempt_count, flag(r.blurred), r.created_at);
}

void queue_row(spool::LocalDb& spool, const QueuedAppUsage& r) {
  insert(spool.conn(),
         "INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at, "
         "app_name, window_title, domain, project_id, task_id, time_entry_id, billable, "
         "keystroke_count, mouse_event_count, activity_level, attempt_count, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
         r.id, r.workspace_id, r.idempotency_key.empty() ? "key-" + r.id : r.idempotency_key,
         r.started_at, r.ended_at, r.app_name, r.window_title, r.domain, r.project_id, r.task_id,
         r.time_entry_id, flag(r.billable), r.keystroke_count, r.mouse_event_count,
         r.activity_level, r.attempt_count, r.created_at);
}

std::filesystem::path capture_path(const spool::LocalDb& spool, const std::string& id) {
  return spool.screenshots_dir() / (id + ".jpg");
}

namespace {

std::optional<RowState> state(spool::LocalDb& spool, const char* sql, const std::string& id,
                              bool with_blocked) {
  auto stmt = spool.conn().prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error().message();
  if (!stmt.ok() || !stmt->bind(1, id).ok()) return std::nullopt;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok());
  if (!row.ok() || !*row) return std::nullopt;
  RowState s;
  s.attempt_count = stmt->int64(0).value_or(-1);
  s.last_error = stmt->optional_text(1).value_or(std::nullopt);
  s.last_attempt_at = stmt->optional_int64(2).value_or(std::nullopt);
  if (with_blocked) s.blocked_reason = stmt->optional_text(3).value_or(std::nullopt);
  return s;
}

}  // namespace

std::optional<RowState> segment_state(spool::LocalDb& spool, const std::string& id) {
  return state(
      spool,
      "SELECT attempt_count, last_error, last_attempt_at, blocked_reason FROM pending_segments "
      "WHERE id = ?1",
      id, true);
}

std::optional<RowState> screenshot_state(spool::LocalDb& spool, const std::string& id) {
  return state(
      spool,
      "SELECT attempt_count, last_error, last_attempt_at FROM pending_screenshots WHERE id = ?1",
      id, false);
}

std::optional<RowState> app_usage_state(spool::LocalDb& spool, const std::string& id) {
  return state(
      spool,
      "SELECT attempt_count, last_error, last_attempt_at FROM pending_app_usage WHERE id = ?1", id,
      false);
}

}  // namespace fw::testing
