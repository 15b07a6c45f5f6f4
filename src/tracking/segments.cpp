#include "tracking/segments.hpp"

#include <limits>

#include "spool/queue.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace fw::tracking {

using sqlite::Connection;
using sqlite::SqlStatus;

int64_t whole_seconds_between(WallTime from, WallTime to) {
  // duration_cast truncates toward zero.
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

uint64_t saturating_sum(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

uint32_t saturating_add(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint32_t>::max();
  return out;
}

uint32_t saturating_increment(uint32_t n) {
  return n == std::numeric_limits<uint32_t>::max() ? n : n + 1;
}

std::optional<ClosedSegment> close_open_segment(std::optional<OpenSegment>& slot, WallTime t) {
  std::optional<OpenSegment> open = std::move(slot);
  slot.reset();
  if (!open) return std::nullopt;
  const int64_t duration = whole_seconds_between(open->started_at, t);
  if (duration < MIN_SEGMENT_SECONDS) return std::nullopt;
  ClosedSegment closed;
  closed.app_name = std::move(open->app_name);
  closed.window_title = std::move(open->window_title);
  closed.domain = std::move(open->domain);
  closed.duration_seconds = duration;
  closed.keystroke_count = open->keystroke_count;
  closed.mouse_event_count = open->mouse_event_count;
  closed.started_at = open->started_at;
  closed.ended_at = t;
  closed.samples = open->samples;
  closed.active_samples = open->active_samples;
  return closed;
}

Result<std::optional<std::string>> find_checkpoint_id(Connection& conn,
                                                      std::string_view workspace_id,
                                                      int64_t started_at) {
  auto stmt = conn.prepare(
      "SELECT id FROM open_segment_checkpoint WHERE slot = 1 AND workspace_id = ?1 AND "
      "started_at = ?2");
  if (!stmt.ok()) return stmt.error().to_error();
  if (auto b = stmt->bind_all(workspace_id, started_at); !b.ok()) return b.error().to_error();
  auto row = stmt->step();
  if (!row.ok()) return row.error().to_error();
  if (!*row) return std::optional<std::string>();
  auto id = stmt->text(0);
  if (!id.ok()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(id).value());
}

Result<std::string> enqueue_segment(Connection& conn, std::string_view workspace_id,
                                    const SessionAssignment& assignment,
                                    const ClosedSegment& segment) {
  const int64_t started = time::unix_seconds(segment.started_at);
  FW_TRY(std::optional<std::string> found, find_checkpoint_id(conn, workspace_id, started));
  std::string id = found ? std::move(*found) : uuid::new_v7();

  const spool::SegmentRow row{id,
                              started,
                              time::unix_seconds(segment.ended_at),
                              segment.app_name,
                              segment.window_title,
                              segment.duration_seconds,
                              assignment.project_id,
                              assignment.task_id,
                              assignment.description,
                              std::string(workspace_id),
                              assignment.billable};
  SqlStatus done = sqlite::in_transaction(conn, [&]() -> SqlStatus {
    FW_TRY_STATUS(spool::insert_segment_row(conn, row));
    FW_TRY(auto clear, conn.prepare("DELETE FROM open_segment_checkpoint"));
    return clear.run();
  });
  if (!done.ok()) return done.error().to_error();
  return id;
}

int64_t open_duration_seconds(const OpenSegment& segment) {
  const int64_t d = whole_seconds_between(segment.started_at, segment.last_seen_at);
  return d < 0 ? 0 : d;
}

Status write_checkpoint(Connection& conn, std::string_view workspace_id,
                        const SessionAssignment& assignment, const OpenSegment& segment) {
  const int64_t started = time::unix_seconds(segment.started_at);
  FW_TRY(std::optional<std::string> found, find_checkpoint_id(conn, workspace_id, started));
  const std::string id = found ? std::move(*found) : uuid::new_v7();

  return sqlite::run_sql(
      conn,
      "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, project_id, task_id, "
      "description, billable, started_at, ended_at, app_name, window_title, duration_seconds, "
      "updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "strftime('%s','now')) ON CONFLICT(slot) DO UPDATE SET id = excluded.id, "
      "workspace_id = excluded.workspace_id, project_id = excluded.project_id, "
      "task_id = excluded.task_id, description = excluded.description, "
      "billable = excluded.billable, started_at = excluded.started_at, "
      "ended_at = excluded.ended_at, app_name = excluded.app_name, "
      "window_title = excluded.window_title, duration_seconds = excluded.duration_seconds, "
      "updated_at = excluded.updated_at",
      id, workspace_id, assignment.project_id, assignment.task_id, assignment.description,
      int64_t{assignment.billable ? 1 : 0}, started, time::unix_seconds(segment.last_seen_at),
      segment.app_name, segment.window_title, open_duration_seconds(segment));
}

std::string segment_label(const ClosedSegment& segment) {
  const bool has_title = segment.window_title && !segment.window_title->empty();
  if (segment.app_name && has_title) return *segment.app_name + " — " + *segment.window_title;
  if (segment.app_name) return *segment.app_name;
  if (segment.window_title) return *segment.window_title;
  return "Unknown";
}

}  // namespace fw::tracking
