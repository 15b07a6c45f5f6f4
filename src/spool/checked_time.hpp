#pragma once
// Arithmetic on times read from the spool. A damaged row can hold any 64-bit
// value, so sums and differences of stored times are computed with overflow
// checks; a result that does not fit is treated as breaking the row's rule.

#include <cstdint>
#include <optional>

namespace fw::spool {

/// a + b, or none when the sum does not fit in 64 bits.
inline std::optional<int64_t> checked_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

/// a - b, or none when the difference does not fit in 64 bits.
inline std::optional<int64_t> checked_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

/// True when `ended` is within `tolerance` seconds (either way) of
/// `started + duration`; false when that sum or the difference overflows.
inline bool ends_as_stated(int64_t started, int64_t duration, int64_t ended, int64_t tolerance) {
  const auto expected = checked_add(started, duration);
  if (!expected) return false;
  const auto diff = checked_sub(ended, *expected);
  return diff && *diff >= -tolerance && *diff <= tolerance;
}

}  // namespace fw::spool
