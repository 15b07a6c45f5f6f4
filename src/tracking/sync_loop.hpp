#pragma once
// The sync loop of a tracking session: every sync period it uploads the spool
// (segments, then screenshots, now and then the workspace's app-usage
// settings, then app usage) and publishes the outcome in the tracker's
// status. After a failure it backs off by letting ticks pass: 1, 3, 7, then
// 15 ticks for consecutive failures, 60 when the computer is offline, and
// while offline it asks on every skipped tick whether the internet is back,
// so that uploads resume as soon as it is.
//
// A pass is the upload pass of tracking/upload_pass with this loop's
// options: every queue, the outcome shown as it goes, refusals counted and
// explained, screenshot uploads announced, and nothing more sent once the
// session's signal is triggered. Locks: the upload lock for the pass; the
// spool lock only around its statements and the status lock only to show,
// never across a request, so the capture loop and the status poll never wait
// behind the network.
//
// One tick is a function of its own (SyncLoop::tick) so that tests drive the
// schedule on a fake clock; run() is the thread body around it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "server/sync_context.hpp"
#include "tracking/app_usage.hpp"
#include "tracking/session_token.hpp"
#include "tracking/tracker.hpp"
#include "tracking/tracker_state.hpp"
#include "tracking/upload_pass.hpp"
#include "util/clock.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

/// The shortest sync period.
inline constexpr uint64_t MIN_SYNC_INTERVAL_SECONDS = 10;
/// Consecutive failures beyond this stretch the back-off no further.
inline constexpr uint32_t MAX_BACKOFF_EXPONENT = 4;
/// Ticks let pass after a failure while the computer is offline.
inline constexpr uint32_t OFFLINE_SKIP_TICKS = 60;
/// The app-usage settings are fetched on every this-many-th pass.
inline constexpr uint32_t APP_USAGE_CONFIG_PERIOD = 20;

/// The sync period for a setting: at least MIN_SYNC_INTERVAL_SECONDS, and a
/// value too large for the clock's nanoseconds saturates.
Nanos sync_interval(uint64_t setting_seconds);

/// What the start of a session hands to its sync loop; fixed for the session.
struct SyncSession {
  server::SyncContext context;
  Nanos period = std::chrono::seconds(MIN_SYNC_INTERVAL_SECONDS);  ///< see sync_interval
  /// The session's own signal; the loop ends at its next wait once triggered.
  std::shared_ptr<ShutdownSignal> shutdown;
  /// The session's policy cell: this loop writes it, the capture loop reads it.
  std::shared_ptr<AppUsagePolicyCell> app_usage;
  /// The session's current token, taken for each pass; none: the context's.
  std::shared_ptr<SessionToken> token;
};

class SyncLoop {
 public:
  /// The tracker must outlive the loop.
  SyncLoop(Tracker& tracker, SyncSession session);

  /// The thread body: consumes the interval timer's immediate first tick, so
  /// that the first pass comes one period after the start, then runs tick()
  /// on every later tick until the session's signal is triggered. A pass is
  /// never interrupted; a tick that comes late is not made up. Nothing
  /// escapes: a failing tick is logged and the loop goes on.
  void run();

  /// One tick of the schedule: a pass, or a tick let pass under back-off
  /// (asking the probe first while offline, and passing at once when the
  /// internet is back). A token handed over since the last pass ends the
  /// back-off: the pass comes at once, with the new token.
  void tick();

  /// One upload pass (sync_loop_pass), then the back-off its outcome asks
  /// for.
  void pass();

  /// For tests: the back-off state.
  uint32_t TEST_failure_count() const { return failure_count_; }
  uint32_t TEST_skip_ticks() const { return skip_ticks_; }
  bool TEST_offline() const { return offline_; }

 private:
  /// One more consecutive failure, and the ticks it lets pass (1, 3, 7, 15);
  /// the offline flag is left as it is.
  void count_failure();
  /// Consecutive failures, skip ticks and offline after a classified failure.
  void back_off(SyncState classified);
  void reset_back_off();
  /// The session's context with its current token.
  server::SyncContext current_context() const;
  /// Fetches the workspace's app-usage settings on every
  /// APP_USAGE_CONFIG_PERIOD-th pass that gets that far (the first included)
  /// and stores them in the session's policy cell.
  void refresh_app_usage_policy(const server::SyncContext& context);

  Tracker& tracker_;
  const SyncSession session_;
  uint32_t failure_count_ = 0;
  uint32_t skip_ticks_ = 0;
  bool offline_ = false;
  uint32_t config_counter_ = APP_USAGE_CONFIG_PERIOD;
  /// The token's generation that the last pass used.
  uint64_t token_generation_ = 0;
};

/// Runs a session's sync loop on the calling thread (see SyncLoop::run).
void sync_loop(Tracker& tracker, SyncSession session);

}  // namespace fw::tracking
