#include "util/time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <type_traits>
#include <vector>

#include "util/overflow.hpp"

namespace fw::time {
namespace {

using std::chrono::nanoseconds;

// The range arithmetic below counts in TimePoint's own unit.
static_assert(std::is_same_v<TimePoint::duration, nanoseconds>);

constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// Whole seconds (rounded down) and the nanoseconds within that second. The
// first second of the range starts before it, so the nanoseconds are taken
// from the remainder rather than from `secs` times a billion, which would not
// fit there.
std::pair<int64_t, int64_t> split(TimePoint t) {
  const int64_t since = t.time_since_epoch().count();
  int64_t nanos = since % NANOS_PER_SECOND;
  if (nanos < 0) nanos += NANOS_PER_SECOND;
  return {floor_div(since, NANOS_PER_SECOND), nanos};
}

// The instant `nanos` (0 to 999999999) after the start of Unix second `secs`,
// or nothing when TimePoint cannot hold it. The first and the last second of
// its range are held only in part, so the sum is checked, not the second.
std::optional<TimePoint> from_seconds_and_nanos(int64_t secs, int64_t nanos) {
  // Before 1970 the sum is formed from the next second down: the start of the
  // range's first second lies below the range while instants within it do not.
  const int64_t carry = secs < 0 && nanos > 0 ? 1 : 0;
  const auto whole = checked_mul(secs + carry, NANOS_PER_SECOND);
  if (!whole) return std::nullopt;
  const auto total = checked_add(*whole, nanos - carry * NANOS_PER_SECOND);
  if (!total) return std::nullopt;
  return TimePoint(nanoseconds(*total));
}

std::string format_utc(TimePoint t, std::string_view zone) {
  const auto [secs, nanos] = split(t);
  const int64_t days = floor_div(secs, SECONDS_PER_DAY);
  const int64_t sod = secs - days * SECONDS_PER_DAY;
  const Civil c = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                sod / 3600, sod / 60 % 60, sod % 60);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += zone;
  return out;
}

// Reads exactly n ASCII digits at text[pos]; advances pos.
std::optional<int> digits(std::string_view text, size_t& pos, size_t n) {
  if (text.size() - pos < n) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char ch = text[pos + i];
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view text, size_t& pos, char want) {
  if (pos >= text.size() || text[pos] != want) return false;
  ++pos;
  return true;
}

// The local broken-down time of whole Unix seconds.
std::optional<std::tm> local_tm(int64_t secs) {
  const time_t tt = static_cast<time_t>(secs);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  return tm;
}

}  // namespace

TimePoint now() { return std::chrono::system_clock::now(); }

int64_t unix_seconds(TimePoint t) { return split(t).first; }

int64_t unix_seconds_now() {
  const int64_t s = unix_seconds(now());
  return s < 0 ? 0 : s;
}

std::optional<TimePoint> from_unix_seconds(int64_t secs) { return from_seconds_and_nanos(secs, 0); }

std::string rfc3339_utc_z(TimePoint t) { return format_utc(t, "Z"); }

std::string rfc3339_utc_offset(TimePoint t) { return format_utc(t, "+00:00"); }

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || pos >= text.size()) return std::nullopt;
  if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
  ++pos;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month)) ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  if (pos >= text.size()) return std::nullopt;
  int64_t offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    const auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const int64_t local_second = *hour * 3600 + *minute * 60 + *second;
  // A leap second is inserted after 23:59:59 UTC only; in a text with an
  // offset it shows at the local time that 23:59:60 UTC is there.
  if (*second == 60) {
    const int64_t utc_before = local_second - 1 - offset;  // the second it follows
    if (utc_before - floor_div(utc_before, SECONDS_PER_DAY) * SECONDS_PER_DAY !=
        SECONDS_PER_DAY - 1) {
      return std::nullopt;
    }
  }
  const int64_t secs =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
          SECONDS_PER_DAY +
      local_second - offset;
  return from_seconds_and_nanos(secs, nanos);
}

std::string local_stamp(TimePoint t) {
  tzset();
  const auto tm = local_tm(unix_seconds(t));
  if (!tm) return "00000000-000000";
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &*tm);
  return std::string(buf, n);
}

Result<TimePoint> local_midnight(TimePoint t) {
  tzset();
  const auto fail = [] { return Error::msg("could not resolve local midnight"); };
  const auto today = local_tm(unix_seconds(t));
  if (!today) return fail();
  const int64_t year = int64_t{today->tm_year} + 1900;
  const unsigned month = static_cast<unsigned>(today->tm_mon + 1);
  const unsigned day = static_cast<unsigned>(today->tm_mday);
  // Midnight of that date read as if it were UTC; the real instant is this
  // minus the offset from UTC that is in force at that instant.
  const int64_t naive = days_from_civil(year, month, day) * SECONDS_PER_DAY;

  // Every offset in force within a day and a bit of it is a candidate; an
  // offset period shorter than the sampling step would be missed, and no
  // zone has one.
  std::vector<long> offsets;
  for (int64_t step = -26 * 4; step <= 26 * 4; ++step) {
    const auto tm = local_tm(naive + step * 900);
    if (!tm) continue;
    bool seen = false;
    for (long o : offsets) seen = seen || o == tm->tm_gmtoff;
    if (!seen) offsets.push_back(tm->tm_gmtoff);
  }
  std::vector<int64_t> found;
  for (long o : offsets) {
    const int64_t candidate = naive - o;
    const auto tm = local_tm(candidate);
    if (!tm || tm->tm_gmtoff != o) continue;
    if (int64_t{tm->tm_year} + 1900 != year || static_cast<unsigned>(tm->tm_mon + 1) != month ||
        static_cast<unsigned>(tm->tm_mday) != day || tm->tm_hour != 0 || tm->tm_min != 0 ||
        tm->tm_sec != 0) {
      continue;
    }
    bool seen = false;
    for (int64_t f : found) seen = seen || f == candidate;
    if (!seen) found.push_back(candidate);
  }
  if (found.size() != 1) return fail();
  const auto instant = from_unix_seconds(found.front());
  if (!instant) return fail();
  return *instant;
}

}  // namespace fw::time
