#pragma once
// The routes of the fake service's API (testing/fake_service.hpp), as one
// table of method, path, what the route needs and its handler. The readers
// the routes use (RFC 3339 times, Base64, the JSON bodies, the path and its
// parameters) are written apart from the agent's on purpose: the fake judges
// the agent's requests, so a fault in one of the agent's own readers must not
// be repeated by the fake and pass unseen.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
}  // namespace httplib

namespace fw::testing {

struct FakeServiceConfig;
struct RecordedRequest;

namespace fake_api {

/// An answer of the API: a status and a JSON body.
struct Answer {
  int status = 200;
  nlohmann::json body;
};

/// What the fake keeps between requests; used under the fake's lock.
struct Store {
  std::vector<nlohmann::json> time_entries;
  std::set<std::string> source_refs;  // of time_entries
  std::vector<nlohmann::json> screenshots;
  std::vector<nlohmann::json> app_usage;
  std::map<std::string, std::vector<nlohmann::json>> tasks;  // by project id
  nlohmann::json app_usage_settings;  // the "settings" of GET /app-usage/settings
  nlohmann::json screenshot_config;   // the answer of GET /screenshots/agent-config
};

/// Outside the API: what the fake has taken so far, for programs that run the
/// fake as a process of its own (GET with the bearer token). The answer holds
/// "timeEntries", "appUsage" and "screenshots" as they were taken, except
/// that each screenshot has its picture's decoded size ("jpegBytes") instead
/// of the picture.
inline constexpr std::string_view RECEIVED_PATH = "/fake/received";

/// Answers one request the way the service does: paths under "/api" only,
/// then the bearer token, then the x-workspace-id header (all but GET
/// /me/workspaces), then the route: 404 for a path no route has or a project
/// that does not exist, 405 for a method the path does not take, 415 or 400
/// for a body that is not a JSON object, then the route's own checks.
Answer answer(const FakeServiceConfig& config, Store& store, const RecordedRequest& request,
              const httplib::Request& raw);

/// Random lower-case hexadecimal digits and random version 4 UUIDs.
std::string random_hex(size_t digits);
std::string random_uuid();

/// A request body as JSON, or a discarded value when it is not JSON.
nlohmann::json parse_body_json(std::string_view body);

}  // namespace fake_api
}  // namespace fw::testing
