#pragma once
// A tracking session: the time between a start and the next stop of the
// tracker. While it runs, three loops share the session's one shutdown
// signal, each on its own thread: the capture loop (segments), the sync loop
// (uploads) and the screenshot loop. The stop triggers the signal, writes the
// last open segment and its app-usage span, clears the checkpoint and waits
// for the three loops; it then leaves one last upload pass of the segments
// running on a thread of its own, bounded to FINAL_FLUSH_WINDOW (and the
// request in flight when that ends), and returns: whoever stopped the
// session (the page's button, the tray) waits for the session's own work,
// never for a slow service. What the last pass does not send stays queued
// for the background sync.
//
// What a session uses is read once, by whoever starts it (the core reads the
// settings and the token and checks them), and stays fixed until the stop,
// but for its bearer token: a new one can be handed over while it runs
// (hand_over_token), so that pairing again after a refused token resumes it.
//
// Locks: the start holds the status lock while it spawns the loops; the stop
// holds it from its check through the last segment and the checkpoint (taking
// the spool lock inside it for each write) and releases it before it waits
// for the loops, which end after the request they have in flight. The final
// upload is the shared upload pass: it takes the upload lock, then one of the
// other two at a time, never both; a next session's first pass waits for it. A loop tells whether
// its own session still runs by its signal, so a tick that comes late never writes into the next
// session.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/sync_context.hpp"
#include "tracking/screenshot_loop.hpp"
#include "tracking/segments.hpp"
#include "tracking/tracker.hpp"
#include "util/result.hpp"

namespace fw::tracking {

/// How long the stop's last upload pass may begin requests: what it has not
/// sent by then (the request in flight finishes) stays for the background
/// sync.
inline constexpr std::chrono::seconds FINAL_FLUSH_WINDOW{5};

/// Everything a session is started with.
struct SessionPlan {
  std::string workspace_id;
  SessionAssignment assignment;
  uint64_t capture_interval_seconds = 10;  ///< as set; raised to the minimum here
  uint64_t idle_threshold_seconds = 300;   ///< used as it is
  uint64_t sync_interval_seconds = 15;     ///< as set; raised to the minimum here
  /// The screenshot policy of the local settings.
  ScreenshotSettings screenshots;
  /// The session's upload context (batch limit SYNC_BATCH_LIMIT); the
  /// screenshot loop gets a copy with a batch limit of 1.
  server::SyncContext sync_context;
};

/// Starts a session with `plan` unless one runs. Gives true when it started
/// one, false when a session was running already (nothing is changed then).
/// Before its loops run, what waits in memory is written and a checkpoint
/// that an earlier stop in this process had to leave is turned into the
/// pending segment it stands for (not while a segment waits in memory), so
/// the new session's first segment cannot overwrite it. From then on the
/// status's pending count is that of the session's workspace. Holds the
/// status lock throughout, taking the spool lock inside it. Fails only when a
/// thread cannot be made; nothing is left running then.
Result<bool> start_session(Tracker& tracker, SessionPlan plan);

/// What stop_session found.
enum class StopOutcome {
  Stopped,     ///< a session was running; it is stopped
  NothingRan,  ///< no session was running: nothing is changed or logged
};

/// Stops the running session, if any. By its return the session's loops have
/// ended and its last segment and app-usage span are in the spool; what the
/// spool refuses waits in memory, and the checkpoint that covers it stays for
/// the next start's recovery. One last upload pass of the segments, with the
/// session's current token, runs on after the return on the tracker's
/// after-stop thread (Tracker::run_after_stop): it begins no request once
/// FINAL_FLUSH_WINDOW has passed and publishes its outcome in the status;
/// wait_for_final_flush waits for it. Takes the status lock and lets it go
/// before it waits for the loops, so its caller never waits on the service.
/// Never fails: a failure is logged and leaves its rows in the spool.
StopOutcome stop_session(Tracker& tracker);

/// Waits until the last upload pass of every session stopped so far has
/// ended.
void wait_for_final_flush(Tracker& tracker);

/// Hands a new bearer token to the running session when it sends to the
/// same base URL and workspace as the token is for: its loops and its last
/// pass use it from their next request on, and a sync loop that backs off
/// tries again at its next tick. A session that sends elsewhere keeps its
/// own (the token is not for it). Gives true when the running session took it.
bool hand_over_token(Tracker& tracker, std::string_view api_base_url, std::string_view workspace_id,
                     std::string token);

}  // namespace fw::tracking
