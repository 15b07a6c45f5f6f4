#include "spool/queue.hpp"

#include <fmt/format.h>

#include "spool/capture_files.hpp"
#include "spool/column_reader.hpp"
#include "util/overflow.hpp"

namespace fw::spool {

using sqlite::Connection;
using sqlite::SqlError;
using sqlite::SqlStatus;
using sqlite::Statement;

namespace {

Error to_error(const SqlError& e) { return e.to_error(); }

// COUNT(*) of a statement whose only parameter is the workspace id.
Result<uint32_t> count_rows(Connection& conn, const char* sql, std::string_view workspace_id) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return to_error(stmt.error());
  if (auto b = stmt->bind(1, workspace_id); !b.ok()) return to_error(b.error());
  auto row = stmt->step();
  if (!row.ok()) return to_error(row.error());
  if (!*row) return Error::msg("COUNT(*) returned no row");
  auto n = stmt->int64(0);
  if (!n.ok()) return to_error(n.error());
  return saturating_cast<uint32_t>(*n);
}

// The one statement that drops the open-segment checkpoint, alone or inside
// the transaction that queues the segment it covered.
SqlStatus delete_checkpoint(Connection& conn) {
  return conn.exec("DELETE FROM open_segment_checkpoint");
}

// The checkpoint only when it is the segment's own.
SqlStatus delete_checkpoint_of(Connection& conn, std::string_view id) {
  FW_TRY(auto stmt, conn.prepare("DELETE FROM open_segment_checkpoint WHERE id = ?1"));
  FW_TRY_STATUS(stmt.bind(1, id));
  return stmt.run();
}

// The upload selections: ?1 is the workspace id, ?2 the pass's row limit.
// The last column, after the record's, is the rowid: it finds a row again
// that cannot be read (and so may have no readable id).
constexpr const char* SELECT_PENDING_SEGMENTS =
    "SELECT id, workspace_id, project_id, started_at, ended_at, app_name, window_title, "
    "duration_seconds, attempt_count, last_error, task_id, description, billable, rowid "
    "FROM pending_segments WHERE workspace_id = ?1 AND blocked_reason IS NULL "
    "ORDER BY created_at LIMIT ?2";
constexpr const char* SELECT_PENDING_SCREENSHOTS =
    "SELECT id, workspace_id, captured_at, captured_timezone, monitor_index, monitor_name, "
    "width_px, height_px, file_format, file_path, file_size_bytes, time_entry_id, "
    "attempt_count, last_error, blurred, rowid FROM pending_screenshots WHERE workspace_id = ?1 "
    "ORDER BY created_at LIMIT ?2";
constexpr const char* SELECT_PENDING_APP_USAGE =
    "SELECT id, workspace_id, idempotency_key, started_at, ended_at, app_name, window_title, "
    "domain, project_id, task_id, time_entry_id, billable, keystroke_count, mouse_event_count, "
    "activity_level, attempt_count, last_error, rowid FROM pending_app_usage "
    "WHERE workspace_id = ?1 ORDER BY created_at LIMIT ?2";

// The readers of the selections' rows, column by column in their order.
Result<PendingSegment, RowReadError> read_segment_row(const Statement& row, WallTime now) {
  ColumnReader r(row, now);
  PendingSegment s;
  s.id = r.text();
  s.workspace_id = r.text();
  s.project_id = r.opt_text();
  s.started_at = r.time();
  s.ended_at = r.time();
  s.app_name = r.opt_text();
  s.window_title = r.opt_text();
  s.duration_seconds = r.int64();
  s.attempt_count = r.int64();
  s.last_error = r.opt_text();
  s.task_id = r.opt_text();
  s.description = r.opt_text();
  s.billable = r.flag();
  return r.finish(std::move(s));
}

Result<PendingScreenshot, RowReadError> read_screenshot_row(const Statement& row, WallTime now) {
  ColumnReader r(row, now);
  PendingScreenshot s;
  s.id = r.text();
  s.workspace_id = r.text();
  s.captured_at = r.time();
  s.captured_timezone = r.opt_text();
  s.monitor_index = r.int64();
  s.monitor_name = r.opt_text();
  s.width_px = r.int64();
  s.height_px = r.int64();
  s.file_format = r.text();
  s.file_path = r.text();
  s.file_size_bytes = r.int64();
  s.time_entry_id = r.opt_text();
  s.attempt_count = r.int64();
  s.last_error = r.opt_text();
  s.blurred = r.flag();
  return r.finish(std::move(s));
}

Result<PendingAppUsage, RowReadError> read_app_usage_row(const Statement& row, WallTime now) {
  ColumnReader r(row, now);
  PendingAppUsage a;
  a.id = r.text();
  a.workspace_id = r.text();
  a.idempotency_key = r.text();
  a.started_at = r.time();
  a.ended_at = r.time();
  a.app_name = r.text();
  a.window_title = r.opt_text();
  a.domain = r.opt_text();
  a.project_id = r.opt_text();
  a.task_id = r.opt_text();
  a.time_entry_id = r.opt_text();
  a.billable = r.flag();
  a.keystroke_count = r.int64();
  a.mouse_event_count = r.int64();
  a.activity_level = r.opt_int64();
  a.attempt_count = r.int64();
  a.last_error = r.opt_text();
  return r.finish(std::move(a));
}

// Runs one of the selections above and reads every row with `read_row`; a
// row that cannot be read is kept apart by its rowid (the last column) and
// the reading goes on, selecting `passed_over` more rows to make up for rows
// known to be unreadable.
template <typename Record, typename ReadRow>
Result<Batch<Record>> read_batch(Connection& conn, const char* sql, std::string_view workspace_id,
                                 int64_t limit, ReadRow read_row, std::string_view read_failure,
                                 WallTime now, int64_t passed_over) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return to_error(stmt.error());
  // A negative limit is SQLite's "no limit", here as in the selection.
  const bool capped = limit >= 0;
  if (auto bound = stmt->bind_all(workspace_id, capped ? limit + passed_over : limit); !bound.ok())
    return to_error(bound.error());
  Batch<Record> batch;
  while (!capped || static_cast<int64_t>(batch.rows.size()) < limit) {
    auto more = stmt->step();
    if (!more.ok()) return to_error(more.error()).context("{}", read_failure);
    if (!*more) break;
    auto record = read_row(*stmt, now);
    if (record.ok()) {
      batch.rows.push_back(std::move(record).value());
      continue;
    }
    auto rowid = stmt->int64(stmt->column_count() - 1);
    if (!rowid.ok()) return to_error(rowid.error()).context("{}", read_failure);
    RowReadError why = std::move(record).error();
    why.error.context(std::string(read_failure));
    batch.unreadable.push_back({*rowid, std::move(why)});
  }
  return batch;
}

}  // namespace

Result<uint32_t> count_pending_segments(Connection& conn, std::string_view workspace_id) {
  return count_rows(conn,
                    "SELECT COUNT(*) FROM pending_segments WHERE workspace_id = ?1 AND "
                    "blocked_reason IS NULL",
                    workspace_id);
}

Result<uint32_t> count_pending_screenshots(Connection& conn, std::string_view workspace_id) {
  return count_rows(conn, "SELECT COUNT(*) FROM pending_screenshots WHERE workspace_id = ?1",
                    workspace_id);
}

Result<uint32_t> count_pending_app_usage(Connection& conn, std::string_view workspace_id) {
  return count_rows(conn, "SELECT COUNT(*) FROM pending_app_usage WHERE workspace_id = ?1",
                    workspace_id);
}

Result<SpoolCounts> count_spool(Connection& conn, std::string_view workspace_id) {
  SpoolCounts counts;
  FW_TRY(counts.segments, count_pending_segments(conn, workspace_id));
  FW_TRY(counts.blocked,
         count_rows(conn,
                    "SELECT COUNT(*) FROM pending_segments WHERE workspace_id = ?1 AND "
                    "blocked_reason IS NOT NULL",
                    workspace_id));
  FW_TRY(counts.screenshots, count_pending_screenshots(conn, workspace_id));
  FW_TRY(counts.app_usage, count_pending_app_usage(conn, workspace_id));
  return counts;
}

Status delete_segment(Connection& conn, std::string_view id) {
  return run_sql(conn, "DELETE FROM pending_segments WHERE id = ?1", id);
}

Status record_segment_failure(Connection& conn, std::string_view id, std::string_view error) {
  return run_sql(conn,
                 "UPDATE pending_segments SET attempt_count = attempt_count + 1, "
                 "last_attempt_at = strftime('%s','now'), last_error = ?2 WHERE id = ?1",
                 id, error);
}

Status delete_screenshot(LocalDb& spool, std::string_view id) {
  std::optional<std::string> path;
  if (auto lookup = spool.conn().prepare("SELECT file_path FROM pending_screenshots WHERE id = ?1");
      lookup.ok() && lookup->bind(1, id).ok()) {
    auto row = lookup->step();
    if (row.ok() && *row) {
      if (auto stored = lookup->text(0); stored.ok()) path = std::move(stored).value();
    }
  }
  FW_TRY_STATUS(run_sql(spool.conn(), "DELETE FROM pending_screenshots WHERE id = ?1", id));
  if (path) remove_capture_file(spool.screenshots_dir(), *path);
  return {};
}

Status record_screenshot_failure(Connection& conn, std::string_view id, std::string_view error) {
  return run_sql(conn,
                 "UPDATE pending_screenshots SET attempt_count = attempt_count + 1, "
                 "last_attempt_at = strftime('%s','now'), last_error = ?2 WHERE id = ?1",
                 id, error);
}

Status note_screenshot_attempt(Connection& conn, std::string_view id, std::string_view error) {
  return run_sql(conn,
                 "UPDATE pending_screenshots SET last_attempt_at = strftime('%s','now'), "
                 "last_error = ?2 WHERE id = ?1",
                 id, error);
}

Status delete_app_usage(Connection& conn, std::string_view id) {
  return run_sql(conn, "DELETE FROM pending_app_usage WHERE id = ?1", id);
}

Status record_app_usage_failure(Connection& conn, std::string_view id, std::string_view error) {
  return run_sql(conn,
                 "UPDATE pending_app_usage SET attempt_count = attempt_count + 1, "
                 "last_attempt_at = strftime('%s','now'), last_error = ?2 WHERE id = ?1",
                 id, error);
}

Status note_app_usage_attempt(Connection& conn, std::string_view id, std::string_view error) {
  return run_sql(conn,
                 "UPDATE pending_app_usage SET last_attempt_at = strftime('%s','now'), "
                 "last_error = ?2 WHERE id = ?1",
                 id, error);
}

Status mark_segment_blocked(Connection& conn, std::string_view id, std::string_view reason) {
  return run_sql(conn,
                 "UPDATE pending_segments SET blocked_reason = ?2, last_error = ?2, "
                 "last_attempt_at = strftime('%s','now') WHERE id = ?1",
                 id, reason);
}

Status mark_segment_row_blocked(Connection& conn, int64_t rowid, std::string_view reason) {
  return run_sql(conn,
                 "UPDATE pending_segments SET blocked_reason = ?2, last_error = ?2, "
                 "last_attempt_at = strftime('%s','now') WHERE rowid = ?1",
                 rowid, reason);
}

std::string unreadable_row_reason(std::string_view column) {
  return fmt::format("ligne illisible (colonne {})", column);
}

Status queue_segment_clearing_checkpoint(Connection& conn, const SegmentRow& row,
                                         CheckpointClearing clearing) {
  SqlStatus done = sqlite::in_transaction(conn, [&]() -> SqlStatus {
    FW_TRY(auto insert,
           conn.prepare("INSERT OR IGNORE INTO pending_segments (id, started_at, ended_at, "
                        "app_name, window_title, duration_seconds, project_id, task_id, "
                        "description, workspace_id, billable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                        "?7, ?8, ?9, ?10, ?11)"));
    FW_TRY_STATUS(insert.bind_all(row.id, row.started_at, row.ended_at, row.app_name,
                                  row.window_title, row.duration_seconds, row.project_id,
                                  row.task_id, row.description, row.workspace_id,
                                  int64_t{row.billable ? 1 : 0}));
    FW_TRY_STATUS(insert.run());
    return clearing == CheckpointClearing::All ? delete_checkpoint(conn)
                                               : delete_checkpoint_of(conn, row.id);
  });
  if (!done.ok()) return to_error(done.error());
  return {};
}

Status queue_app_usage(Connection& conn, const AppUsageRow& row) {
  return run_sql(
      conn,
      "INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at, "
      "app_name, window_title, domain, project_id, task_id, time_entry_id, billable, "
      "keystroke_count, mouse_event_count, activity_level) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
      "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      row.id, row.workspace_id, row.idempotency_key, row.started_at, row.ended_at, row.app_name,
      row.window_title, row.domain, row.project_id, row.task_id, std::nullopt,
      int64_t{row.billable ? 1 : 0}, row.keystroke_count, row.mouse_event_count,
      row.activity_level);
}

Status queue_screenshot(Connection& conn, const ScreenshotRow& row) {
  return run_sql(conn,
                 "INSERT INTO pending_screenshots (id, workspace_id, captured_at, "
                 "captured_timezone, monitor_index, monitor_name, width_px, height_px, "
                 "file_format, file_path, file_size_bytes, time_entry_id, blurred) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                 row.id, row.workspace_id, row.captured_at, std::nullopt, row.monitor_index,
                 row.monitor_name, row.width_px, row.height_px, row.file_format, row.file_path,
                 row.file_size_bytes, std::nullopt, int64_t{row.blurred ? 1 : 0});
}

Status write_checkpoint_row(Connection& conn, const CheckpointRow& row) {
  return run_sql(
      conn,
      "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, project_id, task_id, "
      "description, billable, started_at, ended_at, app_name, window_title, duration_seconds, "
      "updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(slot) DO UPDATE SET id = excluded.id, "
      "workspace_id = excluded.workspace_id, project_id = excluded.project_id, "
      "task_id = excluded.task_id, description = excluded.description, "
      "billable = excluded.billable, started_at = excluded.started_at, "
      "ended_at = excluded.ended_at, app_name = excluded.app_name, "
      "window_title = excluded.window_title, duration_seconds = excluded.duration_seconds, "
      "updated_at = excluded.updated_at",
      row.id, row.workspace_id, row.project_id, row.task_id, row.description,
      int64_t{row.billable ? 1 : 0}, row.started_at, row.ended_at, row.app_name, row.window_title,
      row.duration_seconds, row.updated_at);
}

Result<bool> checkpoint_covers(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("SELECT 1 FROM open_segment_checkpoint WHERE slot = 1 AND id = ?1");
  if (!stmt.ok()) return to_error(stmt.error());
  if (auto b = stmt->bind(1, id); !b.ok()) return to_error(b.error());
  auto row = stmt->step();
  if (!row.ok()) return to_error(row.error());
  return *row;
}

Result<int64_t> clear_checkpoint(Connection& conn) {
  if (auto deleted = delete_checkpoint(conn); !deleted.ok()) return to_error(deleted.error());
  return conn.changes();
}

Result<Batch<PendingSegment>> read_segment_batch(LocalDb& spool, std::string_view workspace_id,
                                                 int64_t limit, WallTime now) {
  // Unreadable segments are blocked, so they leave the selection by
  // themselves and are never made up for.
  return read_batch<PendingSegment>(spool.conn(), SELECT_PENDING_SEGMENTS, workspace_id, limit,
                                    &read_segment_row, "reading pending segments", now, 0);
}

Result<Batch<PendingScreenshot>> read_screenshot_batch(LocalDb& spool,
                                                       std::string_view workspace_id, int64_t limit,
                                                       WallTime now) {
  return read_batch<PendingScreenshot>(spool.conn(), SELECT_PENDING_SCREENSHOTS, workspace_id,
                                       limit, &read_screenshot_row, "reading pending screenshots",
                                       now, spool.set_aside_rows().count(SendQueue::Screenshots));
}

Result<Batch<PendingAppUsage>> read_app_usage_batch(LocalDb& spool, std::string_view workspace_id,
                                                    int64_t limit, WallTime now) {
  return read_batch<PendingAppUsage>(spool.conn(), SELECT_PENDING_APP_USAGE, workspace_id, limit,
                                     &read_app_usage_row, "reading pending app usage", now,
                                     spool.set_aside_rows().count(SendQueue::AppUsage));
}

}  // namespace fw::spool
