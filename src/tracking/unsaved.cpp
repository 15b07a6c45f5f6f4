#include "tracking/unsaved.hpp"

#include <utility>

#include "spool/queue.hpp"
#include "util/log.hpp"

namespace fw::tracking {
namespace {

constexpr std::string_view BUFFER_ERROR_PREFIX = "buffer: ";

// Why the spool refused a record's rows, each the outermost phrase.
struct Refusals {
  std::optional<std::string> segment;
  std::optional<std::string> span;
};

// Writes the record's rows still to write: the segment, then its span, which
// is tried also when the segment is refused. What was written is marked so in
// the record.
Refusals write_record(spool::LocalDb& spool, UnsavedRecord& record,
                      spool::CheckpointClearing clearing) {
  Refusals refused;
  if (!record.segment_saved) {
    auto written = enqueue_segment(spool.conn(), record.workspace_id, record.assignment,
                                   record.segment, clearing);
    if (written.ok()) {
      record.segment_saved = true;
    } else {
      refused.segment = written.error().outermost();
    }
  }
  if (record.span) {
    auto written = enqueue_app_usage(spool.conn(), record.workspace_id, record.assignment,
                                     record.segment, *record.span);
    if (written.ok()) {
      record.span.reset();
    } else {
      refused.span = written.error().outermost();
    }
  }
  return refused;
}

// The status follows a segment row that reached the spool.
void publish_written(Tracker::LockedState& locked, spool::LocalDb& spool,
                     const std::string& workspace_id) {
  TrackerState& state = locked.state;
  if (state.workspace_id == workspace_id) publish_pending_count(state.status, spool, workspace_id);
}

void keep(TrackerState& state, UnsavedRecord record, ClosedWrite& outcome) {
  if (state.unsaved.size() >= MAX_UNSAVED_RECORDS) {
    outcome.dropped = true;
    log::tracker().error(
        "{} closed segments wait in memory for the spool already; this one is lost: {} for {}s",
        state.unsaved.size(), segment_label(record.segment), record.segment.duration_seconds);
    return;
  }
  state.unsaved.push_back(std::move(record));
}

}  // namespace

std::optional<std::string> save_unsaved(Tracker::LockedState& locked) {
  TrackerState& state = locked.state;
  if (state.unsaved.empty()) return std::nullopt;
  size_t written = 0;
  std::optional<std::string> refused;
  locked.with_spool([&](spool::LocalDb& spool) {
    while (!state.unsaved.empty()) {
      UnsavedRecord& record = state.unsaved.front();
      const bool had_segment = record.segment_saved;
      Refusals r = write_record(spool, record, spool::CheckpointClearing::ItsOwn);
      if (!had_segment && record.segment_saved) publish_written(locked, spool, record.workspace_id);
      if (r.segment || r.span) {
        refused = r.segment ? std::move(r.segment) : std::move(r.span);
        return;
      }
      state.unsaved.pop_front();
      ++written;
    }
  });
  if (written > 0)
    log::tracker().info("wrote {} closed segment(s) that waited in memory for the spool", written);
  if (!refused && state.status.last_error &&
      state.status.last_error->starts_with(BUFFER_ERROR_PREFIX))
    state.status.last_error.reset();
  publish_spool_state(state);
  return refused;
}

bool checkpoint_waits(Tracker::LockedState& locked) {
  const auto& unsaved = locked.state.unsaved;
  if (unsaved.empty()) return false;
  return locked.with_spool([&](spool::LocalDb& spool) {
    for (const UnsavedRecord& record : unsaved) {
      if (record.segment_saved) continue;
      auto covered = spool::checkpoint_covers(spool.conn(), record.segment.id);
      if (covered.ok() && *covered) return true;
    }
    return false;
  });
}

ClosedWrite save_closed(Tracker::LockedState& locked, UnsavedRecord record) {
  TrackerState& state = locked.state;
  ClosedWrite outcome;
  if (auto refused = save_unsaved(locked)) {
    // Behind those that wait, so that the spool takes them in order.
    outcome.segment_error = std::move(refused);
  } else {
    locked.with_spool([&](spool::LocalDb& spool) {
      Refusals r = write_record(spool, record, spool::CheckpointClearing::All);
      if (record.segment_saved) publish_written(locked, spool, record.workspace_id);
      outcome.segment_error = std::move(r.segment);
      outcome.span_error = std::move(r.span);
    });
  }
  outcome.segment_saved = record.segment_saved;
  if (outcome.segment_error)
    state.status.last_error = std::string(BUFFER_ERROR_PREFIX) + *outcome.segment_error;
  if (!record.segment_saved || record.span) keep(state, std::move(record), outcome);
  publish_spool_state(state);
  return outcome;
}

ClosedWrite write_closed_segment(Tracker::LockedState& locked, std::string workspace_id,
                                 SessionAssignment assignment, const ClosedSegment& segment,
                                 const std::optional<AppUsagePolicy>& policy, ClosedBy by) {
  spdlog::logger& logger = log::tracker();
  std::optional<AppUsageObservation> span;
  if (policy) span = filter_app_usage(segment, *policy);
  const ClosedWrite written =
      save_closed(locked, UnsavedRecord{.workspace_id = std::move(workspace_id),
                                        .assignment = std::move(assignment),
                                        .segment = segment,
                                        .span = std::move(span)});
  if (by == ClosedBy::CaptureTick) {
    if (written.segment_error) {
      logger.error("buffer enqueue failed: {}", *written.segment_error);
    } else if (logger.should_log(spdlog::level::debug)) {
      logger.debug("segment closed: {} for {}s", segment_label(segment), segment.duration_seconds);
    }
    if (written.span_error) logger.warn("app usage enqueue failed: {}", *written.span_error);
    return written;
  }
  if (written.segment_error) {
    // Only what is true: a checkpoint row is there for the next launch only
    // when one was written for this segment and is still in the spool.
    const bool covered = locked.with_spool([&](spool::LocalDb& spool) {
      auto found = spool::checkpoint_covers(spool.conn(), segment.id);
      return found.ok() && *found;
    });
    if (covered) {
      logger.warn("final segment enqueue failed, checkpoint kept for next launch: {}",
                  *written.segment_error);
    } else if (!written.dropped) {
      logger.warn("final segment enqueue failed, kept in memory until the spool takes writes: {}",
                  *written.segment_error);
    }
  }
  if (written.span_error) logger.warn("app usage enqueue on stop failed: {}", *written.span_error);
  return written;
}

}  // namespace fw::tracking
