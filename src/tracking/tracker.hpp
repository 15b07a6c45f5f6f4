#pragma once
// The Tracker: the one object through which the agent reaches tracking. It is
// made once at start-up (Tracker::create) and shared by the commands, the tray
// and the session loops. It holds the live TrackerState and the spool
// (LocalDb), each behind its own lock, a few flags shared without a lock, and
// the desktop facilities the loops sample.
//
// The locks and what they guard are the tracker's own; callers reach them only
// through operations that take them in order: status() copies the status,
// with_spool() lends the spool under the spool lock alone, with_state()
// lends the state under the status lock and, inside it, the spool in the
// right order, and an upload pass (upload_pass.hpp) alone holds the upload lock.
//
// Lock order: the upload lock before the status lock before the spool lock,
// never the reverse. The upload lock is held for a whole upload pass,
// so that two passes never send the same row at once; the status and the
// spool locks are held only around memory and a few SQL statements, never
// across a request, so the capture loop and the status poll never wait behind
// the network. The clang build checks both the guarded fields and the order.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/connectivity.hpp"
#include "platform/desktop.hpp"
#include "spool/local_db.hpp"
#include "tracking/foreground.hpp"
#include "tracking/tracker_state.hpp"
#include "util/clock.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

class UploadPass;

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
  Tracker(spool::LocalDb spool, TrackerEnvironment environment);
  /// Waits for the work a stop left running (run_after_stop), ends a session
  /// that is still running (triggers its signal) and waits for its loops,
  /// which must therefore not outlive the tracker; by then nothing but those
  /// may still use it.
  ~Tracker() EXCLUDES(status_mutex_, after_stop_mutex_);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  /// A copy of the status, taken under the status lock (held by others only
  /// for memory and a few SQL statements). The counts in it are the ones
  /// published by whoever last changed the spool. Never fails.
  StatusSnapshot status() EXCLUDES(status_mutex_);

  /// The state as work under the status lock sees it. It exists only inside
  /// with_state, so holding one proves the status lock is held.
  class LockedState {
   public:
    TrackerState& state;

    /// Runs `work` on the spool under the spool lock, taken after the
    /// status lock as the order wants; returns what `work` returns.
    template <class Work>
    decltype(auto) with_spool(Work&& work) {
      MutexLock lock(tracker_.spool_mutex_);
      return std::forward<Work>(work)(tracker_.spool_in_place());
    }

    LockedState(const LockedState&) = delete;
    LockedState& operator=(const LockedState&) = delete;

   private:
    friend class Tracker;
    LockedState(Tracker& tracker, TrackerState& held) : state(held), tracker_(tracker) {}
    Tracker& tracker_;
  };

  /// Runs `work(LockedState&)` under the status lock; returns what it
  /// returns. Work keeps to memory and a few SQL statements (never a request
  /// or a join) and does not call the tracker's other locking operations.
  template <class Work>
  decltype(auto) with_state(Work&& work) EXCLUDES(status_mutex_, spool_mutex_) {
    MutexLock lock(status_mutex_);
    publish_spool_reopenings();
    LockedState locked(*this, state_);
    return std::forward<Work>(work)(locked);
  }

  /// Runs `work(spool::LocalDb&)` under the spool lock alone; returns what
  /// it returns. Work keeps to a few SQL statements and takes no other lock.
  template <class Work>
  decltype(auto) with_spool(Work&& work) EXCLUDES(status_mutex_, spool_mutex_) {
    MutexLock lock(spool_mutex_);
    return std::forward<Work>(work)(spool_in_place());
  }

  /// Runs `work` on a thread of its own once what an earlier call gave it
  /// has ended: the stop's last upload, which whoever stopped the session
  /// does not wait for. On the calling thread when no thread can be made.
  /// `work` must not throw.
  void run_after_stop(std::function<void()> work) EXCLUDES(after_stop_mutex_);
  /// Waits until everything given to run_after_stop so far has ended.
  void wait_after_stop() EXCLUDES(after_stop_mutex_);

  /// A session runs (set by the start, cleared by the stop).
  std::atomic<bool> tracking_active{false};
  /// The server wants screenshot notifications.
  std::atomic<bool> screenshot_notify{true};
  /// Filled once by the setup callback; called by the sync loop.
  NotifierSlot screenshot_notifier;

  /// For tests, which arrange and read the state and the spool under their
  /// locks across calls (testing::HeldState, testing::HeldSpool): takes the
  /// status lock and gives the state until TEST_unlock_state, or the spool
  /// lock alone and the spool as it is (not opened again) until
  /// TEST_unlock_spool.
  TrackerState& TEST_lock_state() ACQUIRE(status_mutex_);
  void TEST_unlock_state() RELEASE(status_mutex_);
  spool::LocalDb& TEST_lock_spool() ACQUIRE(spool_mutex_);
  void TEST_unlock_spool() RELEASE(spool_mutex_);

  /// Asks the desktop whether the internet is reachable; blocks for at most
  /// CONNECTIVITY_TIMEOUT. Safe to call from several threads.
  const platform::ConnectivityProbe connectivity_probe;

  Clock& clock;
  const platform::Desktop desktop;
  const ForegroundSampler sampler;

 private:
  // The only holder of the upload lock: one pass from start to end.
  friend class UploadPass;
  template <class Pass>
  decltype(auto) one_pass_at_a_time(Pass&& pass)
      EXCLUDES(upload_mutex_, status_mutex_, spool_mutex_) {
    MutexLock lock(upload_mutex_);
    return std::forward<Pass>(pass)();
  }

  /// The spool, opened again first when its file has gone from under it (a
  /// clean-up deleted it, a restore renamed another over it): by start-up's
  /// rules for this instance's role, with the rows the old file still held
  /// copied over, and logged. Every use of the spool comes through here.
  spool::LocalDb& spool_in_place() REQUIRES(spool_mutex_);

  /// Brings what the latest reopening found into the status.
  void publish_spool_reopenings() REQUIRES(status_mutex_);

  /// Serialises upload passes (the sync loop's, the background sync's and the
  /// stop's final flush); held for a whole pass, network waits included.
  Mutex upload_mutex_ ACQUIRED_BEFORE(status_mutex_);

  Mutex status_mutex_ ACQUIRED_BEFORE(spool_mutex_);
  TrackerState state_ GUARDED_BY(status_mutex_);

  Mutex spool_mutex_;
  spool::LocalDb spool_ GUARDED_BY(spool_mutex_);

  /// A leaf: guards only the handle of the latest after-stop thread, which
  /// joins the one before it first.
  Mutex after_stop_mutex_;
  std::optional<std::thread> after_stop_ GUARDED_BY(after_stop_mutex_);

  /// The instance's role, for reopening the spool by start-up's rules.
  bool secondary_ = false;
  /// What reopening the spool found, handed from the spool lock (where it
  /// happens) to the status lock: the state and salvage count of the latest
  /// reopening, then the count of reopenings so far, written in that order
  /// under the spool lock; the count is read first.
  std::atomic<uint64_t> spool_reopenings_{0};
  std::atomic<spool::LocalDbState> reopened_state_{spool::LocalDbState::Healthy};
  std::atomic<uint32_t> reopened_salvaged_{0};
  /// Whether the spool is a file (false for the in-memory one).
  std::atomic<bool> spool_on_disk_{false};

 public:
  /// True while the spool is a file, false on the in-memory spool: whether
  /// rows in it outlast the process.
  bool spool_on_disk() const { return spool_on_disk_.load(); }
};

}  // namespace fw::tracking
