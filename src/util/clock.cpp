#include "util/clock.hpp"

#include "util/overflow.hpp"

namespace fw {

void ShutdownSignal::trigger() {
  {
    std::lock_guard lock(mutex_);
    triggered_ = true;
  }
  cv_.notify_all();
}

bool ShutdownSignal::triggered() const {
  std::lock_guard lock(mutex_);
  return triggered_;
}

bool ShutdownSignal::wait_real_until(MonoTime deadline) const {
  std::unique_lock lock(mutex_);
  // condition_variable::wait_until converts the deadline internally; keep it
  // far from the representable limit.
  const MonoTime cap = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
  while (!triggered_) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    cv_.wait_until(lock, deadline < cap ? deadline : cap);
  }
  return true;
}

bool ShutdownSignal::wait_or(const std::function<bool()>& ready) const {
  std::unique_lock lock(mutex_);
  while (!triggered_) {
    if (ready()) return false;
    cv_.wait(lock);
  }
  return true;
}

void ShutdownSignal::poke() const {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

bool Clock::wait_for(Nanos d, const ShutdownSignal& signal) {
  return wait_until(saturating_add(monotonic(), d), signal);
}

WallTime SystemClock::now() const { return std::chrono::system_clock::now(); }
MonoTime SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

bool SystemClock::wait_until(MonoTime deadline, const ShutdownSignal& signal) {
  return signal.wait_real_until(deadline);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

IntervalTimer::IntervalTimer(Clock& clock, Nanos period)
    : clock_(clock),
      start_(clock.monotonic()),
      period_(period.count() > 0 ? period : Nanos(1)),
      next_(start_) {}

bool IntervalTimer::wait_tick(const ShutdownSignal& signal) {
  if (clock_.wait_until(next_, signal)) return false;
  // Skip every tick that has already passed: the next one is the first
  // multiple of the period after now.
  const MonoTime now = clock_.monotonic();
  const Nanos elapsed = now - start_;
  const auto k = elapsed.count() / period_.count() + 1;
  // A schedule that runs past the clock's range ends there: no further tick.
  const auto offset = checked_mul(k, period_.count());
  next_ = offset ? saturating_add(start_, Nanos(*offset)) : MonoTime::max();
  return true;
}

}  // namespace fw
