#include "testing/fake_clock.hpp"

namespace fw::testing {

FakeClock::FakeClock(WallTime start) : wall_(start), mono_origin_(std::chrono::hours(1000)) {}

WallTime FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

MonoTime FakeClock::monotonic() const { return mono_origin_ + Nanos(offset_ns_.load()); }

bool FakeClock::wait_until(MonoTime deadline, const ShutdownSignal& signal) {
  {
    std::lock_guard lock(mutex_);
    ++waits_begun_;
    // A wait that is over before it starts (a timer's immediate first tick)
    // never blocks, so it must not count as a waiter: a test that waits for
    // the loop to block would otherwise move the clock while the loop is still
    // working out its next deadline.
    if (monotonic() >= deadline || signal.triggered()) {
      waiters_changed_.notify_all();
      return signal.triggered();
    }
    waiting_.insert(&signal);
  }
  waiters_changed_.notify_all();
  const bool stopped = signal.wait_or([&] { return monotonic() >= deadline; });
  {
    std::lock_guard lock(mutex_);
    waiting_.erase(waiting_.find(&signal));
  }
  waiters_changed_.notify_all();
  return stopped;
}

void FakeClock::advance(Nanos d) {
  // Pokes happen under mutex_: a waiter removes itself under mutex_ before its
  // signal can be destroyed, so every signal poked here is still alive.
  std::lock_guard lock(mutex_);
  offset_ns_ += d.count();
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  for (const ShutdownSignal* s : waiting_) s->poke();
}

void FakeClock::set_wall(WallTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

size_t FakeClock::waiters() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

bool FakeClock::await_waiters(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return waiters_changed_.wait_for(lock, limit, [&] { return waiting_.size() >= n; });
}

size_t FakeClock::waits_begun() const {
  std::lock_guard lock(mutex_);
  return waits_begun_;
}

bool FakeClock::await_waits_begun(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return waiters_changed_.wait_for(lock, limit, [&] { return waits_begun_ >= n; });
}

}  // namespace fw::testing
