#pragma once
// How much time the user has tracked today according to the service: who the
// user is (GET /me), their time entries from local midnight until now (GET
// /time-entries), and the sum of the entries' durations, a running entry
// counted up to now.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/service_requests.hpp"
#include "util/clock.hpp"
#include "util/http.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace fw::server {

/// Entries beyond this many are not asked for (there is no paging).
inline constexpr std::string_view TIME_ENTRIES_LIMIT = "200";

/// The form-encoded query of GET /time-entries: startDate, endDate (both
/// RFC 3339 in UTC with "+00:00"), userId and limit, in that order.
std::string time_entries_query(time::TimePoint start, time::TimePoint end,
                               std::string_view user_id);

/// The whole seconds of an answer's "items", never negative. An entry counts
/// its "durationSeconds" when that is a JSON integer that fits 64 bits (0 when
/// it is not positive); otherwise, when "startTime" is an RFC 3339 text, the
/// whole seconds from it to "endTime" (or to `now` when that is no RFC 3339
/// text), 0 when not positive; else nothing. An answer that is no object, has
/// no "items" array, or elements that are no objects add nothing. The sum
/// stops at the largest signed 64-bit number rather than overflow.
uint64_t sum_tracked_seconds(const json::Value& answer, time::TimePoint now);

/// GET /me, then GET /time-entries?{query from local midnight to now}, each
/// with its own time-out of http::PER_REQUEST_TIMEOUT and the bearer token,
/// x-workspace-id and "accept: application/json", and the sum of the entries.
/// "Now" is read once from the clock and serves as the date whose midnight
/// starts the query, its end, and the end of running entries. Errors, with
/// the path alone (never the query): "network error on GET {path}: {why}",
/// "HTTP {status text} on GET {path}" for a status outside 200 to 299,
/// "unreadable response from GET {path}: {why}", "GET /me returned no user
/// id", "could not resolve local midnight".
Result<uint64_t> fetch_today_tracked_seconds(const http::Client& client, const ApiContext& context,
                                             const Clock& clock);

}  // namespace fw::server
