#pragma once
// Time-ordered identifiers (UUID version 7): row ids of the spool and the
// idempotency keys of uploads. The first 48 bits are the Unix time in
// milliseconds, so ids made later sort after earlier ones (within one
// millisecond their order is random); the other 74 free bits come from the
// kernel's CSPRNG.

#include <array>
#include <cstdint>
#include <string>

#include "util/time.hpp"

namespace fw::uuid {

/// A new version 7 UUID for the current time, as 36 lower-case characters
/// ("0190f1a2-7b3c-7d4e-8f90-a1b2c3d4e5f6"). Raises a fatal error when the
/// kernel cannot give random bytes (ids must not be guessable).
std::string new_v7();

/// The version 7 UUID for a time and 10 random bytes (exposed for tests):
/// the Unix milliseconds of `t` (rounded down, clamped to 0 .. 2^48 - 1) in
/// the first 48 bits, the version 7, 12 random bits, the variant 0b10 and 62
/// random bits.
std::string v7_from(time::TimePoint t, const std::array<uint8_t, 10>& random);

}  // namespace fw::uuid
