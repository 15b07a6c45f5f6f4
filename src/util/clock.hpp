#pragma once
// Time for the agent's loops. Every loop runs on its own thread and waits
// through a Clock, so that a ShutdownSignal ends the wait at once and tests can
// run the same code on a FakeClock (src/testing/fake_clock.hpp) without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace fw {

using WallTime = std::chrono::system_clock::time_point;  ///< UTC, nanoseconds
using MonoTime = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

/// A one-way flag that ends a session's loops: false until trigger(), then
/// true for ever. Safe to share between threads (hold it by shared_ptr).
class ShutdownSignal {
 public:
  ShutdownSignal() = default;
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  /// Sets the flag and wakes every waiter.
  void trigger();
  bool triggered() const;

  /// Blocks until triggered (returns true) or until the real monotonic
  /// deadline passes (returns false).
  bool wait_real_until(MonoTime deadline) const;
  /// Blocks until triggered (returns true) or until ready() holds (returns
  /// false). ready() is evaluated under the signal's lock, first at once and
  /// again after each poke(); a poke after the condition became true can
  /// therefore never be missed. Used by clocks whose time moves by command.
  bool wait_or(const std::function<bool()>& ready) const;
  /// Wakes the waiters of wait_or() so that they evaluate ready() again.
  void poke() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool triggered_ = false;
};

/// Wall time, monotonic time, and waits that a ShutdownSignal interrupts.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonoTime monotonic() const = 0;
  /// Blocks until the monotonic deadline has passed or the signal is
  /// triggered. Returns true when it returned because of the signal (also
  /// when the signal was already triggered), false when the deadline passed.
  virtual bool wait_until(MonoTime deadline, const ShutdownSignal& signal) = 0;
  /// wait_until(monotonic() + d), with the deadline saturating.
  bool wait_for(Nanos d, const ShutdownSignal& signal);
};

/// The real clocks.
class SystemClock final : public Clock {
 public:
  WallTime now() const override;
  MonoTime monotonic() const override;
  bool wait_until(MonoTime deadline, const ShutdownSignal& signal) override;
};

/// The process's real clock.
Clock& system_clock();

/// A periodic timer whose first tick fires at once and whose missed ticks are
/// skipped: ticks fall on start + k * period, and a late wait does not burst
/// to catch up; it fires once and moves on to the next multiple in the future.
class IntervalTimer {
 public:
  /// period must be positive; the schedule starts at clock.monotonic().
  IntervalTimer(Clock& clock, Nanos period);

  /// Waits for the next tick. Returns true on a tick, false when the signal
  /// ended the wait.
  bool wait_tick(const ShutdownSignal& signal);

  /// The deadline of the next tick.
  MonoTime next_deadline() const { return next_; }

 private:
  Clock& clock_;
  MonoTime start_;
  Nanos period_;
  MonoTime next_;
};

}  // namespace fw
