#pragma once
// Arithmetic that cannot overflow, for counts that keep growing, for settings
// of any 64-bit size and for times read from files another version or a
// damaged disk wrote. Two kinds:
//   checked_*     give nothing when the exact result does not fit, for rules
//                 that must treat such a value as broken;
//   saturating_*  stop at the limit of the type, for counters and deadlines
//                 where "as large as it gets" is the right answer.
// Signed overflow is undefined behaviour in C++, so these are the only places
// that may meet it; everything else calls them.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace fw {

/// The integer types these functions take: every integral type but bool.
template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

/// a + b, or nothing when the exact sum does not fit in T.
template <Integer T>
constexpr std::optional<T> checked_add(T a, T b) {
  T out{};
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

/// a - b, or nothing when the exact difference does not fit in T (for an
/// unsigned T: when b > a).
template <Integer T>
constexpr std::optional<T> checked_sub(T a, T b) {
  T out{};
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

/// a * b, or nothing when the exact product does not fit in T.
template <Integer T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T out{};
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

/// a + b, stopping at T's largest value (or, for a signed T and a negative b,
/// at its smallest) instead of wrapping.
template <Integer T>
constexpr T saturating_add(T a, T b) {
  if (const auto sum = checked_add(a, b)) return *sum;
  if constexpr (std::is_signed_v<T>) {
    if (b < 0) return std::numeric_limits<T>::min();
  }
  return std::numeric_limits<T>::max();
}

/// a - b, stopping at T's smallest value (0 for an unsigned T) or, for a
/// signed T and a negative b, at its largest.
template <Integer T>
constexpr T saturating_sub(T a, T b) {
  if (const auto difference = checked_sub(a, b)) return *difference;
  if constexpr (std::is_signed_v<T>) {
    if (b < 0) return std::numeric_limits<T>::max();
  }
  return std::numeric_limits<T>::min();
}

/// `v` as a To, or To's nearest limit when `v` lies outside To's range (a
/// negative value to an unsigned type gives 0).
template <Integer To, Integer From>
constexpr To saturating_cast(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

/// t + d, stopping at the clock's largest time point (or, for a negative d,
/// at its smallest) instead of overflowing.
template <typename Clock, typename Duration>
constexpr std::chrono::time_point<Clock, Duration> saturating_add(
    std::chrono::time_point<Clock, Duration> t, std::type_identity_t<Duration> d) {
  return std::chrono::time_point<Clock, Duration>(
      Duration(saturating_add(t.time_since_epoch().count(), d.count())));
}

/// A duration of `seconds` whole seconds, or the largest duration when that
/// many seconds do not fit in nanoseconds (about 292 years). For settings
/// given as any unsigned 64-bit number.
constexpr std::chrono::nanoseconds saturating_seconds(uint64_t seconds) {
  constexpr uint64_t MAX_SECONDS = static_cast<uint64_t>(std::chrono::nanoseconds::max().count() /
                                                         std::chrono::nanoseconds::period::den);
  if (seconds > MAX_SECONDS) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<int64_t>(seconds));
}

}  // namespace fw
