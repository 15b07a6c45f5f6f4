#pragma once
// The upload passes over the spool, one for each of their three callers: the
// sync loop of a tracking session (sync_loop_pass), the background sync while
// no session runs (background_pass), and the stop's last pass
// (final_flush_pass). Each is written out as its own short list of steps, and
// the steps they share live in UploadPass: draining a queue through the
// tracker's spool, classifying a failure (the connectivity probe asked with
// no lock held), showing an outcome in the status, counting the spool, and
// announcing uploaded screenshots.
//
// Passes never overlap: each holds the tracker's upload lock from start to
// end. Under it, the spool lock is taken for a few statements at a time
// and the status lock only to show, never both at once, and neither across a
// request. The back-off after a failure stays each caller's own; it reads the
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

/// The state to show for a failure that ended a pass: Http 401 AuthIssue,
/// Http 5xx ServerUnavailable, any other status or no kind Retrying; Connect
/// and Timeout ask the probe: Offline when it says so, else Retrying.
SyncState classify_sync_failure(const platform::ConnectivityProbe& probe,
                                std::optional<server::FailureKind> kind, uint16_t http_status);

/// Shows the outcome of a segment pass that ended without a spool error:
/// last_sync_at becomes `now` when rows were uploaded or refused and no
/// failure was classified; then the pass's uploaded and failed counts,
/// pending_count, and the sync state: `classified` when given, else Retrying
/// after failures, Synced when nothing is pending, Pending otherwise. The
/// blocked count and reason are left to the caller.
void show_segment_pass(StatusSnapshot& status, const server::DrainReport& report,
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

/// Stops a pass from sending more: once false, the drains end early, with
/// nothing failed, and the pass goes on to its counts. Asked before each
/// request and each step.
using GoOn = std::function<bool()>;

/// The session's sync loop: the segments, each outcome shown at once (refused
/// rows counted and explained), then the screenshots (announced when they
/// went up) and the app usage when `app_usage` allows it, and the spool's
/// counts. Logs "sync drain failed: {}", "sync: {} uploaded, {} failed, {}
/// pending", "sync: {} uploaded, {} pending", "screenshot sync: ...", "app
/// usage sync: ..." and the screenshot and app-usage drain failures.
PassOutcome sync_loop_pass(Tracker& tracker, const server::SyncContext& context,
                           const AppUsageGate& app_usage, const GoOn& go_on);

/// The background sync: only the queues that `queued` (counts taken just
/// before) says hold rows; the segments' uploads shown at once, refused rows
/// counted only; then the screenshots and the app usage when `app_usage`
/// allows it; the spool counted even after a failure (`queued` standing in
/// when it cannot be) and, only while no session runs, the counts and the
/// sync state shown. Logs "background sync failed: {}", "background sync: {}
/// segment(s) uploaded", "background screenshot sync failed: {}",
/// "background app usage sync failed: {}".
PassOutcome background_pass(Tracker& tracker, const server::SyncContext& context,
                            const spool::SpoolCounts& queued, const AppUsageGate& app_usage,
                            const GoOn& go_on);

/// The stop's last pass: the segments alone, their outcome shown at once
/// (refusals left as they are), the spool counted even after a failure; no
/// request is begun once `go_on` turns false. Logs "final flush failed, rows
/// kept on disk: {}" (on the in-memory spool: "... rows kept in memory until
/// the agent ends: {}") or "final flush: {} uploaded, {} pending".
PassOutcome final_flush_pass(Tracker& tracker, const server::SyncContext& context,
                             const GoOn& go_on = {});

}  // namespace fw::tracking
