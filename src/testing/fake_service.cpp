#include "testing/fake_service.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <ctime>
#include <random>

#include "core/token_store.hpp"

namespace fw::testing {
namespace {

using nlohmann::json;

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

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A request body as JSON, or a discarded value when it is not JSON. The
// library stops reading at a NUL byte, so a body with one (which no JSON text
// has outside a string, and inside one only escaped) is refused here, as a
// real server's reader would refuse it.
json parse_body_json(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) return json(json::value_t::discarded);
  return json::parse(body, nullptr, false);
}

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

// Shuts down every socket of this process that was accepted on 127.0.0.1:port
// (its local port is the fake's and it has a peer). Client sockets of the same
// process connected to the fake have an ephemeral local port and stay.
void shut_accepted_connections(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port)
      continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

// ---- RecordedRequest, Reply -------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequal(k, name)) return v;
  return std::nullopt;
}

size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequal(h.first, name); }));
}

json RecordedRequest::json() const { return parse_body_json(body); }

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::hang() {
  Reply r;
  r.kind = Kind::Hang;
  return r;
}

Reply Reply::drop(size_t announced, size_t sent) {
  Reply r;
  r.kind = Kind::Drop;
  r.length = announced;
  r.body = "{\"items\":[\"" + std::string(sent > 11 ? sent - 11 : 0, 'x');
  r.body.resize(std::min(sent, announced > 0 ? announced - 1 : 0));
  return r;
}

Reply Reply::stream(size_t bytes, bool chunked) {
  Reply r;
  r.kind = Kind::Stream;
  r.length = bytes;
  r.chunked = chunked;
  r.content_type = "application/octet-stream";
  return r;
}

Reply&& Reply::after(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

Reply&& Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

// ---- FakeService ------------------------------------------------------------

FakeService::FakeService(FakeServiceConfig config)
    : config_(std::move(config)), server_(std::make_unique<httplib::Server>()) {
  if (config_.workspace_id.empty()) config_.workspace_id = random_uuid();
  if (config_.token.empty()) config_.token = std::string(TOKEN_PREFIX) + random_hex(40);
  if (config_.user_id.empty()) config_.user_id = random_uuid();
  MutexLock lock(mutex_);
  app_usage_settings_ = {{"enabled", true},
                         {"collectDomains", false},
                         {"collectWindowTitles", true},
                         {"collectInputActivity", true}};
  screenshot_config_ = {{"enabled", false},
                        {"intervalSeconds", 300},
                        {"jpegQuality", 70},
                        {"captureAllMonitors", false},
                        {"onlyWhileTimerRunning", true},
                        {"blur", false},
                        {"excludedApps", json::array()},
                        {"notificationEnabled", true}};
  for (const auto& p : config_.projects) tasks_[p.id];
}

FakeService::~FakeService() { stop(); }

Status FakeService::start(int port) {
  auto& s = *server_;
  // Enough workers for hanging answers and kept-alive connections side by side.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Keep connections open long and for many requests, so that whether a client
  // reuses a connection is the client's decision alone.
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(60);
  // Likewise whether an exchange ends for slowness is the client's decision:
  // with httplib's 5 s the fake itself cut a 32 MiB answer off when a loaded
  // machine left the client that long without reading. These lie beyond
  // every client time-out of the tests; stop() still ends such a wait at once.
  s.set_read_timeout(std::chrono::seconds(60));
  s.set_write_timeout(std::chrono::seconds(60));
  // Answers go out at once: with Nagle's algorithm a body written after its
  // head waits for the client's delayed acknowledgement (40 ms a request).
  s.set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  if (port == 0) {
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Error::msg("binding 127.0.0.1 on any port failed");
  } else {
    if (!s.bind_to_port("127.0.0.1", port))
      return Error::fmt("binding 127.0.0.1 port {} failed", port);
    port_ = port;
  }
  thread_ = std::thread([&s] { s.listen_after_bind(); });
  // stop() is a no-op until the server runs; wait for it so that a stop right
  // after start cannot be lost.
  for (int i = 0; i < 5000 && !s.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.is_running()) return Error::msg("the fake service did not start listening");
  return ok_status();
}

void FakeService::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  // The server's workers wait up to the keep-alive time-out on idle
  // connections before they notice the stop; a client that keeps its
  // connections (the process's shared client lives to the end) would hold the
  // stop that long. Ending those connections wakes them at once.
  if (port_ > 0) shut_accepted_connections(port_);
  if (thread_.joinable()) thread_.join();
}

std::string FakeService::base_url() const { return root_url() + "/api"; }
std::string FakeService::root_url() const { return fmt::format("http://127.0.0.1:{}", port_); }
std::string FakeService::api(std::string_view path) { return "/api" + std::string(path); }

std::string FakeService::connection_code() const {
  nlohmann::ordered_json code;
  code["apiBaseUrl"] = base_url();
  code["workspaceId"] = config_.workspace_id;
  code["token"] = config_.token;
  return code.dump();
}

void FakeService::reply_once(std::string method, std::string path, Reply reply) {
  MutexLock lock(mutex_);
  once_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeService::reply_always(std::string method, std::string path, Reply reply) {
  MutexLock lock(mutex_);
  always_[{std::move(method), std::move(path)}] = std::move(reply);
}

void FakeService::clear_replies() {
  MutexLock lock(mutex_);
  once_.clear();
  always_.clear();
}

std::vector<RecordedRequest> FakeService::requests() const {
  MutexLock lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view method,
                                                      std::string_view path) const {
  MutexLock lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

size_t FakeService::request_count() const {
  MutexLock lock(mutex_);
  return requests_.size();
}

void FakeService::clear_requests() {
  MutexLock lock(mutex_);
  requests_.clear();
}

bool FakeService::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const
    NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock lock(mutex_.native());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (requests_.size() < n)
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
      return requests_.size() >= n;
  return true;
}

bool FakeService::wait_or_stop(std::optional<std::chrono::milliseconds> d) const
    NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock lock(mutex_.native());
  if (!d) {
    while (!stopping_) changed_.wait(lock);
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + *d;
  while (!stopping_)
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return stopping_;
  return true;
}

std::vector<json> FakeService::time_entries() const {
  MutexLock lock(mutex_);
  return time_entries_;
}
std::vector<json> FakeService::screenshots() const {
  MutexLock lock(mutex_);
  return screenshots_;
}
std::vector<json> FakeService::app_usage_items() const {
  MutexLock lock(mutex_);
  return app_usage_;
}
std::vector<json> FakeService::tasks(std::string_view project_id) const {
  MutexLock lock(mutex_);
  auto it = tasks_.find(std::string(project_id));
  return it == tasks_.end() ? std::vector<json>{} : it->second;
}
void FakeService::add_task(std::string_view project_id, json task) {
  MutexLock lock(mutex_);
  tasks_[std::string(project_id)].push_back(std::move(task));
}
void FakeService::set_app_usage_settings(json settings) {
  MutexLock lock(mutex_);
  app_usage_settings_ = std::move(settings);
}
void FakeService::set_screenshot_config(json config) {
  MutexLock lock(mutex_);
  screenshot_config_ = std::move(config);
}
void FakeService::on_request(std::function<void(const RecordedRequest&, int)> observer) {
  observer_ = std::move(observer);
}

std::optional<Reply> FakeService::scripted(const std::string& method, const std::string& path) {
  MutexLock lock(mutex_);
  auto key = std::make_pair(method, path);
  if (auto it = once_.find(key); it != once_.end() && !it->second.empty()) {
    Reply r = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return r;
  }
  if (auto it = always_.find(key); it != always_.end()) return it->second;
  return std::nullopt;
}

void FakeService::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest r;
  r.method = req.method;
  size_t q = req.target.find('?');
  r.path = req.target.substr(0, q);
  r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) {
    // The server library files the peer's addresses among the headers.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  r.arrived = std::chrono::steady_clock::now();
  r.client_port = req.remote_port;
  {
    MutexLock lock(mutex_);
    requests_.push_back(r);
  }
  changed_.notify_all();

  int status = 0;
  if (auto reply = scripted(r.method, r.path)) {
    play(*reply, res);
    if (reply->kind == Reply::Kind::Answer || reply->kind == Reply::Kind::Stream)
      status = reply->status;
  } else {
    Answer a = route(r, req);
    res.status = a.status;
    res.set_content(a.body.dump(), "application/json");
    status = a.status;
  }
  if (observer_) observer_(r, status);
}

void FakeService::play(const Reply& reply, httplib::Response& res) {
  if (reply.delay.count() > 0 && wait_or_stop(reply.delay)) {
    res.status = 503;
    return;
  }
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  res.status = reply.status;
  switch (reply.kind) {
    case Reply::Kind::Answer:
      res.set_content(reply.body, reply.content_type);
      break;
    case Reply::Kind::Hang:
      wait_or_stop(std::nullopt);
      res.status = 503;
      break;
    case Reply::Kind::Drop: {
      std::string sent = reply.body;
      res.set_content_provider(reply.length, reply.content_type,
                               [sent](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(sent.data(), sent.size());
                                 return false;  // closes the connection mid-body
                               });
      break;
    }
    case Reply::Kind::Stream: {
      static const std::string chunk(64 * 1024, 'x');
      if (reply.chunked) {
        size_t total = reply.length;
        res.set_chunked_content_provider(reply.content_type,
                                         [total](size_t offset, httplib::DataSink& sink) {
                                           if (offset >= total) {
                                             sink.done();
                                             return true;
                                           }
                                           size_t n = std::min(total - offset, chunk.size());
                                           return sink.write(chunk.data(), n);
                                         });
      } else {
        res.set_content_provider(reply.length, reply.content_type,
                                 [](size_t, size_t remaining, httplib::DataSink& sink) {
                                   size_t n = std::min(remaining, chunk.size());
                                   return sink.write(chunk.data(), n);
                                 });
      }
      break;
    }
  }
}

FakeService::Answer FakeService::route(const RecordedRequest& req, const httplib::Request& raw) {
  MutexLock lock(mutex_);
  return route_locked(req, raw);
}

FakeService::Answer FakeService::route_locked(const RecordedRequest& req,
                                              const httplib::Request& raw) {
  const std::string& m = req.method;
  std::string path = raw.path;  // decoded
  if (path.rfind("/api/", 0) != 0) return {404, detail("not found")};
  path = path.substr(4);

  if (req.header("authorization") != "Bearer " + config_.token)
    return {401, detail("missing or invalid bearer token")};
  if (!(m == "GET" && path == "/me/workspaces")) {
    auto ws = req.header("x-workspace-id");
    if (!ws) return {400, detail("missing x-workspace-id header")};
    if (*ws != config_.workspace_id) return {403, detail("not a member of this workspace")};
  }

  auto find_project = [&](const std::string& id) -> const FakeProject* {
    for (const auto& p : config_.projects)
      if (p.id == id) return &p;
    return nullptr;
  };
  json body;
  auto parse_body = [&]() -> std::optional<Answer> {
    auto type = req.header("content-type").value_or("");
    if (type.rfind("application/json", 0) != 0)
      return Answer{415, detail("content-type must be application/json")};
    body = parse_body_json(req.body);
    if (!body.is_object()) return Answer{400, detail("body must be a JSON object")};
    return std::nullopt;
  };
  auto method_not_allowed = [] { return Answer{405, detail("method not allowed")}; };

  if (path == "/me/workspaces") {
    if (m != "GET") return method_not_allowed();
    return {200, json::array(
                     {{{"id", config_.workspace_id},
                       {"name", config_.workspace_name},
                       {"organization", {{"id", "org-1"}, {"name", config_.organization_name}}}}})};
  }
  if (path == "/me") {
    if (m != "GET") return method_not_allowed();
    return {
        200,
        {{"user",
          {{"id", config_.user_id}, {"email", config_.user_email}, {"name", config_.user_name}}},
         {"organization", {{"id", "org-1"}, {"name", config_.organization_name}}},
         {"workspace", {{"id", config_.workspace_id}, {"name", config_.workspace_name}}}}};
  }
  if (path == "/projects") {
    if (m != "GET") return method_not_allowed();
    json list = json::array();
    for (const auto& p : config_.projects)
      list.push_back({{"id", p.id}, {"name", p.name}, {"archived", p.archived}});
    return {200, list};
  }
  const std::string tasks_prefix = "/projects/", tasks_suffix = "/tasks";
  if (path.rfind(tasks_prefix, 0) == 0 &&
      path.size() >= tasks_prefix.size() + tasks_suffix.size() &&
      path.compare(path.size() - tasks_suffix.size(), tasks_suffix.size(), tasks_suffix) == 0) {
    std::string id =
        path.substr(tasks_prefix.size(), path.size() - tasks_prefix.size() - tasks_suffix.size());
    const FakeProject* project = find_project(id);
    if (!project) return {404, detail("project not found")};
    if (m == "GET") return {200, tasks_[id]};
    if (m != "POST") return method_not_allowed();
    if (auto bad = parse_body()) return *bad;
    if (project->archived) return {409, detail("project is archived")};
    if (!is_text(body, "name") || ascii_trim(body["name"].get<std::string>()).empty())
      return {422, detail("name is required")};
    static const char* statuses[] = {"todo", "in_progress", "done"};
    if (!is_text(body, "status") ||
        std::none_of(std::begin(statuses), std::end(statuses),
                     [&](const char* s) { return body["status"] == s; }))
      return {422, detail("unsupported status")};
    if (!is_text_or_null(body, "description")) return {422, detail("description must be text")};
    json task = {{"id", random_uuid()},      {"projectId", id},
                 {"name", body["name"]},     {"description", body.value("description", json())},
                 {"status", body["status"]}, {"updatedAt", now_rfc3339()}};
    tasks_[id].push_back(task);
    return {201, task};
  }
  if (path == "/time-entries") {
    if (m == "GET") {
      auto param = [&](const char* k) { return raw.has_param(k) ? raw.get_param_value(k) : ""; };
      auto from = parse_rfc3339(param("startDate")), to = parse_rfc3339(param("endDate"));
      if (!from || !to) return {422, detail("startDate and endDate must be RFC 3339 date-times")};
      size_t limit = 50;
      if (raw.has_param("limit")) limit = std::strtoul(param("limit").c_str(), nullptr, 10);
      json items = json::array();
      for (const auto& e : time_entries_) {
        if (items.size() >= limit) break;
        // Every entry was taken by the POST below, which checked its times.
        if (e.at("userId") != param("userId")) continue;
        int64_t start = *parse_rfc3339(e.at("startTime")), end = *parse_rfc3339(e.at("endTime"));
        if (start >= *to || end <= *from) continue;
        items.push_back(e);
      }
      return {200, {{"items", items}}};
    }
    if (m != "POST") return method_not_allowed();
    if (auto bad = parse_body()) return *bad;
    for (const char* key : {"description", "projectId", "source", "sourceRef"})
      if (!is_text(body, key)) return {422, detail(fmt::format("{} must be text", key))};
    for (const char* key : {"startTime", "endTime"})
      if (!is_time(body, key))
        return {422, detail(fmt::format("{} must be an RFC 3339 date-time", key))};
    if (!body.contains("billable") || !body["billable"].is_boolean())
      return {422, detail("billable must be a boolean")};
    if (!is_text_or_null(body, "taskId")) return {422, detail("taskId must be text or null")};
    std::string project_id = body["projectId"];
    const FakeProject* project = find_project(project_id);
    if (!project) return {404, detail("project not found")};
    if (project->archived) return {409, detail("project is archived")};
    if (body.contains("taskId") && body["taskId"].is_string()) {
      const auto& list = tasks_[project_id];
      if (std::none_of(list.begin(), list.end(),
                       [&](const json& t) { return t.value("id", "") == body["taskId"]; }))
        return {404, detail("task not found")};
    }
    int64_t start = *parse_rfc3339(body["startTime"]), end = *parse_rfc3339(body["endTime"]);
    if (end < start) return {422, detail("endTime lies before startTime")};
    if (!source_refs_.insert(body["sourceRef"].get<std::string>()).second)
      return {409, detail("a time entry with this sourceRef already exists")};
    json entry = body;
    entry["id"] = random_uuid();
    entry["userId"] = config_.user_id;
    entry["durationSeconds"] = end - start;
    time_entries_.push_back(entry);
    return {201, entry};
  }
  if (path == "/screenshots/upload") {
    if (m != "POST") return method_not_allowed();
    if (auto bad = parse_body()) return *bad;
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
    for (const auto& s : screenshots_)
      if (s["idempotencyKey"] == body["idempotencyKey"])
        return {409, detail("this screenshot was already uploaded")};
    json stored = body;
    stored["id"] = random_uuid();
    screenshots_.push_back(stored);
    return {201, {{"id", stored["id"]}, {"idempotencyKey", body["idempotencyKey"]}}};
  }
  if (path == "/screenshots/agent-config") {
    if (m != "GET") return method_not_allowed();
    return {200, screenshot_config_};
  }
  if (path == "/app-usage/settings") {
    if (m != "GET") return method_not_allowed();
    return {200, {{"settings", app_usage_settings_}}};
  }
  if (path == "/app-usage") {
    if (m != "POST") return method_not_allowed();
    if (auto bad = parse_body()) return *bad;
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
    for (const auto& it : items) {
      bool seen = std::any_of(app_usage_.begin(), app_usage_.end(), [&](const json& o) {
        return o["idempotencyKey"] == it["idempotencyKey"];
      });
      if (seen) {
        ++duplicates;
      } else {
        ++inserted;
        app_usage_.push_back(it);
      }
    }
    return {200, {{"received", items.size()}, {"inserted", inserted}, {"duplicates", duplicates}}};
  }
  return {404, detail("not found")};
}

}  // namespace fw::testing
