#pragma once
// A Clock whose time moves only when a test says so. Loop threads that wait on
// it block until advance() passes their deadline or their signal is triggered;
// the test can wait until a given number of threads are blocked, so that
// threaded tests are deterministic without sleeping.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "testing/eventually.hpp"
#include "util/clock.hpp"

namespace fw::testing {

class FakeClock final : public Clock {
 public:
  /// Starts at the given wall time (default 2026-01-02T03:04:05Z) and an
  /// arbitrary monotonic origin.
  explicit FakeClock(WallTime start = WallTime(std::chrono::seconds(1767323045)));

  WallTime now() const override;
  MonoTime monotonic() const override;
  bool wait_until(MonoTime deadline, const ShutdownSignal& signal) override;

  /// Moves both clocks forward and wakes the waiters whose deadline passed.
  void advance(Nanos d);
  /// Sets the wall clock alone (the monotonic clock never goes back).
  void set_wall(WallTime t);

  /// Number of threads blocked in wait_until right now.
  size_t waiters() const;
  /// Blocks the calling thread (in real time, up to a generous limit) until at
  /// least n threads are blocked in wait_until. Returns false on time-out.
  bool await_waiters(size_t n, std::chrono::milliseconds limit = PATIENCE) const;

  /// Number of wait_until calls begun so far, those that returned at once
  /// (an interval timer's first tick) included. A loop that has begun its
  /// k-th wait has finished everything it did before it, so tests count waits
  /// to know that a tick's work is done.
  size_t waits_begun() const;
  /// Blocks (in real time, up to the limit) until at least n waits have
  /// begun. Returns false on time-out.
  bool await_waits_begun(size_t n, std::chrono::milliseconds limit = PATIENCE) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  // Read without the mutex by waiters (under their signal's lock); advance()
  // pokes signals while holding mutex_, so a waiter must never take mutex_
  // inside its signal's lock.
  std::atomic<int64_t> offset_ns_{0};
  WallTime wall_;
  MonoTime mono_origin_;
  std::multiset<const ShutdownSignal*> waiting_;
  size_t waits_begun_ = 0;
};

}  // namespace fw::testing
