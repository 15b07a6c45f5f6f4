#include "testing/fake_service.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>

#include "core/token_store.hpp"
#include "testing/loopback_server.hpp"
#include "util/text.hpp"

namespace fw::testing {
namespace {

using nlohmann::json;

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
    if (text::ascii_iequal(k, name)) return v;
  return std::nullopt;
}

size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return text::ascii_iequal(h.first, name);
  }));
}

json RecordedRequest::json() const { return fake_api::parse_body_json(body); }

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
  if (config_.workspace_id.empty()) config_.workspace_id = fake_api::random_uuid();
  if (config_.token.empty()) config_.token = std::string(TOKEN_PREFIX) + fake_api::random_hex(40);
  if (config_.user_id.empty()) config_.user_id = fake_api::random_uuid();
  MutexLock lock(mutex_);
  store_.app_usage_settings = {{"enabled", true},
                               {"collectDomains", false},
                               {"collectWindowTitles", true},
                               {"collectInputActivity", true}};
  store_.screenshot_config = default_screenshot_config();
  for (const auto& p : config_.projects) store_.tasks[p.id];
}

FakeService::~FakeService() { stop(); }

json FakeService::default_screenshot_config() {
  return {{"enabled", false},
          {"intervalSeconds", 300},
          {"jpegQuality", 70},
          {"captureAllMonitors", false},
          {"onlyWhileTimerRunning", true},
          {"blur", false},
          {"excludedApps", json::array()},
          {"notificationEnabled", true}};
}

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
  FW_TRY(port_, serve_on_loopback(s, port, thread_));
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
  MutexLock lock(mutex_);
  code["workspaceId"] = config_.workspace_id;
  code["token"] = config_.token;
  return code.dump();
}

std::string FakeService::renew_token() {
  MutexLock lock(mutex_);
  config_.token = std::string(TOKEN_PREFIX) + fake_api::random_hex(40);
  return config_.token;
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
  return store_.time_entries;
}
std::vector<json> FakeService::screenshots() const {
  MutexLock lock(mutex_);
  return store_.screenshots;
}
std::vector<json> FakeService::app_usage_items() const {
  MutexLock lock(mutex_);
  return store_.app_usage;
}
std::vector<json> FakeService::tasks(std::string_view project_id) const {
  MutexLock lock(mutex_);
  auto it = store_.tasks.find(std::string(project_id));
  return it == store_.tasks.end() ? std::vector<json>{} : it->second;
}
void FakeService::add_task(std::string_view project_id, json task) {
  MutexLock lock(mutex_);
  store_.tasks[std::string(project_id)].push_back(std::move(task));
}
void FakeService::set_app_usage_settings(json settings) {
  MutexLock lock(mutex_);
  store_.app_usage_settings = std::move(settings);
}
void FakeService::set_screenshot_config(json config) {
  MutexLock lock(mutex_);
  store_.screenshot_config = std::move(config);
}
bool FakeService::set_project_archived(std::string_view project_id, bool archived) {
  MutexLock lock(mutex_);
  for (FakeProject& p : config_.projects) {
    if (p.id != project_id) continue;
    p.archived = archived;
    return true;
  }
  return false;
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
    fake_api::Answer a;
    {
      MutexLock lock(mutex_);
      a = fake_api::answer(config_, store_, r, req);
    }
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
      // The HTTP library gives a body without a content type "text/plain";
      // an empty header is as close to none as it sends.
      if (reply.content_type.empty()) {
        res.set_header("Content-Type", "");
        res.body = reply.body;
      } else {
        res.set_content(reply.body, reply.content_type);
      }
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

}  // namespace fw::testing
