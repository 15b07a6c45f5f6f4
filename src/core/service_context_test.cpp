#include "core/service_context.hpp"

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "testing/agent_home.hpp"
#include "testing/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_credentials.hpp"

namespace fw {
namespace {

using platform::TOKEN_SERVICE;
using platform::TOKEN_USER;
using testing::FakeService;
using testing::MemoryCredentialStore;
using testing::Reply;

class ServiceContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start().ok());
    pair(fake.base_url());
  }
  void pair(const std::string& base, std::optional<std::string> workspace = std::nullopt) {
    AgentSettings s;
    s.api_base_url = base;
    s.workspace_id = workspace ? *workspace : fake.config().workspace_id;
    ASSERT_TRUE(save_settings(s).ok());
    store.set_secret(TOKEN_SERVICE, TOKEN_USER, fake.config().token);
  }
  std::string get_error(std::string_view path = "/projects") {
    auto r = api_get_json(store, path, server::LIST_ANSWER);
    EXPECT_FALSE(r.ok()) << path;
    return r.ok() ? "" : r.error().display();
  }

  testing::AgentHome home;
  MemoryCredentialStore store;
  FakeService fake;
};

TEST_F(ServiceContextTest, ContextComesFromSettingsAndStore) {
  auto ctx = load_api_context(store);
  ASSERT_TRUE(ctx.ok()) << ctx.error().display();
  EXPECT_EQ(ctx->api_base_url, fake.base_url());
  EXPECT_EQ(ctx->workspace_id, fake.config().workspace_id);
  EXPECT_EQ(ctx->token, fake.config().token);

  // An empty workspace id is not refused here; an empty token neither.
  pair(fake.base_url(), "");
  store.set_secret(TOKEN_SERVICE, TOKEN_USER, "");
  ASSERT_TRUE(load_api_context(store).ok());
}

TEST_F(ServiceContextTest, ContextFailures) {
  AgentSettings unpaired;
  ASSERT_TRUE(save_settings(unpaired).ok());
  MemoryCredentialStore empty;
  int before = empty.operations();
  EXPECT_EQ(load_api_context(empty).error().display(),
            "agent not paired (no workspace_id in settings)");
  EXPECT_EQ(empty.operations(), before);  // the store is not asked

  pair(fake.base_url());
  EXPECT_EQ(load_api_context(empty).error().display(), "agent not paired (no bearer in keyring)");
  empty.fail_reads("the keyring is locked");
  EXPECT_EQ(load_api_context(empty).error().display(), "the keyring is locked");
  empty.fail_reads(std::nullopt);
  // The page's loads and timers ask for the context on their own: a locked
  // store fails them without an unlock prompt.
  empty.set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, "fnwagent:t");
  empty.set_locked(true);
  EXPECT_EQ(load_api_context(empty).error().display(), "the keyring is locked");
  EXPECT_EQ(empty.unlock_requests(), 0);
  empty.set_locked(false);
  empty.fail_entries("no bus");
  EXPECT_EQ(load_api_context(empty).error().display(), "opening keyring entry");

  testing::write_file(home.settings_file(), "[");
  EXPECT_EQ(load_api_context(store).error().display(), "parsing " + home.settings_file().string());
  EXPECT_EQ(get_error(), "parsing " + home.settings_file().string());
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ServiceContextTest, GetSendsTheIdentifyingHeadersToTheJoinedUrl) {
  pair(fake.base_url() + "///");
  auto r = api_get_json(store, "/projects", server::LIST_ANSWER);
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_TRUE(r->is_array());
  EXPECT_EQ(r->size(), 3u);
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/api/projects");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + fake.config().token);
  EXPECT_EQ(sent[0].header("x-workspace-id"), fake.config().workspace_id);
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header_count("authorization"), 1u);
  EXPECT_FALSE(sent[0].header("expect").has_value());
  EXPECT_TRUE(sent[0].body.empty());
}

TEST_F(ServiceContextTest, AnswersAndTheirTexts) {
  const std::string path = FakeService::api("/projects");
  struct Case {
    Reply reply;
    std::optional<nlohmann::json> value;  // nullopt: an error is expected
    std::string error;
  };
  Case cases[] = {
      {Reply::json(299, {1, 2}), nlohmann::json{1, 2}, ""},
      {Reply::text(200, "null", "application/json"), nlohmann::json(nullptr), ""},
      {Reply::text(200, "\"x\"", "application/json"), nlohmann::json("x"), ""},
      {Reply::json(404, {{"detail", "gone"}}), std::nullopt, "HTTP 404 Not Found on GET /projects"},
      {Reply::json(300, {}), std::nullopt, "HTTP 300 Multiple Choices on GET /projects"},
      {Reply::text(302, ""), std::nullopt, "HTTP 302 Found on GET /projects"},
      {Reply::json(503, {}), std::nullopt, "HTTP 503 Service Unavailable on GET /projects"},
      {Reply::json(600, {}), std::nullopt, "HTTP 600 <unknown status code> on GET /projects"},
  };
  for (auto& c : cases) {
    fake.reply_once("GET", path, c.reply);
    auto r = api_get_json(store, "/projects", server::LIST_ANSWER);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.reply.status << ": " << r.error().display();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.ok()) << c.reply.status;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }

  // Bodies that are not JSON.
  const std::string unreadable = "unreadable response from GET /projects: ";
  for (const char* body : {"", "<html>", "{\"a\":", "{\"a\":1,\"a\":2}", "[1] 2", "\"\xFF\""}) {
    fake.reply_once("GET", path, Reply::text(200, body, "application/json"));
    std::string e = get_error();
    EXPECT_EQ(e.substr(0, unreadable.size()), unreadable) << body << " -> " << e;
  }
  // A reset mid-body is a failure of the transfer.
  const std::string network = "network error on GET /projects: ";
  fake.reply_once("GET", path, Reply::drop(4096, 100));
  EXPECT_EQ(get_error().substr(0, network.size()), network);
}

TEST_F(ServiceContextTest, APageThatIsNotTheServicesAnswerIsNeverData) {
  // A captive portal's or a proxy's login page says 200 OK; what it says is
  // no list of projects, whatever its body holds.
  const std::string path = FakeService::api("/projects");
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::text(200, "<html><body>Please log in to the Wi-Fi</body></html>", "text/html"),
       "unreadable response from GET /projects: not an answer of the service (content type "
       "text/html)"},
      {Reply::text(200, "[]", "text/html; charset=utf-8"),
       "unreadable response from GET /projects: not an answer of the service (content type "
       "text/html; charset=utf-8)"},
      {Reply::text(200, "[]", "text/plain"),
       "unreadable response from GET /projects: not an answer of the service (content type "
       "text/plain)"},
      {Reply::text(200, "[]", ""),
       "unreadable response from GET /projects: not an answer of the service (no content type)"},
  };
  for (const auto& c : cases) {
    fake.reply_once("GET", path, c.reply);
    EXPECT_EQ(get_error(), c.error) << c.reply.content_type;
  }
  // JSON under any of its names is the service's.
  for (const char* type : {"application/json", "Application/JSON; charset=UTF-8",
                           "application/problem+json", "application/vnd.fennowick+json"}) {
    fake.reply_once("GET", path, Reply::text(200, R"([{"id":"p","name":"P"}])", type));
    auto r = api_get_json(store, "/projects", server::LIST_ANSWER);
    ASSERT_TRUE(r.ok()) << type << ": " << r.error().display();
    EXPECT_EQ(r->size(), 1u) << type;
  }
}

TEST_F(ServiceContextTest, AnAnswerBeyondItsLimitIsRefusedAndNamesTheLimit) {
  const std::string path = FakeService::api("/projects");
  constexpr server::AnswerLimit SMALL{1000, 10};
  const auto read = [&] { return api_get_json(store, "/projects", SMALL); };

  // At the limits: taken.
  fake.reply_once("GET", path,
                  Reply::text(200, "[\"" + std::string(996, 'a') + "\"]", "application/json"));
  ASSERT_TRUE(read().ok());
  fake.reply_once("GET", path,
                  Reply::text(200, "[{},{},{},{},{},{},{},{},{}]", "application/json"));
  ASSERT_TRUE(read().ok());
  // One byte more, announced or not, or one value more: refused, naming the limit.
  fake.reply_once("GET", path,
                  Reply::text(200, "[\"" + std::string(997, 'a') + "\"]", "application/json"));
  EXPECT_EQ(read().error().display(),
            "unreadable response from GET /projects: the answer is larger than 1000 bytes");
  for (bool chunked : {false, true}) {
    Reply endless = Reply::stream(http::MAX_RESPONSE_BODY + 1, chunked);
    endless.content_type = "application/json";
    fake.reply_once("GET", path, std::move(endless));
    EXPECT_EQ(read().error().display(),
              "unreadable response from GET /projects: the answer is larger than 1000 bytes");
  }
  fake.reply_once("GET", path,
                  Reply::text(200, "[{},{},{},{},{},{},{},{},{},{}]", "application/json"));
  EXPECT_EQ(read().error().display(),
            "unreadable response from GET /projects: more than 10 values");
  // An answer that is no success is not read at all: its status speaks.
  fake.reply_once("GET", path, Reply::text(503, std::string(5000, 'x'), "text/html"));
  EXPECT_EQ(read().error().display(), "HTTP 503 Service Unavailable on GET /projects");

  // The lists' own limit of values: the array and its elements count.
  std::string many = "[0";
  for (size_t i = 1; i + 1 < server::LIST_ANSWER.max_values; ++i) many += ",0";
  many += "]";
  fake.reply_once("GET", path, Reply::text(200, many, "application/json"));
  ASSERT_TRUE(api_get_json(store, "/projects", server::LIST_ANSWER).ok());
  fake.reply_once("GET", path,
                  Reply::text(200, many.substr(0, many.size() - 1) + ",0]", "application/json"));
  EXPECT_EQ(api_get_json(store, "/projects", server::LIST_ANSWER).error().display(),
            "unreadable response from GET /projects: more than 131072 values");
}

TEST_F(ServiceContextTest, RequestsThatCannotBeSentLeaveNothing) {
  const std::string network = "network error on GET /projects/p1/tasks: ";
  struct Case {
    std::string base, workspace, token;
  };
  const std::string ws = fake.config().workspace_id, token = fake.config().token;
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(fake.port()) + "/api", ws, token},  // no scheme
      {"ftp://127.0.0.1/api", ws, token},
      {fake.base_url(), ws, token + "\r\nX-Injected: 1"},
      {fake.base_url(), ws, token + "\n"},
      {fake.base_url(), ws, std::string("fnwagent:a\0b", 12)},
      {fake.base_url(), ws + "\r\nX-Injected: 1", token},
      {fake.base_url(), std::string("ws\0", 3), token},
  };
  testing::LogCapture logs;
  for (const auto& c : cases) {
    pair(c.base, c.workspace);
    store.set_secret(TOKEN_SERVICE, TOKEN_USER, c.token);
    std::string e = get_error("/projects/p1/tasks");
    EXPECT_EQ(e.substr(0, network.size()), network) << e;
    EXPECT_EQ(e.find("fnwagent:"), std::string::npos) << e;
    EXPECT_EQ(e.find("X-Injected"), std::string::npos) << e;
  }
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_FALSE(logs.contains("fnwagent:")) << logs.dump();

  // Nobody listening.
  FakeService closed;
  ASSERT_TRUE(closed.start().ok());
  std::string base = closed.base_url();
  closed.stop();
  pair(base);
  EXPECT_EQ(get_error("/projects/p1/tasks").substr(0, network.size()), network);
}

// The interactive client gives up after its 10 s.
TEST_F(ServiceContextTest, ServerThatNeverAnswersTimesOut) {
  fake.reply_once("GET", FakeService::api("/projects"), Reply::hang());
  auto started = std::chrono::steady_clock::now();
  std::string e = get_error();
  auto took = std::chrono::steady_clock::now() - started;
  const std::string network = "network error on GET /projects: ";
  EXPECT_EQ(e.substr(0, network.size()), network) << e;
  EXPECT_GE(took, std::chrono::seconds(9));
}

}  // namespace
}  // namespace fw
