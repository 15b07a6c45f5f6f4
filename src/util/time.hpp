#pragma once
// Wall-clock time in the forms the agent exchanges: whole Unix seconds (the
// spool, the two log files), RFC 3339 texts in UTC (HTTP and the pages), local
// file-name stamps, and the instant of local midnight.
//
// TimePoint is std::chrono::system_clock::time_point, 64-bit nanoseconds on
// libstdc++ and libc++, so it holds exactly the instants from
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z; every
// function here that turns a number or a text into a TimePoint says what it
// does outside that range. Local time comes from the C library (localtime_r and
// the TZ rules it loads), not from the C++ time-zone database.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace fw::time {

using TimePoint = std::chrono::system_clock::time_point;

/// The current wall time (UTC).
TimePoint now();

/// Whole seconds since 1970-01-01 00:00 UTC, rounded down (so 1969-12-31
/// 23:59:59.5 is -1).
int64_t unix_seconds(TimePoint t);

/// unix_seconds(now()), or 0 when the clock reads before 1970.
int64_t unix_seconds_now();

/// The instant of a whole number of Unix seconds, or nothing when it lies
/// outside the range of TimePoint.
std::optional<TimePoint> from_unix_seconds(int64_t seconds);

/// RFC 3339 in UTC with the suffix "Z", as the status reply writes it:
/// "2026-01-02T03:04:05Z"; a non-zero fraction of a second is written with
/// 3, 6 or 9 digits, the fewest that hold it exactly ("...05.120Z").
std::string rfc3339_utc_z(TimePoint t);

/// RFC 3339 in UTC with the offset "+00:00", as request bodies and query
/// strings write it: "2026-01-02T03:04:05+00:00"; fractions as rfc3339_utc_z.
std::string rfc3339_utc_offset(TimePoint t);

/// Reads an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of
/// any number of digits (digits beyond nanoseconds are dropped), then "Z" or
/// an offset "+HH:MM" / "-HH:MM". "T" may also be "t" or a blank and "Z" may be
/// "z"; a second of 60 (a leap second) is accepted only at 23:59:60 UTC (at
/// the local time the offset gives for it) and reads as the next second. Nothing may
/// follow. Gives nothing for any other text, an impossible date or time, or an
/// instant outside the range of TimePoint; every instant inside it, to the
/// nanosecond at both ends, is read.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

/// The local date and time of t formatted "%Y%m%d-%H%M%S" ("20240131-235959"),
/// as used in backup file names.
std::string local_stamp(TimePoint t);

/// The instant of 00:00:00 local time on the local date of t. Fails with
/// "could not resolve local midnight" when that local time does not exist or
/// occurs twice (a change of clock at midnight).
Result<TimePoint> local_midnight(TimePoint t);

}  // namespace fw::time
