#pragma once
// A fake of the service's HTTP API for tests and for trying the agent by hand
// (the fake-service program). It listens on 127.0.0.1 on a port of its own
// choosing, records every request raw, and answers each route the agent sends
// the way the service does: it checks the bearer token and the x-workspace-id
// header, keeps the time entries, screenshots, app-usage items and tasks it
// was sent, and refuses what the service refuses (unknown or archived project,
// duplicate sourceRef or idempotency key, malformed body).
//
// Tests can script the answer of a route: a status and body, a delay, a hang
// (the request is read and never answered until the fake stops), or a dropped
// connection (the answer starts, then the connection closes mid-body).
//
// Paths are the full request paths as they travel ("/api/projects");
// FakeService::api("/projects") spells one. The API lives under "/api", so the
// agent's base URL is base_url().

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/fake_service_routes.hpp"
#include "util/result.hpp"
#include "util/thread_annotations.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace fw::testing {

/// One request as it arrived.
struct RecordedRequest {
  std::string method;
  /// The path of the request target, not decoded ("/api/projects/p%201/tasks").
  std::string path;
  /// The raw query after "?" (empty without one), not decoded.
  std::string query;
  /// Every header (names as sent; grouped by name, ASCII case-insensitively).
  /// The server library drops a header whose value is empty, so such a header
  /// is not among them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;
  /// The client's TCP port: requests of one connection share it.
  int client_port = 0;

  /// The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  /// Number of headers of that name.
  size_t header_count(std::string_view name) const;
  /// The body parsed as JSON (a discarded value when it is not JSON).
  nlohmann::json json() const;
};

/// A scripted answer.
struct Reply {
  enum class Kind { Answer, Hang, Drop, Stream };
  Kind kind = Kind::Answer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  /// Waited before answering (cut short when the fake stops).
  std::chrono::milliseconds delay{0};
  /// Drop: the Content-Length announced (the body sent is shorter).
  /// Stream: the number of bytes of body sent.
  size_t length = 0;
  bool chunked = false;

  /// An answer with a JSON body.
  static Reply json(int status, const nlohmann::json& body);
  /// An answer with a body of any content type (an empty one: an empty
  /// Content-Type header).
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  /// Reads the request and never answers until the fake stops.
  static Reply hang();
  /// Announces `announced` bytes, sends `sent` (a prefix of a JSON-looking
  /// text), then closes the connection.
  static Reply drop(size_t announced = 4096, size_t sent = 64);
  /// A 200 answer whose body is `bytes` bytes long, produced as it is sent;
  /// announced by Content-Length, or sent in chunks of unannounced length.
  static Reply stream(size_t bytes, bool chunked = false);
  /// Waits this long before answering.
  Reply&& after(std::chrono::milliseconds d) &&;
  /// Adds a header to the answer.
  Reply&& with_header(std::string name, std::string value) &&;
};

struct FakeProject {
  std::string id;
  std::string name;
  bool archived = false;
};

/// The fake's projects (FakeServiceConfig's): "Website" and "Internal",
/// active, and "Old client", archived.
inline const std::string PROJECT = "11111111-1111-4111-8111-111111111111";
inline const std::string INTERNAL_PROJECT = "22222222-2222-4222-8222-222222222222";
inline const std::string ARCHIVED_PROJECT = "33333333-3333-4333-8333-333333333333";

/// Who the fake is: the paired workspace and account, and the projects.
struct FakeServiceConfig {
  std::string workspace_id;  // a random UUID when empty
  std::string token;         // TOKEN_PREFIX and random hex when empty
  std::string workspace_name = "Fennowick Test Workspace";
  std::string organization_name = "Fennowick Test Organisation";
  std::string user_id;  // a random UUID when empty
  std::string user_email = "tester@example.test";
  std::string user_name = "Test User";
  std::vector<FakeProject> projects = {
      {PROJECT, "Website", false},
      {INTERNAL_PROJECT, "Internal", false},
      {ARCHIVED_PROJECT, "Old client", true},
  };
};

class FakeService {
 public:
  explicit FakeService(FakeServiceConfig config = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  /// Binds 127.0.0.1 (port 0: any free port) and starts serving.
  Status start(int port = 0);
  /// Wakes every hanging or delayed answer and stops serving. Idempotent.
  void stop();

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT/api": the agent's API base URL.
  std::string base_url() const;
  /// "http://127.0.0.1:PORT".
  std::string root_url() const;
  /// "/api" followed by the path.
  static std::string api(std::string_view path);
  const FakeServiceConfig& config() const { return config_; }
  /// The connection code that pairs the agent with this fake: a JSON object
  /// with apiBaseUrl, workspaceId and token.
  std::string connection_code() const;
  /// Revokes the token the agent holds, as the service does when a workspace
  /// admin disconnects an agent: every request with it is answered 401 from
  /// now on. Gives the token issued in its place, which connection_code()
  /// then carries. Not to be called while another thread reads config().
  std::string renew_token();

  /// The next request to (method, path) gets this answer; several queue up.
  void reply_once(std::string method, std::string path, Reply reply);
  /// Every request to (method, path) gets this answer (after the queued ones).
  void reply_always(std::string method, std::string path, Reply reply);
  /// Forgets every scripted answer.
  void clear_replies();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  size_t request_count() const;
  void clear_requests();
  /// Waits until at least n requests have arrived; false on time-out.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;

  /// What the fake has taken so far (as it answered them).
  std::vector<nlohmann::json> time_entries() const;
  std::vector<nlohmann::json> screenshots() const;
  std::vector<nlohmann::json> app_usage_items() const;
  std::vector<nlohmann::json> tasks(std::string_view project_id) const;
  void add_task(std::string_view project_id, nlohmann::json task);
  /// The "settings" object of GET /app-usage/settings.
  void set_app_usage_settings(nlohmann::json settings);
  /// The answer of GET /screenshots/agent-config.
  void set_screenshot_config(nlohmann::json config);
  /// Archives a project (the service then refuses time filed under it) or
  /// makes it active again; false when there is no such project. Not to be
  /// called while another thread reads config().
  bool set_project_archived(std::string_view project_id, bool archived);
  /// The answer a fresh fake gives: screenshots off (every 300 s when on).
  static nlohmann::json default_screenshot_config();

  /// Called after each answered request (method, path, status; 0 when it was
  /// not answered). Set before start().
  void on_request(std::function<void(const RecordedRequest&, int)> observer);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void play(const Reply& reply, httplib::Response& res);
  std::optional<Reply> scripted(const std::string& method, const std::string& path);
  /// Waits until the time passes or the fake stops; true when it stopped.
  bool wait_or_stop(std::optional<std::chrono::milliseconds> d) const;

  FakeServiceConfig config_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::function<void(const RecordedRequest&, int)> observer_;

  mutable Mutex mutex_;
  mutable std::condition_variable changed_;  // waited on with mutex_.native()
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<RecordedRequest> requests_ GUARDED_BY(mutex_);
  std::map<std::pair<std::string, std::string>, std::vector<Reply>> once_ GUARDED_BY(mutex_);
  std::map<std::pair<std::string, std::string>, Reply> always_ GUARDED_BY(mutex_);
  // What the routes (testing/fake_service_routes) keep between requests.
  fake_api::Store store_ GUARDED_BY(mutex_);
};

}  // namespace fw::testing
