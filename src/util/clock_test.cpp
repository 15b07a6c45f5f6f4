#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "testing/fake_clock.hpp"
#include "util/overflow.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

TEST(IntervalTimer, FirstTickAtOnceThenOnSchedule) {
  FakeClock clock;
  ShutdownSignal signal;
  const MonoTime start = clock.monotonic();
  IntervalTimer timer(clock, 10s);
  EXPECT_EQ(timer.next_deadline(), start);
  // The first tick completes without any time passing.
  EXPECT_TRUE(timer.wait_tick(signal));
  EXPECT_EQ(timer.next_deadline(), start + 10s);
}

TEST(IntervalTimer, MissedTicksAreSkippedNotBurst) {
  FakeClock clock;
  ShutdownSignal signal;
  const MonoTime start = clock.monotonic();
  IntervalTimer timer(clock, 10s);
  ASSERT_TRUE(timer.wait_tick(signal));
  clock.advance(35s);                    // ticks at 10, 20 and 30 s were missed
  ASSERT_TRUE(timer.wait_tick(signal));  // one late tick, at once
  EXPECT_EQ(timer.next_deadline(), start + 40s);
  clock.advance(4s);  // 39 s: not yet
  std::atomic<bool> ticked{false};
  std::thread loop([&] { ticked = timer.wait_tick(signal); });
  ASSERT_TRUE(clock.await_waiters(1));
  EXPECT_FALSE(ticked.load());
  clock.advance(1s);
  loop.join();
  EXPECT_TRUE(ticked.load());
  EXPECT_EQ(timer.next_deadline(), start + 50s);
}

TEST(IntervalTimer, ShutdownEndsTheWait) {
  FakeClock clock;
  ShutdownSignal signal;
  IntervalTimer timer(clock, 1h);
  ASSERT_TRUE(timer.wait_tick(signal));
  bool result = true;
  std::thread loop([&] { result = timer.wait_tick(signal); });
  ASSERT_TRUE(clock.await_waiters(1));
  signal.trigger();
  loop.join();
  EXPECT_FALSE(result);
  // An already triggered signal ends every later wait at once.
  EXPECT_TRUE(clock.wait_for(1s, signal));
}

TEST(IntervalTimer, HugePeriodEndsTheScheduleAtTheClocksEnd) {
  FakeClock clock;
  ShutdownSignal signal;
  IntervalTimer timer(clock, saturating_seconds(UINT64_MAX));
  ASSERT_TRUE(timer.wait_tick(signal));
  EXPECT_EQ(timer.next_deadline(), MonoTime::max());
}

TEST(IntervalTimer, TickBeyondTheClocksRangeEndsTheSchedule) {
  // The second tick's offset from the start fits in nanoseconds for the
  // first period but the start plus it does not; for the second period the
  // offset itself does not fit.
  constexpr int64_t HALF = std::numeric_limits<int64_t>::max() / 2;
  for (const Nanos period : {Nanos(HALF), Nanos(HALF + 1)}) {
    FakeClock clock;
    ShutdownSignal signal;
    const MonoTime start = clock.monotonic();
    IntervalTimer timer(clock, period);
    ASSERT_TRUE(timer.wait_tick(signal));
    EXPECT_EQ(timer.next_deadline(), start + period);
    clock.advance(period);
    ASSERT_TRUE(timer.wait_tick(signal));
    EXPECT_EQ(timer.next_deadline(), MonoTime::max()) << period.count();
  }
}

TEST(Clock, SystemClockWaitsInRealTimeAndStopsOnSignal) {
  ShutdownSignal signal;
  const MonoTime before = system_clock().monotonic();
  EXPECT_FALSE(system_clock().wait_for(20ms, signal));
  EXPECT_GE(system_clock().monotonic() - before, 20ms);
  std::thread stopper([&] { signal.trigger(); });
  EXPECT_TRUE(system_clock().wait_for(1h, signal));
  stopper.join();
}

TEST(FakeClock, AdvanceMovesWallAndMonotonicTogether) {
  FakeClock clock(WallTime(std::chrono::seconds(1000)));
  const MonoTime m0 = clock.monotonic();
  clock.advance(1500ms);
  EXPECT_EQ(clock.now(), WallTime(std::chrono::milliseconds(1001500)));
  EXPECT_EQ(clock.monotonic() - m0, 1500ms);
}

}  // namespace
}  // namespace fw
