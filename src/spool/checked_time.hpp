#pragma once
// Arithmetic on times read from the spool. A damaged row can hold any 64-bit
// value, so sums and differences of stored times are computed with the
// overflow checks of util/overflow.hpp; a result that does not fit is treated
// as breaking the row's rule.

#include <cstdint>

#include "util/overflow.hpp"

namespace fw::spool {

/// True when `ended` is within `tolerance` seconds (either way) of
/// `started + duration`; false when that sum or the difference overflows.
inline bool ends_as_stated(int64_t started, int64_t duration, int64_t ended, int64_t tolerance) {
  const auto expected = checked_add(started, duration);
  if (!expected) return false;
  const auto diff = checked_sub(ended, *expected);
  return diff && *diff >= -tolerance && *diff <= tolerance;
}

}  // namespace fw::spool
