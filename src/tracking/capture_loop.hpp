#pragma once
// The capture loop of a tracking session: every capture interval it samples
// the foreground window and idle time, publishes the sample in the tracker's
// status, cuts the samples into segments (written to the spool when they end,
// with their app-usage span) and keeps the open segment's checkpoint fresh.
//
// One tick is a function of its own (CaptureLoop::tick) so that tests drive
// ticks on a fake clock; run() is the thread body around it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/input_listener.hpp"
#include "tracking/app_usage.hpp"
#include "tracking/foreground.hpp"
#include "tracking/segments.hpp"
#include "tracking/tracker.hpp"
#include "util/clock.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

/// The shortest capture interval.
inline constexpr uint64_t MIN_CAPTURE_INTERVAL_SECONDS = 2;

/// The capture interval for a setting: at least MIN_CAPTURE_INTERVAL_SECONDS,
/// and a value too large for the clock's nanoseconds saturates instead of
/// overflowing.
Nanos capture_interval(uint64_t setting_seconds);

/// What the start of a session hands to its capture loop; fixed for the
/// session.
struct CaptureSession {
  std::string workspace_id;
  SessionAssignment assignment;
  Nanos interval = std::chrono::seconds(10);  ///< see capture_interval
  uint64_t idle_threshold_seconds = 300;
  /// The session's own signal; the loop ends when it is triggered, and a tick
  /// that finds it triggered (under the status lock) changes nothing.
  std::shared_ptr<ShutdownSignal> shutdown;
  /// The session's policy cell, written by the sync loop.
  std::shared_ptr<AppUsagePolicyCell> app_usage;
  /// The process's input counters (those of TrackerState when a listener was
  /// started earlier, else a fresh pair).
  std::shared_ptr<platform::ActivityCounters> counters;
};

class CaptureLoop {
 public:
  /// The tracker must outlive the loop.
  CaptureLoop(Tracker& tracker, CaptureSession session);

  /// The thread body: consumes the interval timer's immediate first tick with
  /// begin(), then runs tick() on every later tick until the session's signal
  /// is triggered. A tick that comes late is not made up. Nothing escapes:
  /// a failing tick is logged and the loop goes on.
  void run();

  /// What the first, consumed tick does: empties the input counters, so that
  /// input counted while no session ran is not credited to this one, and
  /// starts the checkpoint clock.
  void begin();

  /// One tick: samples with no lock held, then, under the status lock,
  /// brings the session up to date with the sample: the status takes it, the
  /// open segment is extended, closed or opened with it (a closed one goes to
  /// the spool with its app-usage span, or waits in memory:
  /// tracking/unsaved.hpp), and the open segment's checkpoint is rewritten
  /// once CHECKPOINT_INTERVAL has passed since the last one was written. Does
  /// nothing under the lock once the session has been stopped. Takes the
  /// spool lock inside the status lock for its writes only, and never waits
  /// on the network: the upload passes hold the spool lock only around their
  /// statements.
  void tick();

 private:
  struct Counts {
    uint64_t keystrokes = 0;
    uint64_t mouse_events = 0;
  };

  /// The tick's work under the status lock, from the sample on.
  void publish(Tracker::LockedState& locked, const ForegroundSample& sample,
               const AppUsagePolicy& policy);
  void start_listener(TrackerState& state);
  void update_segment(Tracker::LockedState& locked, const ForegroundSample& sample,
                      const Counts& counts, bool active, const AppUsagePolicy& policy);
  void checkpoint_if_due(Tracker::LockedState& locked);

  Tracker& tracker_;
  const CaptureSession session_;
  const uint64_t interval_seconds_;
  MonoTime checkpoint_clock_;
};

/// Runs a session's capture loop on the calling thread (see CaptureLoop::run).
void capture_loop(Tracker& tracker, CaptureSession session);

}  // namespace fw::tracking
