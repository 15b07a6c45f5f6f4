#pragma once
// The screenshot loop of a tracking session: at the workspace's screenshot
// interval it captures the screen (all monitors, or the primary one), blurs
// and encodes each capture and files it in the spool for upload. What it does
// is decided by the workspace's screenshot policy, fetched when the loop
// starts and again on every sixth tick; until one has been fetched, the local
// settings decide. The loop also keeps the tracker's screenshot_notify flag in
// step with the policy.
//
// One tick is a function of its own (ScreenshotLoop::tick) so that tests drive
// ticks on a fake clock; run() is the thread body around it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.hpp"
#include "server/screenshot_config.hpp"
#include "server/sync_context.hpp"
#include "tracking/foreground.hpp"
#include "tracking/screenshot/capture_monitor.hpp"
#include "tracking/session_token.hpp"
#include "tracking/tracker.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

/// The shortest screenshot interval, whatever the policy or the settings say.
inline constexpr uint64_t MIN_SCREENSHOT_INTERVAL_SECONDS = 60;
/// The policy is fetched again on every this-many-th tick.
inline constexpr uint32_t SCREENSHOT_POLICY_REFRESH_TICKS = 6;
/// Idle threshold of the foreground sample that checks the excluded apps.
inline constexpr uint64_t EXCLUSION_SAMPLE_IDLE_THRESHOLD_SECONDS = 300;

/// The larger of the given interval and MIN_SCREENSHOT_INTERVAL_SECONDS.
uint64_t effective_screenshot_interval(uint64_t seconds);

/// The loop's effective policy.
struct ScreenshotSettings {
  bool enabled = false;
  uint64_t interval_seconds = MIN_SCREENSHOT_INTERVAL_SECONDS;  ///< at least the minimum
  bool capture_all_monitors = true;
  bool only_while_timer_running = true;
  uint8_t jpeg_quality = 70;
  bool blur = false;
  std::vector<std::string> excluded_apps;

  bool operator==(const ScreenshotSettings&) const = default;
};

/// The policy a fetched answer gives (its notificationEnabled is not part of
/// it).
ScreenshotSettings screenshot_settings_from(const server::AgentScreenshotConfig& config);

/// True when one of the excluded entries, trimmed and lower-cased, is not
/// empty and occurs in the lower-cased application name or window title of
/// the sample (lower case by the Unicode mapping).
bool excluded_by(const ForegroundSample& sample, const std::vector<std::string>& excluded_apps);

/// Captures one tick's images at `captured_at`: every listed monitor in list
/// order, or the first primary one alone. A monitor that cannot be captured
/// is logged with its failure's whole chain, down to its cause, and the
/// others go on. Fails with "listing the monitors failed"
/// around the facility's error, "no monitors detected", "all monitor
/// captures failed" around the first monitor's failure, "no primary monitor
/// found", or the failed capture of the primary monitor.
Result<std::vector<screenshot::CapturedImage>> capture_screens(platform::Screen& screen,
                                                               const ScreenshotSettings& settings,
                                                               WallTime captured_at);

/// What the start of a session hands to its screenshot loop; fixed for the
/// session.
struct ScreenshotSession {
  std::string workspace_id;
  /// What the local settings say (no blur, nothing excluded): the policy
  /// until one is fetched. Its interval is raised to the minimum here.
  ScreenshotSettings local_settings;
  /// The session's credentials for the policy request (batch limit 1).
  server::SyncContext sync_context;
  /// The session's current token, taken for each policy request; none: the
  /// context's.
  std::shared_ptr<SessionToken> token;
  /// The session's own signal: the loop ends when it is triggered, and a tick
  /// of a session that was stopped captures nothing, even if a later session
  /// has set tracking_active again meanwhile.
  std::shared_ptr<ShutdownSignal> shutdown;
};

class ScreenshotLoop {
 public:
  /// The tracker must outlive the loop.
  ScreenshotLoop(Tracker& tracker, ScreenshotSession session);

  /// The thread body: begin(), then tick() on every tick of the interval
  /// timer until the session's signal is triggered. Missed ticks are
  /// skipped. Nothing escapes: a
  /// tick that throws is logged and the loop goes on.
  void run();

  /// The start: the local policy, then one policy request (its outcome
  /// logged at info), then the interval timer, whose immediate first tick is
  /// consumed, so that the first capture comes one full interval later.
  void begin();

  /// Waits for the next tick; false when the session's signal ended the wait.
  bool wait_tick();

  /// One tick: the policy request on every sixth tick (a changed interval
  /// restarts the timer from now), then, unless the policy is off, no session
  /// runs or the foreground application is excluded, one capture of the
  /// screen filed in the spool under the spool lock.
  void tick();

  const ScreenshotSettings& settings() const { return settings_; }
  /// When the next tick is due (monotonic).
  MonoTime next_tick() const { return timer_->next_deadline(); }

 private:
  void restart_timer();
  void refresh_policy();
  /// The session's context with its current token.
  server::SyncContext policy_context() const;
  bool session_running() const;
  void store(const std::vector<screenshot::CapturedImage>& images);

  Tracker& tracker_;
  const ScreenshotSession session_;
  ScreenshotSettings settings_;
  std::optional<IntervalTimer> timer_;
  uint32_t tick_counter_ = 0;
};

/// Runs a session's screenshot loop on the calling thread (ScreenshotLoop::run).
void screenshot_loop(Tracker& tracker, ScreenshotSession session);

}  // namespace fw::tracking
