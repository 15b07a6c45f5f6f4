#include "testing/page_host.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "testing/eventually.hpp"

namespace fw::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class OnePage final : public shell::AssetSource {
 public:
  std::optional<shell::Asset> find(std::string_view path) const override {
    if (path == "/index.html") return shell::Asset{"text/html; charset=utf-8", "<p>page</p>"};
    return std::nullopt;
  }
};

constexpr const char* POLICY = "default-src 'self'";

// A host with one window ("main", allowed to listen and to read its
// visibility) and a program command "cmd_echo", run on a thread of its own.
class PageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppContext context;
    context.identifier = "dev.fennowick.page-host-test";
    shell::WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    context.windows = {main};
    context.content_security_policy = POLICY;
    context.assets = std::make_shared<OnePage>();
    context.permissions = shell::Permissions(
        {{"main-capability", {"main"}, {"fw:event.listen", "fw:window.is_visible"}}});
    shell::AppHooks hooks;
    hooks.invoke_handler = [](shell::App& app, shell::CommandCall& call) {
      if (call.name != "cmd_echo") return false;
      app.spawn([args = call.args, r = std::make_shared<shell::Responder>(
                                       std::move(call.responder))] { r->resolve(args); });
      return true;
    };
    std::promise<std::string> listening;
    auto origin = listening.get_future();
    PageHostOptions options;
    options.on_listening = [&listening](const std::string& o) { listening.set_value(o); };
    auto built = build_page_host(options, context, hooks, nullptr);
    ASSERT_TRUE(built.ok());
    host_ = std::move(built).value();
    runner_ = std::thread([this] { code_ = host_->run(0, nullptr); });
    ASSERT_EQ(origin.wait_for(testing::PATIENCE), std::future_status::ready);
    origin_ = origin.get();
    client_ = std::make_unique<httplib::Client>(origin_);
    client_->set_read_timeout(30s);
  }

  void TearDown() override {
    if (host_) host_->app().exit(7);
    if (runner_.joinable()) runner_.join();
    EXPECT_EQ(code_, 7);
  }

  httplib::Result call(const std::string& message, bool own = true) {
    httplib::Headers headers;
    if (own) headers.emplace("Origin", origin_);
    return client_->Post("/__bridge/main", headers, message, "text/plain");
  }

  std::unique_ptr<shell::Application> host_;
  std::thread runner_;
  int code_ = -1;
  std::string origin_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(PageHostTest, ServesThePagesWithThePolicyAndNothingElse) {
  auto page = client_->Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<p>page</p>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  for (const char* path : {"/index.html", "/missing.js", "/"}) {
    auto answer = client_->Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->get_header_value("Content-Security-Policy"), POLICY) << path;
    EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  EXPECT_EQ(client_->Get("/missing.js")->status, 404);
  EXPECT_EQ(client_->Get("/")->status, 404);
}

TEST_F(PageHostTest, ForwardsCallsToTheBridgeAndRefusesOtherOrigins) {
  struct Case {
    std::string message;
    bool own;
    json answer;
  };
  const Case cases[] = {
      {R"({"cmd":"cmd_echo","args":{"a":1}})", true, {{"ok", true}, {"reply", R"({"a":1})"}}},
      {R"({"cmd":"fw:window.is_visible"})", true, {{"ok", true}, {"reply", "false"}}},
      {R"({"cmd":"fw:window.hide"})",
       true,
       {{"ok", false}, {"error", "fw:window.hide not allowed on window main"}}},
      {R"({"cmd":"cmd_nothing"})",
       true,
       {{"ok", false}, {"error", "Command cmd_nothing not found"}}},
      {R"({"cmd":"cmd_echo"})",
       false,
       {{"ok", false}, {"error", "refused: the calling page is not one of the application's own"}}},
  };
  for (const Case& c : cases) {
    auto answer = call(c.message, c.own);
    ASSERT_TRUE(answer) << c.message;
    EXPECT_EQ(answer->status, 200) << c.message;
    EXPECT_EQ(json::parse(answer->body), c.answer) << c.message;
  }
  EXPECT_EQ(client_->Post("/__bridge/other", "{}", "text/plain")->status, 404);
}

TEST_F(PageHostTest, EventsReachListeningPagesUntilTheyLoadAnew) {
  shell::App& app = host_->app();
  ASSERT_TRUE(app.emit("tick", 1).ok());  // nobody listens yet: dropped
  ASSERT_EQ(call(R"({"cmd":"fw:event.listen","args":{"event":"tick","id":1}})")->status, 200);
  ASSERT_TRUE(app.emit("tick", 2).ok());
  ASSERT_TRUE(app.emit_to("main", "other", 3).ok());  // not listened to
  auto events = client_->Get("/__events/main?after=0");
  ASSERT_TRUE(events);
  json got = json::parse(events->body);
  ASSERT_EQ(got.size(), 1u) << events->body;
  EXPECT_EQ(json::parse(got[0]["text"].get<std::string>()),
            json({{"event", "tick"}, {"payload", 2}}));

  // A poll after the last one waits for the next event.
  const uint64_t last = got[0]["seq"];
  auto waiting = std::async(std::launch::async, [&] {
    httplib::Client c(origin_);
    c.set_read_timeout(30s);
    return c.Get("/__events/main?after=" + std::to_string(last))->body;
  });
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(app.emit("tick", 4).ok());
  EXPECT_EQ(json::parse(waiting.get()).at(0).at("seq"), last + 1);

  // The page loads again: it starts without listeners.
  ASSERT_EQ(client_->Get("/index.html")->status, 200);
  ASSERT_TRUE(app.emit("tick", 5).ok());
  ASSERT_TRUE(app.window("main")->show().ok());
  EXPECT_EQ(json::parse(call(R"({"cmd":"fw:window.is_visible"})")->body)["reply"], "true");
  auto quiet = std::async(std::launch::async, [&] {
    httplib::Client c(origin_);
    c.set_read_timeout(30s);
    return c.Get("/__events/main?after=0")->body;
  });
  ASSERT_EQ(quiet.wait_for(300ms), std::future_status::timeout);
  app.exit(7);  // the window goes, and the poll answers
  EXPECT_EQ(quiet.get(), "[]");
}

}  // namespace
}  // namespace fw::testing
