#pragma once
// Work segments: a run of non-idle samples with the same application and
// window title (while a segment is still too short to keep, a new title of
// its application continues it: continues_under_new_title). The capture loop keeps the open one in
// TrackerState, closes it when the run ends, and writes a closed segment of at least
// MIN_SEGMENT_SECONDS to pending_segments. While a segment stays open, its
// current extent is kept in the one-row table open_segment_checkpoint so that
// a crash loses little tracked time; start-up turns a surviving checkpoint
// into a pending segment with the same id.
//
// A segment has its identity from the moment it opens: the id it is given
// then is the id of its checkpoint row and of its pending row, so the row
// the server finally gets is the one a crash would have recovered.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "spool/queue.hpp"
#include "spool/sqlite.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/uuid.hpp"

namespace fw::tracking {

/// Closed segments shorter than this many whole seconds are dropped.
inline constexpr int64_t MIN_SEGMENT_SECONDS = 5;
/// The open segment's checkpoint is rewritten at most this often.
inline constexpr std::chrono::seconds CHECKPOINT_INTERVAL{30};

/// What a session's segments are booked to.
struct SessionAssignment {
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> description;
  bool billable = false;

  bool operator==(const SessionAssignment&) const = default;
};

/// The segment the capture loop is extending.
struct OpenSegment {
  /// The segment's row id (UUID v7), made with the segment; its checkpoint
  /// and its pending row carry it.
  std::string id = uuid::new_v7();
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;
  std::optional<std::string> domain;  ///< the first domain seen while open
  uint64_t keystroke_count = 0;       ///< saturating
  uint64_t mouse_event_count = 0;     ///< saturating
  WallTime started_at;                ///< time of the sample that opened it
  WallTime last_seen_at;              ///< time of the latest sample that extended it
  uint32_t samples = 1;               ///< saturating
  uint32_t active_samples = 0;        ///< saturating

  bool operator==(const OpenSegment&) const = default;
};

/// A segment that ended and lasted at least MIN_SEGMENT_SECONDS.
struct ClosedSegment {
  std::string id;  ///< the open segment's
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;
  std::optional<std::string> domain;
  int64_t duration_seconds = 0;
  uint64_t keystroke_count = 0;
  uint64_t mouse_event_count = 0;
  WallTime started_at;
  WallTime ended_at;
  uint32_t samples = 0;
  uint32_t active_samples = 0;

  bool operator==(const ClosedSegment&) const = default;
};

/// Whole seconds from `from` to `to`, truncated toward zero (negative when
/// `to` is earlier).
int64_t whole_seconds_between(WallTime from, WallTime to);

/// Takes the segment out of `slot` (which is empty afterwards in every case)
/// and closes it at `t`: gives the ClosedSegment when it lasted at least
/// MIN_SEGMENT_SECONDS whole seconds, otherwise (or when the slot was empty)
/// nothing, and the segment is dropped.
std::optional<ClosedSegment> close_open_segment(std::optional<OpenSegment>& slot, WallTime t);

/// True when a sample at `t` cannot continue the open segment: it comes more
/// than the idle threshold after the segment's latest sample by the wall
/// clock (the machine slept, or the process was stopped and went on, and
/// nobody can be shown to have worked in between), or before that sample
/// (the wall clock was set back, and extending would shorten or invert the
/// segment).
bool lies_across_gap(const OpenSegment& segment, WallTime t, uint64_t idle_threshold_seconds);

/// True when a sample at `t` of the open segment's application under another
/// window title continues the segment instead of closing it: closed at `t`
/// the segment would be shorter than MIN_SEGMENT_SECONDS and dropped. A
/// window whose title changes faster than that (a build or a download showing
/// its progress, a counter in a browser tab) would otherwise lose all its
/// time; its pieces stay one segment, under the latest title, until that
/// segment is long enough to keep or another application comes.
bool continues_under_new_title(const OpenSegment& segment, WallTime t);

/// As close_open_segment at `t`, except that a segment from which `t` lies
/// across a gap (lies_across_gap) is closed at its latest sample instead, so
/// the gap is never booked.
std::optional<ClosedSegment> close_open_segment(std::optional<OpenSegment>& slot, WallTime t,
                                                uint64_t idle_threshold_seconds);

/// Writes a closed segment to pending_segments under its own id and deletes
/// the checkpoint, in one transaction; a row already queued under that id
/// (made from the checkpoint at start-up) is left as it is. Gives the id, or
/// the error (nothing is then changed). A segment written late (kept in
/// memory while the spool refused it) clears only its own checkpoint.
Result<std::string> enqueue_segment(
    sqlite::Connection& conn, std::string_view workspace_id, const SessionAssignment& assignment,
    const ClosedSegment& segment,
    spool::CheckpointClearing clearing = spool::CheckpointClearing::All);

/// Whole seconds from the open segment's start to its latest sample, never
/// below 0.
int64_t open_duration_seconds(const OpenSegment& segment);

/// Inserts or overwrites the checkpoint row (slot 1) with the open segment's
/// id and current extent; updated_at is `now`, the capture loop's clock, the
/// clock start-up's recovery judges the checkpoint's age by.
Status write_checkpoint(sqlite::Connection& conn, std::string_view workspace_id,
                        const SessionAssignment& assignment, const OpenSegment& segment,
                        WallTime now);

/// How a segment is named in the debug lines: server::segment_label of its
/// application and title, as its time entry is described.
std::string segment_label(const ClosedSegment& segment);
std::string segment_label(const OpenSegment& segment);

}  // namespace fw::tracking
