#include "util/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace fw::time {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TimePoint at(int64_t secs, int64_t nanos = 0) {
  return *from_unix_seconds(secs) +
         std::chrono::duration_cast<TimePoint::duration>(nanoseconds(nanos));
}

// Sets TZ (a POSIX rule, so no time-zone files are needed) for one scope.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(Time, UtcTextsWriteFractionsOnlyWhenNotZero) {
  const int64_t base = 1767323045;  // 2026-01-02T03:04:05Z
  struct Case {
    int64_t secs, nanos;
    const char* z;
    const char* offset;
  } cases[] = {
      {base, 0, "2026-01-02T03:04:05Z", "2026-01-02T03:04:05+00:00"},
      {base, 120'000'000, "2026-01-02T03:04:05.120Z", "2026-01-02T03:04:05.120+00:00"},
      {base, 120'001'000, "2026-01-02T03:04:05.120001Z", "2026-01-02T03:04:05.120001+00:00"},
      {base, 120'000'100, "2026-01-02T03:04:05.120000100Z", "2026-01-02T03:04:05.120000100+00:00"},
      {base, 1, "2026-01-02T03:04:05.000000001Z", "2026-01-02T03:04:05.000000001+00:00"},
      {0, 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00"},
      {-1, 500'000'000, "1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59.500+00:00"},
      {1709164800, 0, "2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
      {4102444799, 0, "2099-12-31T23:59:59Z", "2099-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc_z(at(c.secs, c.nanos)), c.z);
    EXPECT_EQ(rfc3339_utc_offset(at(c.secs, c.nanos)), c.offset);
  }
}

// The first second of the range begins before it: its instants are still
// written and counted like any other.
TEST(Time, FirstAndLastInstantsAreWrittenAndCounted) {
  const TimePoint first = TimePoint::min(), last = TimePoint::max();
  EXPECT_EQ(rfc3339_utc_z(first), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(rfc3339_utc_offset(first), "1677-09-21T00:12:43.145224192+00:00");
  EXPECT_EQ(rfc3339_utc_z(first + nanoseconds(854'775'808)), "1677-09-21T00:12:44Z");
  EXPECT_EQ(rfc3339_utc_z(last), "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(unix_seconds(first), -9'223'372'037);
  EXPECT_EQ(unix_seconds(last), 9'223'372'036);
}

TEST(Time, UnixSecondsRoundDownAndStayInRange) {
  EXPECT_EQ(unix_seconds(at(1704067200, 999'999'999)), 1704067200);
  EXPECT_EQ(unix_seconds(at(-1, 500'000'000)), -1);
  EXPECT_EQ(unix_seconds(at(-2, 0)), -2);
  EXPECT_GT(unix_seconds_now(), 1704067200);
  EXPECT_TRUE(from_unix_seconds(9'223'372'036).has_value());
  EXPECT_FALSE(from_unix_seconds(9'223'372'037).has_value());
  EXPECT_FALSE(from_unix_seconds(-9'223'372'037).has_value());
  EXPECT_FALSE(from_unix_seconds(std::numeric_limits<int64_t>::max()).has_value());
}

TEST(Time, ParsesRfc3339) {
  struct Case {
    const char* text;
    int64_t secs, nanos;
  } good[] = {
      {"2026-01-02T03:04:05Z", 1767323045, 0},
      {"2026-01-02t03:04:05z", 1767323045, 0},
      {"2026-01-02 03:04:05Z", 1767323045, 0},
      {"2026-01-02T05:04:05+02:00", 1767323045, 0},
      {"2026-01-01T23:34:05-03:30", 1767323045, 0},
      {"2026-01-02T03:04:05.12Z", 1767323045, 120'000'000},
      {"2026-01-02T03:04:05.1234567891234Z", 1767323045, 123'456'789},
      {"2026-01-02T03:04:05.000000001+00:00", 1767323045, 1},
      {"2016-12-31T23:59:60Z", 1483228800, 0},  // leap second
      {"2024-02-29T00:00:00Z", 1709164800, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
  };
  for (const auto& c : good) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, at(c.secs, c.nanos)) << c.text;
  }
  const char* bad[] = {
      "",
      "2026-01-02",
      "2026-01-02T03:04Z",
      "2026-01-02T03:04:05",       // no zone
      "2026-01-02T03:04:05+0200",  // offset without colon
      "2026-01-02T03:04:05.Z",     // empty fraction
      "2026-01-02T03:04:05Z ",     // trailing text
      " 2026-01-02T03:04:05Z",
      "2026-13-02T03:04:05Z",
      "2026-02-29T03:04:05Z",  // not a leap year
      "2026-04-31T00:00:00Z",
      "2026-01-02T24:00:00Z",
      "2026-01-02T03:60:00Z",
      "2026-01-02T03:04:61Z",
      "2026-01-02T03:04:05+24:00",
      "26-01-02T03:04:05Z",
      "2026-1-02T03:04:05Z",
      "2026-01-02X03:04:05Z",
      "9999-12-31T23:59:59Z",  // beyond the range of TimePoint
      "0001-01-01T00:00:00Z",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  // What is written reads back.
  const TimePoint t = at(1767323045, 120'000'100);
  EXPECT_EQ(parse_rfc3339(rfc3339_utc_z(t)), t);
  EXPECT_EQ(parse_rfc3339(rfc3339_utc_offset(t)), t);
}

// A second of 60 is read only where it is 23:59:60 UTC, whatever offset the
// text is written with, and then as the first second of the next UTC day.
TEST(Time, ReadsALeapSecondOnlyAtTheEndOfTheUtcDay) {
  const TimePoint next_day = at(915148800, 0);  // 1999-01-01T00:00:00Z
  struct Case {
    const char* text;
    std::optional<TimePoint> want;
  } cases[] = {
      {"1998-12-31T23:59:60Z", next_day},
      {"1999-01-01T00:59:60+01:00", next_day},
      {"1998-12-31T18:59:60-05:00", next_day},
      {"1999-01-01T05:29:60+05:30", next_day},
      {"1998-12-31T20:29:60-03:30", next_day},
      {"1999-01-01T23:29:60+23:30", next_day},
      {"1998-12-31T00:29:60-23:30", next_day},
      {"1998-12-31T23:59:60.25Z", next_day + milliseconds(250)},
      {"2015-06-30T23:59:60Z", at(1435708800, 0)},
      {"1998-12-31T23:58:60Z", std::nullopt},
      {"1998-12-31T22:59:60Z", std::nullopt},
      {"1998-12-31T00:00:60Z", std::nullopt},
      {"1999-01-01T00:59:60Z", std::nullopt},       // 00:59:60 UTC
      {"1998-12-31T23:59:60+01:00", std::nullopt},  // 22:59:60 UTC
      {"1998-12-31T23:59:60-01:00", std::nullopt},  // 00:59:60 UTC
      {"1999-01-01T00:58:60+01:00", std::nullopt},
      {"1999-01-01T00:59:60+00:30", std::nullopt},
      {"1999-01-01T05:59:60+05:30", std::nullopt},
      {"1998-12-31T23:59:59Z", next_day - seconds(1)},  // the second before is plain
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
}

// Every instant that TimePoint holds is read, to the nanosecond at both ends
// of its range, whatever offset the text is written with; nothing beyond it.
TEST(Time, ReadsTheWholeRangeAndNothingBeyond) {
  const TimePoint first = TimePoint::min(), last = TimePoint::max();
  const nanoseconds ns(1);
  struct Case {
    const char* text;
    std::optional<TimePoint> want;
  } cases[] = {
      {"2262-04-11T23:47:16.854775807Z", last},
      {"2262-04-11T23:47:16.8547758079Z", last},  // digits beyond nanoseconds are dropped
      {"2262-04-11T23:47:16.854775806Z", last - ns},
      {"2262-04-11T23:47:16Z", last - 854'775'807 * ns},
      {"2262-04-12T00:47:16.854775807+01:00", last},  // a local date after the last one
      {"2262-04-11T22:17:16.854775807-01:30", last},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"2262-04-11T23:47:17Z", std::nullopt},
      {"2262-04-11T22:47:16.854775808-01:00", std::nullopt},  // a local time inside
      {"2262-04-12T00:47:16.854775808+01:00", std::nullopt},
      {"1677-09-21T00:12:43.145224192Z", first},
      {"1677-09-21T00:12:43.145224193Z", first + ns},
      {"1677-09-21T00:12:44Z", first + 854'775'808 * ns},
      {"1677-09-20T23:12:43.145224192-01:00", first},  // a local date before the first one
      {"1677-09-21T01:42:43.145224192+01:30", first},
      {"1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"1677-09-21T00:12:43.1452241919Z", std::nullopt},
      {"1677-09-21T00:12:43Z", std::nullopt},
      {"1677-09-21T01:12:43.145224191+01:00", std::nullopt},  // a local time inside
      {"1677-09-20T23:12:43.145224191-01:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
  // Both ends read back from their own texts.
  EXPECT_EQ(parse_rfc3339(rfc3339_utc_z(first)), first);
  EXPECT_EQ(parse_rfc3339(rfc3339_utc_offset(last)), last);
}

TEST(Time, LocalStampUsesTheLocalZone) {
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(local_stamp(at(1706745599)), "20240131-235959");
  }
  {
    ScopedTz tz("EET-2");  // two hours east of UTC
    EXPECT_EQ(local_stamp(at(1706745599)), "20240201-015959");
  }
}

TEST(Time, LocalMidnight) {
  {
    // Two hours east of UTC, at 01:30 local time: midnight is 22:00 UTC of
    // the day before.
    ScopedTz tz("EET-2");
    const auto m = local_midnight(*parse_rfc3339("2024-01-31T23:30:00Z"));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(rfc3339_utc_offset(*m), "2024-01-31T22:00:00+00:00");
  }
  {
    ScopedTz tz("UTC0");
    const auto m = local_midnight(*parse_rfc3339("2024-01-31T00:00:00Z"));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(rfc3339_utc_z(*m), "2024-01-31T00:00:00Z");
    const auto late = local_midnight(*parse_rfc3339("2024-01-31T23:59:59.9Z"));
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(*late, *m);
  }
  {
    // Three hours west of UTC; summer time starts on the second Sunday of
    // March at 00:00 (clocks jump to 01:00) and ends on the first Sunday of
    // November at 01:00 (clocks go back to 00:00).
    ScopedTz tz("AAA3BBB,M3.2.0/0,M11.1.0/1");
    const auto skipped = local_midnight(*parse_rfc3339("2024-03-10T14:00:00Z"));
    ASSERT_FALSE(skipped.ok());
    EXPECT_EQ(skipped.error().display(), "could not resolve local midnight");
    const auto twice = local_midnight(*parse_rfc3339("2024-11-03T15:00:00Z"));
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().display(), "could not resolve local midnight");
    const auto summer = local_midnight(*parse_rfc3339("2024-03-11T14:00:00Z"));
    ASSERT_TRUE(summer.ok());
    EXPECT_EQ(rfc3339_utc_z(*summer), "2024-03-11T02:00:00Z");
    const auto winter = local_midnight(*parse_rfc3339("2024-11-04T15:00:00Z"));
    ASSERT_TRUE(winter.ok());
    EXPECT_EQ(rfc3339_utc_z(*winter), "2024-11-04T03:00:00Z");
  }
}

}  // namespace
}  // namespace fw::time
