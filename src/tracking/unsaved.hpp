#pragma once
// Closed segments and their app-usage spans on their way into the spool. What
// the spool refuses (a full disk, a folder where no file can be made) is kept
// in memory, in the order the segments closed, and written on a later try once
// the spool takes writes again: by the next capture tick, the stop, the next
// start, or the background sync between sessions. A segment is never written
// before one that closed earlier, so that the spool holds them in order.
//
// What waits in memory is lost with the process, like everything in the
// in-memory spool: while anything waits, the status shows the spool as
// unavailable (publish_spool_state), and the pages say so instead of saying that
// everything is saved.

#include <optional>
#include <string>

#include "tracking/tracker.hpp"
#include "tracking/tracker_state.hpp"

namespace fw::tracking {

/// What writing one closed segment came to.
struct ClosedWrite {
  /// Its row is in the spool.
  bool segment_saved = false;
  /// Why it is not: the spool's refusal (its outermost phrase).
  std::optional<std::string> segment_error;
  /// Why its span is not in the spool, when the spool refused it.
  std::optional<std::string> span_error;
  /// MAX_UNSAVED_RECORDS wait in memory already: what the spool refused of
  /// it is lost (logged here at level error).
  bool dropped = false;
};

/// Writes a segment that has just closed, and its span (`record.span`, when
/// the policy yields one), after the records that wait in memory, which are
/// tried first. Whatever the spool refuses is kept in memory behind them (see
/// ClosedWrite::dropped); the span is tried also when its segment was
/// refused. A refused segment sets last_error to "buffer: {}"; a written one
/// publishes the session's new pending count. Logs nothing but a drop (the
/// refusals are write_closed_segment's to log). Holds the spool lock only
/// around the writes.
ClosedWrite save_closed(Tracker::LockedState& locked, UnsavedRecord record);

/// Whose closed segment is written, for the words of the log lines.
enum class ClosedBy {
  CaptureTick,  ///< a segment the capture loop cut
  Stop,         ///< the session's last segment, closed by the stop
};

/// The one way a closed segment goes to the spool: applies the policy to it
/// (filter_app_usage; no policy, no span), writes it and its span with
/// save_closed and logs what the spool refused, worded for `by`. A stop's
/// refused segment is said to be kept only where it really is: under the
/// spool's checkpoint when that is this segment's, else in memory unless it
/// was dropped.
ClosedWrite write_closed_segment(Tracker::LockedState& locked, std::string workspace_id,
                                 SessionAssignment assignment, const ClosedSegment& segment,
                                 const std::optional<AppUsagePolicy>& policy, ClosedBy by);

/// Writes the records that wait in memory, oldest first, until the spool
/// refuses one, which stays with those behind it. A segment written now
/// clears the checkpoint only when it is its own (another segment may be
/// open and checkpointed meanwhile). Logs how many were written; once
/// nothing waits, clears a "buffer: " last_error. Gives the refusal
/// (outermost phrase), or none when nothing waits any more.
std::optional<std::string> save_unsaved(Tracker::LockedState& locked);

/// True when the spool's checkpoint row stands for a segment that waits in
/// memory: the one trace of it on disk, should the process end first.
bool checkpoint_waits(Tracker::LockedState& locked);

}  // namespace fw::tracking
