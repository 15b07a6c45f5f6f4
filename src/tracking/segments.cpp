#include "tracking/segments.hpp"

#include "server/request_bodies.hpp"
#include "spool/queue.hpp"
#include "util/overflow.hpp"
#include "util/time.hpp"

namespace fw::tracking {

using sqlite::Connection;

int64_t whole_seconds_between(WallTime from, WallTime to) {
  // duration_cast truncates toward zero.
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

std::optional<ClosedSegment> close_open_segment(std::optional<OpenSegment>& slot, WallTime t) {
  std::optional<OpenSegment> open = std::move(slot);
  slot.reset();
  if (!open) return std::nullopt;
  const int64_t duration = whole_seconds_between(open->started_at, t);
  if (duration < MIN_SEGMENT_SECONDS) return std::nullopt;
  return ClosedSegment{.id = std::move(open->id),
                       .app_name = std::move(open->app_name),
                       .window_title = std::move(open->window_title),
                       .domain = std::move(open->domain),
                       .duration_seconds = duration,
                       .keystroke_count = open->keystroke_count,
                       .mouse_event_count = open->mouse_event_count,
                       .started_at = open->started_at,
                       .ended_at = t,
                       .samples = open->samples,
                       .active_samples = open->active_samples};
}

bool continues_under_new_title(const OpenSegment& segment, WallTime t) {
  return whole_seconds_between(segment.started_at, t) < MIN_SEGMENT_SECONDS;
}

bool lies_across_gap(const OpenSegment& segment, WallTime t, uint64_t idle_threshold_seconds) {
  if (t < segment.last_seen_at) return true;
  // A threshold beyond the clock's range: no gap is that long.
  const Nanos threshold = saturating_seconds(idle_threshold_seconds);
  if (threshold == Nanos::max()) return false;
  // In unsigned nanoseconds, which hold the distance between any two times.
  const uint64_t apart = static_cast<uint64_t>(t.time_since_epoch().count()) -
                         static_cast<uint64_t>(segment.last_seen_at.time_since_epoch().count());
  return apart > static_cast<uint64_t>(threshold.count());
}

std::optional<ClosedSegment> close_open_segment(std::optional<OpenSegment>& slot, WallTime t,
                                                uint64_t idle_threshold_seconds) {
  if (slot && lies_across_gap(*slot, t, idle_threshold_seconds)) t = slot->last_seen_at;
  return close_open_segment(slot, t);
}

Result<std::string> enqueue_segment(Connection& conn, std::string_view workspace_id,
                                    const SessionAssignment& assignment,
                                    const ClosedSegment& segment,
                                    spool::CheckpointClearing clearing) {
  FW_TRY_STATUS(spool::queue_segment_clearing_checkpoint(
      conn,
      spool::SegmentRow{.id = segment.id,
                        .started_at = time::unix_seconds(segment.started_at),
                        .ended_at = time::unix_seconds(segment.ended_at),
                        .app_name = segment.app_name,
                        .window_title = segment.window_title,
                        .duration_seconds = segment.duration_seconds,
                        .project_id = assignment.project_id,
                        .task_id = assignment.task_id,
                        .description = assignment.description,
                        .workspace_id = std::string(workspace_id),
                        .billable = assignment.billable},
      clearing));
  return segment.id;
}

int64_t open_duration_seconds(const OpenSegment& segment) {
  const int64_t d = whole_seconds_between(segment.started_at, segment.last_seen_at);
  return d < 0 ? 0 : d;
}

Status write_checkpoint(Connection& conn, std::string_view workspace_id,
                        const SessionAssignment& assignment, const OpenSegment& segment,
                        WallTime now) {
  return spool::write_checkpoint_row(
      conn, spool::CheckpointRow{.id = segment.id,
                                 .workspace_id = std::string(workspace_id),
                                 .project_id = assignment.project_id,
                                 .task_id = assignment.task_id,
                                 .description = assignment.description,
                                 .billable = assignment.billable,
                                 .started_at = time::unix_seconds(segment.started_at),
                                 .ended_at = time::unix_seconds(segment.last_seen_at),
                                 .app_name = segment.app_name,
                                 .window_title = segment.window_title,
                                 .duration_seconds = open_duration_seconds(segment),
                                 .updated_at = time::unix_seconds(now)});
}

std::string segment_label(const ClosedSegment& segment) {
  return server::segment_label(segment.app_name, segment.window_title);
}

std::string segment_label(const OpenSegment& segment) {
  return server::segment_label(segment.app_name, segment.window_title);
}

}  // namespace fw::tracking
