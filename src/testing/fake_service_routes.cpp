#include "testing/fake_service_routes.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>

#include "testing/fake_service.hpp"

namespace fw::testing::fake_api {
namespace {

using nlohmann::json;

// Whole Unix seconds of an RFC 3339 date-time ("2024-05-01T08:00:00.5+02:00").
std::optional<int64_t> parse_rfc3339(const std::string& s) {
  int y, mo, d, h, mi, sec;
  char t;
  int used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &t, &h, &mi, &sec, &used) !=
          7 ||
      used != 19 || (t != 'T' && t != 't'))
    return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (digits == 0) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  return static_cast<int64_t>(timegm(&tm)) - offset;
}

std::string now_rfc3339() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Decoded size of standard padded Base64, or nullopt when it is not that.
std::optional<size_t> base64_size(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alpha = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    if (c == '=') {
      if (i + 2 < s.size()) return std::nullopt;
      ++pad;
    } else if (!alpha || pad > 0) {
      return std::nullopt;
    }
  }
  return s.size() / 4 * 3 - pad;
}

bool is_text(const json& o, const char* key) { return o.contains(key) && o[key].is_string(); }
bool is_text_or_null(const json& o, const char* key) {
  return !o.contains(key) || o[key].is_null() || o[key].is_string();
}
bool is_time(const json& o, const char* key) {
  return is_text(o, key) && parse_rfc3339(o[key].get<std::string>()).has_value();
}

json detail(std::string text) { return json{{"detail", std::move(text)}}; }

std::string ascii_trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// ---- the routes -------------------------------------------------------------

// One request on its way through a route.
struct Exchange {
  const FakeServiceConfig& config;
  Store& store;
  const RecordedRequest& request;
  const httplib::Request& raw;
  // Routes under /projects/{project}: the project, which exists.
  std::string project_id;
  const FakeProject* project = nullptr;
  // Routes that take a body: the body, a JSON object.
  json body;
};

const FakeProject* find_project(const FakeServiceConfig& config, const std::string& id) {
  for (const auto& p : config.projects)
    if (p.id == id) return &p;
  return nullptr;
}

Answer get_workspaces(Exchange& x) {
  const FakeServiceConfig& c = x.config;
  return {200, json::array({{{"id", c.workspace_id},
                             {"name", c.workspace_name},
                             {"organization", {{"id", "org-1"}, {"name", c.organization_name}}}}})};
}

Answer get_me(Exchange& x) {
  const FakeServiceConfig& c = x.config;
  return {200,
          {{"user", {{"id", c.user_id}, {"email", c.user_email}, {"name", c.user_name}}},
           {"organization", {{"id", "org-1"}, {"name", c.organization_name}}},
           {"workspace", {{"id", c.workspace_id}, {"name", c.workspace_name}}}}};
}

Answer get_projects(Exchange& x) {
  json list = json::array();
  for (const auto& p : x.config.projects)
    list.push_back({{"id", p.id}, {"name", p.name}, {"archived", p.archived}});
  return {200, list};
}

Answer get_tasks(Exchange& x) { return {200, x.store.tasks[x.project_id]}; }

Answer post_task(Exchange& x) {
  const json& body = x.body;
  if (x.project->archived) return {409, detail("project is archived")};
  if (!is_text(body, "name") || ascii_trim(body["name"].get<std::string>()).empty())
    return {422, detail("name is required")};
  static const char* statuses[] = {"todo", "in_progress", "done"};
  if (!is_text(body, "status") || std::none_of(std::begin(statuses), std::end(statuses),
                                               [&](const char* s) { return body["status"] == s; }))
    return {422, detail("unsupported status")};
  if (!is_text_or_null(body, "description")) return {422, detail("description must be text")};
  json task = {{"id", random_uuid()},      {"projectId", x.project_id},
               {"name", body["name"]},     {"description", body.value("description", json())},
               {"status", body["status"]}, {"updatedAt", now_rfc3339()}};
  x.store.tasks[x.project_id].push_back(task);
  return {201, task};
}

Answer get_time_entries(Exchange& x) {
  const httplib::Request& raw = x.raw;
  auto param = [&](const char* k) { return raw.has_param(k) ? raw.get_param_value(k) : ""; };
  auto from = parse_rfc3339(param("startDate")), to = parse_rfc3339(param("endDate"));
  if (!from || !to) return {422, detail("startDate and endDate must be RFC 3339 date-times")};
  size_t limit = 50;
  if (raw.has_param("limit")) limit = std::strtoul(param("limit").c_str(), nullptr, 10);
  json items = json::array();
  for (const auto& e : x.store.time_entries) {
    if (items.size() >= limit) break;
    // Every entry was taken by the POST below, which checked its times.
    if (e.at("userId") != param("userId")) continue;
    int64_t start = *parse_rfc3339(e.at("startTime")), end = *parse_rfc3339(e.at("endTime"));
    if (start >= *to || end <= *from) continue;
    items.push_back(e);
  }
  return {200, {{"items", items}}};
}

Answer post_time_entry(Exchange& x) {
  const json& body = x.body;
  for (const char* key : {"description", "projectId", "source", "sourceRef"})
    if (!is_text(body, key)) return {422, detail(fmt::format("{} must be text", key))};
  for (const char* key : {"startTime", "endTime"})
    if (!is_time(body, key))
      return {422, detail(fmt::format("{} must be an RFC 3339 date-time", key))};
  if (!body.contains("billable") || !body["billable"].is_boolean())
    return {422, detail("billable must be a boolean")};
  if (!is_text_or_null(body, "taskId")) return {422, detail("taskId must be text or null")};
  std::string project_id = body["projectId"];
  const FakeProject* project = find_project(x.config, project_id);
  if (!project) return {404, detail("project not found")};
  if (project->archived) return {409, detail("project is archived")};
  if (body.contains("taskId") && body["taskId"].is_string()) {
    const auto& list = x.store.tasks[project_id];
    if (std::none_of(list.begin(), list.end(),
                     [&](const json& t) { return t.value("id", "") == body["taskId"]; }))
      return {404, detail("task not found")};
  }
  int64_t start = *parse_rfc3339(body["startTime"]), end = *parse_rfc3339(body["endTime"]);
  if (end < start) return {422, detail("endTime lies before startTime")};
  if (!x.store.source_refs.insert(body["sourceRef"].get<std::string>()).second)
    return {409, detail("a time entry with this sourceRef already exists")};
  json entry = body;
  entry["id"] = random_uuid();
  entry["userId"] = x.config.user_id;
  entry["durationSeconds"] = end - start;
  x.store.time_entries.push_back(entry);
  return {201, entry};
}

Answer post_screenshot(Exchange& x) {
  const json& body = x.body;
  if (!is_text(body, "idempotencyKey")) return {422, detail("idempotencyKey must be text")};
  if (!is_time(body, "capturedAt"))
    return {422, detail("capturedAt must be an RFC 3339 date-time")};
  for (const char* key : {"monitorIndex", "widthPx", "heightPx"})
    if (!body.contains(key) || !body[key].is_number_integer())
      return {422, detail(fmt::format("{} must be an integer", key))};
  if (body.value("fileFormat", "") != "jpeg") return {422, detail("fileFormat must be jpeg")};
  if (!body.contains("blurred") || !body["blurred"].is_boolean())
    return {422, detail("blurred must be a boolean")};
  if (!is_text(body, "dataBase64") || !base64_size(body["dataBase64"]))
    return {422, detail("dataBase64 must be standard Base64")};
  for (const auto& s : x.store.screenshots)
    if (s["idempotencyKey"] == body["idempotencyKey"])
      return {409, detail("this screenshot was already uploaded")};
  json stored = body;
  stored["id"] = random_uuid();
  x.store.screenshots.push_back(stored);
  return {201, {{"id", stored["id"]}, {"idempotencyKey", body["idempotencyKey"]}}};
}

Answer get_screenshot_config(Exchange& x) { return {200, x.store.screenshot_config}; }

Answer get_app_usage_settings(Exchange& x) {
  return {200, {{"settings", x.store.app_usage_settings}}};
}

Answer post_app_usage(Exchange& x) {
  const json& body = x.body;
  if (!body.contains("items") || !body["items"].is_array())
    return {422, detail("items must be an array")};
  const json& items = body["items"];
  for (size_t i = 0; i < items.size(); ++i) {
    const json& it = items[i];
    if (!it.is_object() || !is_text(it, "idempotencyKey") || !is_time(it, "startedAt") ||
        !is_time(it, "endedAt") || !is_text(it, "appName"))
      return {422, detail(fmt::format("item {} is malformed", i))};
  }
  uint32_t inserted = 0, duplicates = 0;
  auto& kept = x.store.app_usage;
  for (const auto& it : items) {
    bool seen = std::any_of(kept.begin(), kept.end(), [&](const json& o) {
      return o["idempotencyKey"] == it["idempotencyKey"];
    });
    if (seen) {
      ++duplicates;
    } else {
      ++inserted;
      kept.push_back(it);
    }
  }
  return {200, {{"received", items.size()}, {"inserted", inserted}, {"duplicates", duplicates}}};
}

struct Route {
  std::string_view method;
  // Below "/api"; "{project}" stands for one project id (which may hold "/").
  std::string_view path;
  // Asked with the x-workspace-id header, as every route but one is.
  bool needs_workspace;
  // Takes a body, which must be a JSON object sent as application/json.
  bool takes_body;
  Answer (*handler)(Exchange&);
};

constexpr Route ROUTES[] = {
    {"GET", "/me/workspaces", false, false, get_workspaces},
    {"GET", "/me", true, false, get_me},
    {"GET", "/projects", true, false, get_projects},
    {"GET", "/projects/{project}/tasks", true, false, get_tasks},
    {"POST", "/projects/{project}/tasks", true, true, post_task},
    {"GET", "/time-entries", true, false, get_time_entries},
    {"POST", "/time-entries", true, true, post_time_entry},
    {"POST", "/screenshots/upload", true, true, post_screenshot},
    {"GET", "/screenshots/agent-config", true, false, get_screenshot_config},
    {"GET", "/app-usage/settings", true, false, get_app_usage_settings},
    {"POST", "/app-usage", true, true, post_app_usage},
};

constexpr std::string_view PROJECT_PARAM = "{project}";

// Whether the path is the route's; for a route with a project, also the id.
bool path_matches(std::string_view pattern, std::string_view path, std::string* project_id) {
  size_t at = pattern.find(PROJECT_PARAM);
  if (at == std::string_view::npos) return pattern == path;
  std::string_view before = pattern.substr(0, at),
                   after = pattern.substr(at + PROJECT_PARAM.size());
  if (path.size() < before.size() + after.size() || path.substr(0, before.size()) != before ||
      path.substr(path.size() - after.size()) != after)
    return false;
  *project_id = std::string(path.substr(before.size(), path.size() - before.size() - after.size()));
  return true;
}

// What the fake has taken, for a program that runs it as a separate process:
// the screenshots without their pictures (their decoded size instead).
Answer received(const Store& store) {
  json shots = json::array();
  for (json s : store.screenshots) {
    s["jpegBytes"] = base64_size(s.value("dataBase64", "")).value_or(0);
    s.erase("dataBase64");
    shots.push_back(std::move(s));
  }
  return {
      200,
      {{"timeEntries", store.time_entries}, {"appUsage", store.app_usage}, {"screenshots", shots}}};
}

}  // namespace

Answer answer(const FakeServiceConfig& config, Store& store, const RecordedRequest& request,
              const httplib::Request& raw) {
  std::string path = raw.path;  // decoded
  if (path == RECEIVED_PATH) {
    if (request.header("authorization") != "Bearer " + config.token)
      return {401, detail("missing or invalid bearer token")};
    if (request.method != "GET") return {405, detail("method not allowed")};
    return received(store);
  }
  if (path.rfind("/api/", 0) != 0) return {404, detail("not found")};
  path = path.substr(4);

  Exchange x{config, store, request, raw, {}, nullptr, {}};
  bool path_known = false, has_project = false;
  const Route* route = nullptr;
  for (const Route& r : ROUTES) {
    std::string id;
    if (!path_matches(r.path, path, &id)) continue;
    path_known = true;
    has_project = r.path.find(PROJECT_PARAM) != std::string_view::npos;
    x.project_id = std::move(id);
    if (r.method == request.method) {
      route = &r;
      break;
    }
  }

  if (request.header("authorization") != "Bearer " + config.token)
    return {401, detail("missing or invalid bearer token")};
  if (!route || route->needs_workspace) {
    auto ws = request.header("x-workspace-id");
    if (!ws) return {400, detail("missing x-workspace-id header")};
    if (*ws != config.workspace_id) return {403, detail("not a member of this workspace")};
  }
  if (!path_known) return {404, detail("not found")};
  if (has_project) {
    x.project = find_project(config, x.project_id);
    if (!x.project) return {404, detail("project not found")};
  }
  if (!route) return {405, detail("method not allowed")};
  if (route->takes_body) {
    auto type = request.header("content-type").value_or("");
    if (type.rfind("application/json", 0) != 0)
      return {415, detail("content-type must be application/json")};
    x.body = parse_body_json(request.body);
    if (!x.body.is_object()) return {400, detail("body must be a JSON object")};
  }
  return route->handler(x);
}

std::string random_hex(size_t digits) {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(m);
  std::string out;
  while (out.size() < digits) out += fmt::format("{:016x}", rng());
  out.resize(digits);
  return out;
}

std::string random_uuid() {
  std::string h = random_hex(32);
  h[12] = '4';
  h[16] = "89ab"[h[16] % 4];
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20));
}

// The library stops reading at a NUL byte, so a body with one (which no JSON
// text has outside a string, and inside one only escaped) is refused here, as
// a real server's reader would refuse it.
json parse_body_json(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) return json(json::value_t::discarded);
  return json::parse(body, nullptr, false);
}

}  // namespace fw::testing::fake_api
