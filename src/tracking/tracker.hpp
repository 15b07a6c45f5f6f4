#pragma once
// The Tracker: the one object through which the agent reaches tracking. It is
// made once at start-up (Tracker::create) and shared by the commands, the tray
// and the session loops. It holds the live TrackerState and the spool
// (LocalDb), each behind its own lock, a few flags shared without a lock, and
// the desktop facilities the loops sample.
//
// Lock order: status_mutex before db_mutex, never the reverse. Whoever holds
// db_mutex never waits for status_mutex; the status poll only tries db_mutex,
// and does not wait for status_mutex while a capture tick or a stop holds it
// for its spool writes (it gets their stand-in). stand_in_mutex is held only
// around the stand-in itself. The clang build checks both the guarded fields
// and the order.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/connectivity.hpp"
#include "platform/desktop.hpp"
#include "spool/local_db.hpp"
#include "tracking/foreground.hpp"
#include "tracking/tracker_state.hpp"
#include "util/clock.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

/// Called by the sync loop with the number of screenshots one pass uploaded.
using ScreenshotNotifier = std::function<void(uint32_t uploaded)>;

/// A slot that can be filled once and is then read without a lock.
class NotifierSlot {
 public:
  /// Stores the notifier unless one is already there; true when stored.
  bool set(ScreenshotNotifier notifier);
  /// The stored notifier, or null while none is set.
  const ScreenshotNotifier* get() const;

 private:
  std::mutex set_mutex_;
  ScreenshotNotifier value_;
  std::atomic<bool> ready_{false};
};

/// What the tracker samples, waits and asks with.
struct TrackerEnvironment {
  Clock* clock = &system_clock();
  platform::Desktop desktop;
  /// Asks whether the internet is reachable (the sync loops' classification).
  platform::ConnectivityProbe connectivity_probe;
};

/// The session's desktop (open_desktop), the real clock and the desktop's
/// connectivity probe (call_connectivity_probe).
TrackerEnvironment desktop_environment();

/// What start-up learned while opening the spool, without the connection.
struct SpoolOpenFacts {
  std::optional<std::string> moved_aside;
  std::array<uint32_t, 4> salvaged{};
  bool file_backed = false;
  bool secondary = false;
  spool::LocalDbState state = spool::LocalDbState::Healthy;
  std::optional<spool::DbProblem> problem;

  /// The four salvage counts added up (32 bits, as the counts are).
  uint32_t salvaged_total() const;
};

class Tracker {
 public:
  /// Start-up's tracker: reports once how the spool was opened (a warning
  /// when it was damaged or is unavailable), runs the spool's start-up
  /// housekeeping when this is the primary instance on the file, and makes
  /// the tracker with the recovery figures and the spool's state in its
  /// status. Never fails.
  struct Created {
    std::shared_ptr<Tracker> tracker;
    SpoolOpenFacts facts;
  };
  static Created create(spool::OpenedLocalDb opened,
                        TrackerEnvironment environment = desktop_environment());

  /// A tracker around the spool with the initial state: not running, sync
  /// state idle, everything counted 0, notifications wanted.
  Tracker(spool::LocalDb db, TrackerEnvironment environment);
  /// Ends a session that is still running (triggers its signal) and waits for
  /// its loops, which must therefore not outlive the tracker; by then nothing
  /// but those loops may still use it.
  ~Tracker() EXCLUDES(status_mutex);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  /// A copy of the status. While a session runs, pending_count is counted
  /// afresh from the spool when the database lock is free at that moment;
  /// when it is held (an upload, say) the stored value is shown, so a poll
  /// never waits behind an upload. While a capture tick or a stop holds the
  /// status lock for its spool writes (which take as long as the disk does),
  /// the status as it was before it began is given instead of waiting, with
  /// the stored pending_count (see StatusStandIn). Never fails.
  StatusSnapshot status() EXCLUDES(status_mutex, db_mutex, stand_in_mutex);

  /// For a holder of status_mutex that works slowly under it: while this
  /// lives, status() gives the status as it was when this was made (with the
  /// stored pending_count) instead of waiting for the lock. Made after
  /// status_mutex was taken, and ended before it is released, so status()
  /// never gives a copy older than what the lock's holders have finished.
  class StatusStandIn {
   public:
    explicit StatusStandIn(Tracker& tracker) REQUIRES(tracker.status_mutex)
        EXCLUDES(tracker.stand_in_mutex);
    ~StatusStandIn();
    StatusStandIn(const StatusStandIn&) = delete;
    StatusStandIn& operator=(const StatusStandIn&) = delete;

   private:
    Tracker& tracker_;
  };

  Mutex status_mutex ACQUIRED_BEFORE(db_mutex);
  TrackerState state GUARDED_BY(status_mutex);

  Mutex db_mutex;
  spool::LocalDb db GUARDED_BY(db_mutex);

  /// Held only to set, drop or copy the stand-in.
  Mutex stand_in_mutex ACQUIRED_AFTER(status_mutex);
  std::optional<StatusSnapshot> stand_in GUARDED_BY(stand_in_mutex);

  /// A session runs (set by the start, cleared by the stop).
  std::atomic<bool> tracking_active{false};
  /// The server wants screenshot notifications.
  std::atomic<bool> screenshot_notify{true};
  /// Filled once by the setup callback; called by the sync loop.
  NotifierSlot screenshot_notifier;

  /// Asks the desktop whether the internet is reachable; blocks for at most
  /// CONNECTIVITY_TIMEOUT. Safe to call from several threads.
  const platform::ConnectivityProbe connectivity_probe;

  Clock& clock;
  const platform::Desktop desktop;
  const ForegroundSampler sampler;
};

}  // namespace fw::tracking
