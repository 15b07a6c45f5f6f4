#pragma once
// The upload passes over the spool, one for each of their three callers: the
// sync loop of a tracking session (sync_loop_pass), the background sync while
// no session runs (background_pass), and the stop's last pass
// (final_flush_pass). Each is written out as its own short list of steps, and
// the steps they share live in UploadPass: draining a queue through the
// tracker's spool, classifying a failure (the connectivity probe asked with
// no lock held), publishing an outcome in the status, counting the spool,
// and announcing uploaded screenshots.
//
// Passes never overlap: each holds the tracker's upload lock from start to
// end. Under it, the spool lock is taken for a few statements at a time
// and the status lock only to publish, never both at once, and neither across
// a request. The back-off after a failure stays each caller's own; it reads the
// pass's outcome.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/connectivity.hpp"
#include "server/drain_report.hpp"
#include "server/sync_context.hpp"
#include "spool/queue.hpp"
#include "tracking/tracker.hpp"
#include "tracking/tracker_state.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

/// Shown when rows were refused (kept in the spool, released at next start).
inline constexpr std::string_view BLOCKED_REASON =
    "Des entr\u00e9es ont \u00e9t\u00e9 refus\u00e9es par le serveur (projet archiv\u00e9, "
    "semaine soumise\u2026). Elles sont conserv\u00e9es et seront retent\u00e9es au prochain "
    "lancement.";

/// Asks the probe, on the calling thread (it blocks for at most its own
/// time-out). A probe that is missing or throws answers Unknown.
platform::Connectivity ask_connectivity(const platform::ConnectivityProbe& probe);

/// The state to publish for a failure that ended a pass: Http 401 AuthIssue,
/// Http 5xx ServerUnavailable, any other status or no kind Retrying; Connect
/// and Timeout ask the probe: Offline when it says so, else Retrying.
SyncState classify_sync_failure(const platform::ConnectivityProbe& probe,
                                std::optional<server::FailureKind> kind, uint16_t http_status);

/// Writes into `status` the outcome of a segment pass that ended without a
/// spool error:
/// last_sync_at becomes `now` when rows were uploaded or refused and no
/// failure was classified; then the pass's uploaded and failed counts,
/// pending_count, and the sync state: `classified` when given, else Retrying
/// after failures, Synced when nothing is pending, Pending otherwise. The
/// blocked count and reason are left to the caller.
void publish_segment_pass(StatusSnapshot& status, const server::DrainReport& report,
                          std::optional<SyncState> classified, WallTime now);

/// True when sendable segments, screenshots or app-usage rows wait (blocked
/// segments wait for the next start, not for an upload).
bool rows_to_send(const spool::SpoolCounts& counts);

/// A failure that the pass classifies: what kind, and the status for Http.
struct PassFailure {
  std::optional<server::FailureKind> kind;
  uint16_t http_status = 0;
};

/// Whether app usage may be sent in this pass: asked once, when the pass gets
/// that far. A failure (the background sync asks the server) ends the pass
/// like a failed drain does.
using AppUsageGate = std::function<Result<bool, PassFailure>()>;

/// What the caller's back-off reads.
struct PassOutcome {
  /// The state of the pass's failure: the one that ended the drains, or the
  /// app-usage step's (the counts still follow it); a spool failure of the
  /// segments is Retrying. None when no failure came.
  std::optional<SyncState> failure;
  /// The failure was the spool's (a segment drain that could not run), not
  /// one the network gave: shown as Retrying without asking the probe.
  bool spool_failure = false;
};

/// Asked before each request and each step of a pass: once false, the pass
/// sends nothing more. Its drains end early with nothing counted as failed,
/// and the pass still counts the spool.
using KeepSending = std::function<bool()>;

/// The session's sync loop: uploads the segments, then the screenshots
/// (announced through the tracker's notifier), then the app usage when
/// `app_usage` allows it, and publishes each outcome in the status as it
/// comes (refused segments counted and explained). A failure of the segments
/// (the spool's or a classified one) or a classified failure of the
/// screenshots ends the pass there; otherwise the spool's counts are
/// published last. Takes the upload lock for the whole pass.
PassOutcome sync_loop_pass(Tracker& tracker, const server::SyncContext& context,
                           const AppUsageGate& app_usage, const KeepSending& keep_sending);

/// The background sync between sessions: the same steps as the sync loop's,
/// but only for the queues that `queued` (counts taken just before) says
/// hold rows. Uploads and refused segments are published as they come (a
/// refusal counted, not explained); the counts and the sync state are
/// published at the end, also after a failure (`queued` standing in when the
/// spool cannot be counted), and only while no session runs, whose own
/// passes publish them then. Takes the upload lock for the whole pass.
PassOutcome background_pass(Tracker& tracker, const server::SyncContext& context,
                            const spool::SpoolCounts& queued, const AppUsageGate& app_usage,
                            const KeepSending& keep_sending);

/// The stop's last pass: the segments alone, their outcome published at once
/// (the blocked count left as it is), then the spool's counts, also after a
/// failure. Begins no request once `keep_sending` turns false; rows it does
/// not send stay queued. Takes the upload lock for the whole pass.
PassOutcome final_flush_pass(Tracker& tracker, const server::SyncContext& context,
                             const KeepSending& keep_sending = {});

}  // namespace fw::tracking
