#pragma once
// One upload pass over the spool, shared by its three callers: the sync loop
// of a tracking session, the background sync while no session runs, and the
// stop's last pass. Passes never overlap: each holds the tracker's upload
// lock from start to end. A pass drains the segments, then (when its options
// say so) the screenshots and the app usage, taking the database lock only
// around the drains' statements, never across a request; the first failure
// worth classifying is classified (the connectivity probe is asked with no
// lock held) and ends the drains; the spool is counted; and the outcome is
// shown in the status.
//
// What differs between the callers is data, in UploadPassOptions: which
// queues are drained, with what context, what is shown and when, and the log
// lines. The back-off after a failure stays each caller's own; it reads the
// pass's outcome.
//
// Locks: the upload lock for the whole pass; under it, the database lock for
// a few statements at a time and the status lock only to show, never both at
// once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

/// How the outcome is shown in the status.
enum class Showing {
  /// At once, step by step, whether or not a session runs: the segment pass
  /// (show_segment_pass; a spool failure as last_error "sync: {}" and
  /// Retrying), a classified failure of a later step as the sync state, and
  /// the counts as spool. The session's sync loop and the stop's last pass.
  AsItGoes,
  /// The segments' uploads at once (last_sync_at and last_sync_uploaded when
  /// rows went up, whether or not a session has started meanwhile); the rest
  /// at the end and only while no session runs: spool and pending_count from
  /// the counts, and the sync state (the failure's, else Pending while rows
  /// wait, else Synced). last_error is never written. The background sync.
  AtTheEndWithoutSession,
};

/// What refused segments change in the status.
enum class Refusals {
  CountAndExplain,  ///< blocked_count raised, blocked_reason set to BLOCKED_REASON
  CountOnly,        ///< blocked_count raised, blocked_reason left as it is
  Untouched,        ///< neither
};

/// The log lines of one caller's passes (all under the tracker target); each
/// line decides for itself whether the report is worth writing.
struct PassLines {
  /// A segment drain that failed on the spool; gets the error's outermost
  /// phrase.
  void (*segment_error)(std::string_view why);
  /// After a segment drain that gave a report.
  void (*segments)(const server::DrainReport& report);
  /// The same for the screenshot and the app-usage drains.
  void (*screenshot_error)(const Error& error);
  void (*screenshots)(const server::DrainReport& report);
  void (*app_usage_error)(const Error& error);
  void (*app_usage)(const server::DrainReport& report);
};
/// "sync drain failed: {}" (error), "sync: {} uploaded, {} failed, {}
/// pending", "screenshot sync: ...", "app usage sync: ..." and their drain
/// failures: the session's sync loop.
extern const PassLines SYNC_LOOP_LINES;
/// "background sync failed: {}", "background sync: {} segment(s) uploaded",
/// "background screenshot sync failed: {}", "background app usage sync
/// failed: {}".
extern const PassLines BACKGROUND_LINES;
/// "final flush failed, rows kept on disk: {}", "final flush: {} uploaded,
/// {} pending": the stop's last pass, segments only.
extern const PassLines LAST_PASS_LINES;

struct UploadPassOptions {
  /// The service, the token, the workspace and the limits of the pass.
  const server::SyncContext& context;
  /// Drain screenshots after the segments.
  bool screenshots = false;
  /// Send app usage after the screenshots, when this allows it; empty: none.
  AppUsageGate app_usage{};
  /// Counts taken just before the pass: when given, a queue is drained only
  /// when they say rows wait in it, and they stand in for the counts after the
  /// pass when those cannot be taken.
  std::optional<spool::SpoolCounts> queued{};
  /// Count the spool also after a pass that a failure ended early (in the
  /// segments or the screenshots).
  bool count_after_failure = false;
  Showing showing = Showing::AsItGoes;
  Refusals refusals = Refusals::Untouched;
  /// Asked before each request and each step: once false, the pass sends
  /// nothing more (its drains end early, with nothing failed) and goes on to
  /// its counts. Empty: always true.
  std::function<bool()> go_on{};
  /// Screenshots that went up are announced through the tracker's notifier
  /// (when the server wants notifications and the notifier is installed).
  bool notify_screenshots = false;
  const PassLines& lines;
};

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

/// Runs one pass (see the header comment).
PassOutcome run_upload_pass(Tracker& tracker, const UploadPassOptions& options)
    EXCLUDES(tracker.upload_mutex, tracker.status_mutex, tracker.db_mutex);

}  // namespace fw::tracking
