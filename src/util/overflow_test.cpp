#include "util/overflow.hpp"

#include <gtest/gtest.h>

#include "util/clock.hpp"

namespace fw {
namespace {

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();
constexpr uint32_t U32_MAX = std::numeric_limits<uint32_t>::max();

// One row of a signed table: the operands, the exact result when it fits,
// and what saturation gives.
struct SignedCase {
  int64_t a;
  int64_t b;
  std::optional<int64_t> exact;
  int64_t saturated;
};

TEST(Overflow, SignedAdd) {
  const SignedCase cases[] = {
      {2, 3, 5, 5},
      {-2, -3, -5, -5},
      {I64_MAX - 1, 1, I64_MAX, I64_MAX},
      {I64_MAX - 1, 2, std::nullopt, I64_MAX},
      {I64_MAX, 1, std::nullopt, I64_MAX},
      {I64_MAX, I64_MAX, std::nullopt, I64_MAX},
      {I64_MAX, -1, I64_MAX - 1, I64_MAX - 1},
      {I64_MIN + 1, -1, I64_MIN, I64_MIN},
      {I64_MIN + 1, -2, std::nullopt, I64_MIN},
      {I64_MIN, -1, std::nullopt, I64_MIN},
      {I64_MIN, I64_MIN, std::nullopt, I64_MIN},
      {I64_MIN, I64_MAX, -1, -1},
      {I64_MIN, 1, I64_MIN + 1, I64_MIN + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked_add(c.a, c.b), c.exact) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_add(c.a, c.b), c.saturated) << c.a << " + " << c.b;
  }
}

TEST(Overflow, SignedSub) {
  const SignedCase cases[] = {
      {5, 3, 2, 2},
      {3, 5, -2, -2},
      {I64_MIN + 1, 1, I64_MIN, I64_MIN},
      {I64_MIN + 1, 2, std::nullopt, I64_MIN},
      {I64_MIN, 1, std::nullopt, I64_MIN},
      {I64_MIN, I64_MAX, std::nullopt, I64_MIN},
      {I64_MAX - 1, -1, I64_MAX, I64_MAX},
      {I64_MAX - 1, -2, std::nullopt, I64_MAX},
      {I64_MAX, -1, std::nullopt, I64_MAX},
      {0, I64_MIN, std::nullopt, I64_MAX},
      {-1, I64_MIN, I64_MAX, I64_MAX},
      {I64_MAX, I64_MAX, 0, 0},
      {I64_MIN, I64_MIN, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked_sub(c.a, c.b), c.exact) << c.a << " - " << c.b;
    EXPECT_EQ(saturating_sub(c.a, c.b), c.saturated) << c.a << " - " << c.b;
  }
}

TEST(Overflow, SignedMul) {
  const struct {
    int64_t a;
    int64_t b;
    std::optional<int64_t> exact;
  } cases[] = {
      {6, 7, 42},
      {-6, 7, -42},
      {I64_MAX, 1, I64_MAX},
      {I64_MAX / 2, 2, I64_MAX - 1},
      {I64_MAX / 2 + 1, 2, std::nullopt},
      {I64_MAX, -1, I64_MIN + 1},
      {I64_MIN, 1, I64_MIN},
      {I64_MIN, -1, std::nullopt},
      {I64_MIN / 2, 2, I64_MIN},
      {I64_MIN / 2 - 1, 2, std::nullopt},
      {I64_MAX, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(checked_mul(c.a, c.b), c.exact) << c.a << " * " << c.b;
}

TEST(Overflow, UnsignedAddAndSub) {
  const struct {
    uint64_t a;
    uint64_t b;
    std::optional<uint64_t> sum;
    uint64_t saturated_sum;
    std::optional<uint64_t> difference;
    uint64_t saturated_difference;
  } cases[] = {
      {2, 3, 5, 5, std::nullopt, 0},
      {3, 2, 5, 5, 1, 1},
      {U64_MAX - 1, 1, U64_MAX, U64_MAX, U64_MAX - 2, U64_MAX - 2},
      {U64_MAX - 1, 5, std::nullopt, U64_MAX, U64_MAX - 6, U64_MAX - 6},
      {U64_MAX, U64_MAX, std::nullopt, U64_MAX, 0, 0},
      {0, U64_MAX, U64_MAX, U64_MAX, std::nullopt, 0},
      {0, 1, 1, 1, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_add(c.a, c.b), c.saturated_sum) << c.a << " + " << c.b;
    EXPECT_EQ(checked_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(saturating_sub(c.a, c.b), c.saturated_difference) << c.a << " - " << c.b;
  }
  // The 32-bit counters stop at their own maximum, not at a wider one.
  EXPECT_EQ(saturating_add(U32_MAX, 1u), U32_MAX);
  EXPECT_EQ(saturating_add(U32_MAX - 1, 1u), U32_MAX);
  EXPECT_EQ(saturating_add(U32_MAX, U32_MAX), U32_MAX);
  EXPECT_EQ(saturating_add(7u, 1u), 8u);
  EXPECT_EQ(checked_mul(U32_MAX, 2u), std::nullopt);
}

TEST(Overflow, SaturatingCast) {
  // Unsigned 64 to signed 64, as counts are bound to SQLite.
  EXPECT_EQ(saturating_cast<int64_t>(U64_MAX), I64_MAX);
  EXPECT_EQ(saturating_cast<int64_t>(static_cast<uint64_t>(I64_MAX) + 1), I64_MAX);
  EXPECT_EQ(saturating_cast<int64_t>(static_cast<uint64_t>(I64_MAX)), I64_MAX);
  EXPECT_EQ(saturating_cast<int64_t>(uint64_t{0}), 0);
  // Signed 64 to unsigned 32, as row counts are read.
  EXPECT_EQ(saturating_cast<uint32_t>(I64_MIN), 0u);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{-1}), 0u);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{0}), 0u);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{U32_MAX} - 1), U32_MAX - 1);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{U32_MAX}), U32_MAX);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{U32_MAX} + 1), U32_MAX);
  EXPECT_EQ(saturating_cast<uint32_t>(I64_MAX), U32_MAX);
  // Signed 64 to signed 32: both limits.
  EXPECT_EQ(saturating_cast<int32_t>(I64_MIN), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_cast<int32_t>(I64_MAX), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_cast<int32_t>(int64_t{-5}), -5);
}

TEST(Overflow, TimePointPlusDuration) {
  using std::chrono::milliseconds;
  const MonoTime t = system_clock().monotonic();
  EXPECT_EQ(saturating_add(t, Nanos::max()), MonoTime::max());
  EXPECT_EQ(saturating_add(MonoTime::max(), Nanos(1)), MonoTime::max());
  EXPECT_EQ(saturating_add(MonoTime::max() - Nanos(1), Nanos(1)), MonoTime::max());
  EXPECT_EQ(saturating_add(MonoTime::max(), Nanos(-1)), MonoTime::max() - Nanos(1));
  EXPECT_EQ(saturating_add(MonoTime::min(), Nanos(-1)), MonoTime::min());
  EXPECT_EQ(saturating_add(MonoTime::min() + Nanos(1), Nanos(-1)), MonoTime::min());
  EXPECT_EQ(saturating_add(t, Nanos::min()), MonoTime::min() + t.time_since_epoch());
  // A coarser duration converts first.
  EXPECT_EQ(saturating_add(t, milliseconds(100)), t + milliseconds(100));
  EXPECT_EQ(saturating_add(WallTime::max(), milliseconds(1)), WallTime::max());
  EXPECT_EQ(saturating_add(WallTime::min(), milliseconds(-1)), WallTime::min());
}

TEST(Overflow, WholeSecondsToNanoseconds) {
  const uint64_t largest = static_cast<uint64_t>(I64_MAX / 1'000'000'000);
  EXPECT_EQ(saturating_seconds(0), Nanos(0));
  EXPECT_EQ(saturating_seconds(10), Nanos(10'000'000'000));
  EXPECT_EQ(saturating_seconds(largest),
            Nanos(static_cast<int64_t>(largest) * int64_t{1'000'000'000}));
  EXPECT_EQ(saturating_seconds(largest + 1), Nanos::max());
  EXPECT_EQ(saturating_seconds(static_cast<uint64_t>(I64_MAX)), Nanos::max());
  EXPECT_EQ(saturating_seconds(U64_MAX), Nanos::max());
}

}  // namespace
}  // namespace fw
