#include "server/tracked_today.hpp"

#include <optional>

#include "server/answer_fields.hpp"
#include "util/overflow.hpp"

namespace fw::server {
namespace {

constexpr std::string_view ME_PATH = "/me";
constexpr std::string_view TIME_ENTRIES_PATH = "/time-entries";

// A JSON text that reads as RFC 3339.
std::optional<time::TimePoint> time_at(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return time::parse_rfc3339(v->get_ref<const std::string&>());
}

// Whole seconds from start to end rounded down (toward the past: -0.5 s gives
// -1), computed from whole seconds and fractions apart: the nanosecond
// difference of two far-apart instants does not fit 64 bits.
int64_t floor_seconds_between(time::TimePoint start, time::TimePoint end) {
  const auto start_s = std::chrono::floor<std::chrono::seconds>(start);
  const auto end_s = std::chrono::floor<std::chrono::seconds>(end);
  const int64_t seconds = (end_s - start_s).count();
  const auto fraction = (end - end_s) - (start - start_s);
  // A negative fraction takes a second off a positive difference; a negative
  // or zero difference counts nothing anyway.
  return fraction.count() < 0 ? seconds - 1 : seconds;
}

int64_t entry_seconds(const json::Value& entry, time::TimePoint now) {
  if (const json::Value* d = member(entry, "durationSeconds")) {
    auto duration = json::read<int64_t>(*d);
    if (duration.ok()) return *duration > 0 ? *duration : 0;
  }
  auto start = time_at(member(entry, "startTime"));
  if (!start) return 0;
  const time::TimePoint end = time_at(member(entry, "endTime")).value_or(now);
  const int64_t seconds = floor_seconds_between(*start, end);
  return seconds > 0 ? seconds : 0;
}

http::Request timed_get(const ApiContext& context, const std::string& path_and_query) {
  http::Request request =
      json_get(context.api_base_url, path_and_query, context.token, context.workspace_id);
  request.timeout = http::PER_REQUEST_TIMEOUT;
  return request;
}

}  // namespace

std::string time_entries_query(time::TimePoint start, time::TimePoint end,
                               std::string_view user_id) {
  return http::form_query({{"startDate", time::rfc3339_utc_offset(start)},
                           {"endDate", time::rfc3339_utc_offset(end)},
                           {"userId", user_id},
                           {"limit", TIME_ENTRIES_LIMIT}});
}

uint64_t sum_tracked_seconds(const json::Value& answer, time::TimePoint now) {
  const json::Value* items = member(answer, "items");
  if (!items || !items->is_array()) return 0;
  int64_t sum = 0;
  for (const auto& entry : *items) {
    if (!entry.is_object()) continue;
    const int64_t seconds = entry_seconds(entry, now);
    sum = saturating_add(sum, seconds);
  }
  return static_cast<uint64_t>(sum);
}

Result<uint64_t> fetch_today_tracked_seconds(const http::Client& client, const ApiContext& context,
                                             const Clock& clock) {
  FW_TRY(json::Value me,
         send_get_json(client, timed_get(context, std::string(ME_PATH)), ME_PATH, RECORD_ANSWER));
  const json::Value* user_id = member_at(me, {"user", "id"});
  if (!user_id || !user_id->is_string()) return Error::msg("GET /me returned no user id");

  const time::TimePoint now = clock.now();
  FW_TRY(time::TimePoint midnight, time::local_midnight(now));
  const std::string query =
      time_entries_query(midnight, now, user_id->get_ref<const std::string&>());
  FW_TRY(json::Value entries,
         send_get_json(client, timed_get(context, fmt::format("{}?{}", TIME_ENTRIES_PATH, query)),
                       TIME_ENTRIES_PATH, TIME_ENTRIES_ANSWER));
  return sum_tracked_seconds(entries, now);
}

}  // namespace fw::server
