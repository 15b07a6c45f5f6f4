#include "server/screenshot_config.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "testing/fake_service.hpp"

namespace fw::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeService;
using testing::Reply;

const char* const REQUIRED = R"("enabled": true, "intervalSeconds": 120, "jpegQuality": 80, )"
                             R"("captureAllMonitors": false, "onlyWhileTimerRunning": true)";

std::string with_required(const std::string& more) {
  return "{" + std::string(REQUIRED) + (more.empty() ? "" : ", " + more) + "}";
}

TEST(ScreenshotConfig, ReadsEveryKeyAndDefaultsTheOptionalOnes) {
  auto full = parse_screenshot_config(
      R"({"enabled": false, "intervalSeconds": 18446744073709551615, "jpegQuality": 255,
          "captureAllMonitors": true, "onlyWhileTimerRunning": false, "blur": true,
          "excludedApps": ["  KeePass ", "", "Zoom"], "notificationEnabled": false,
          "somethingNew": {"nested": [1, 2]}})");
  ASSERT_TRUE(full.ok()) << full.error().display();
  EXPECT_EQ(*full, (AgentScreenshotConfig{false,
                                          std::numeric_limits<uint64_t>::max(),
                                          255,
                                          true,
                                          false,
                                          true,
                                          {"  KeePass ", "", "Zoom"},
                                          false}));

  auto minimal = parse_screenshot_config(with_required(""));
  ASSERT_TRUE(minimal.ok()) << minimal.error().display();
  EXPECT_EQ(*minimal, (AgentScreenshotConfig{true, 120, 80, false, true, false, {}, true}));
}

TEST(ScreenshotConfig, RefusesAnswersThatAreNotExactlyThePolicy) {
  struct Case {
    std::string body;
    std::string error;  // a part of the error's display
  };
  const Case cases[] = {
      // Each required key missing.
      {R"({"intervalSeconds": 60, "jpegQuality": 70, "captureAllMonitors": true,
           "onlyWhileTimerRunning": true})",
       "missing key \"enabled\""},
      {R"({"enabled": true, "jpegQuality": 70, "captureAllMonitors": true,
           "onlyWhileTimerRunning": true})",
       "missing key \"intervalSeconds\""},
      {R"({"enabled": true, "intervalSeconds": 60, "captureAllMonitors": true,
           "onlyWhileTimerRunning": true})",
       "missing key \"jpegQuality\""},
      {R"({"enabled": true, "intervalSeconds": 60, "jpegQuality": 70,
           "onlyWhileTimerRunning": true})",
       "missing key \"captureAllMonitors\""},
      {R"({"enabled": true, "intervalSeconds": 60, "jpegQuality": 70,
           "captureAllMonitors": true})",
       "missing key \"onlyWhileTimerRunning\""},
      // Wrong types and ranges.
      {R"({"enabled": "true", "intervalSeconds": 60, "jpegQuality": 70,
           "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
       "key \"enabled\""},
      {R"({"enabled": true, "intervalSeconds": -5, "jpegQuality": 70,
           "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
       "key \"intervalSeconds\""},
      {R"({"enabled": true, "intervalSeconds": 18446744073709551616, "jpegQuality": 70,
           "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
       "key \"intervalSeconds\""},
      {R"({"enabled": true, "intervalSeconds": 60.5, "jpegQuality": 70,
           "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
       "key \"intervalSeconds\""},
      {R"({"enabled": true, "intervalSeconds": "60", "jpegQuality": 70,
           "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
       "key \"intervalSeconds\""},
      {R"({"enabled": true, "intervalSeconds": 60, "jpegQuality": 256,
           "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
       "key \"jpegQuality\""},
      {R"({"enabled": true, "intervalSeconds": 60, "jpegQuality": -1,
           "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
       "key \"jpegQuality\""},
      {R"({"enabled": true, "intervalSeconds": 60, "jpegQuality": null,
           "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
       "key \"jpegQuality\""},
      {with_required(R"("blur": 1)"), "key \"blur\""},
      {with_required(R"("blur": null)"), "key \"blur\""},
      {with_required(R"("notificationEnabled": null)"), "key \"notificationEnabled\""},
      {with_required(R"("excludedApps": "chrome")"), "key \"excludedApps\""},
      {with_required(R"("excludedApps": null)"), "key \"excludedApps\""},
      {with_required(R"("excludedApps": ["zoom", 7])"), "element 2"},
      // A key given twice, even with the same value.
      {with_required(R"("enabled": true)"), "duplicate key \"enabled\""},
      // Not an object, not JSON, not UTF-8.
      {"[]", "expected an object"},
      {"", ""},
      {"{\"enabled\": tru", ""},
      {with_required("\"excludedApps\": [\"\xFF\"]"), "invalid UTF-8"},
      // Whatever follows a NUL byte would not be looked at by the JSON library.
      {with_required("") + std::string("\0\"enabled\": false}", 18), "unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    auto read = parse_screenshot_config(c.body);
    ASSERT_FALSE(read.ok()) << c.body;
    EXPECT_NE(read.error().display().find(c.error), std::string::npos) << c.body << "\n"
                                                                       << read.error().display();
  }
}

class FetchScreenshotConfig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.start().ok()); }

  SyncContext context() const {
    SyncContext c;
    c.api_base_url = fake.base_url() + "//";
    c.token = fake.config().token;
    c.workspace_id = fake.config().workspace_id;
    c.batch_limit = 1;
    return c;
  }

  FakeService fake;
};

TEST_F(FetchScreenshotConfig, AsksWithTheSessionsCredentials) {
  fake.set_screenshot_config({{"enabled", true},
                              {"intervalSeconds", 45},
                              {"jpegQuality", 90},
                              {"captureAllMonitors", true},
                              {"onlyWhileTimerRunning", false},
                              {"excludedApps", {"Signal"}}});
  auto got = fetch_screenshot_config(context());
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(*got, (AgentScreenshotConfig{true, 45, 90, true, false, false, {"Signal"}, true}));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/screenshots/agent-config");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + fake.config().token);
  EXPECT_EQ(requests[0].header("x-workspace-id"), fake.config().workspace_id);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST_F(FetchScreenshotConfig, FailuresCarryTheirPhrase) {
  const std::string path = FakeService::api("/screenshots/agent-config");
  struct Case {
    Reply reply;
    std::string outermost;
  };
  const Case cases[] = {
      {Reply::json(404, {{"detail", "no such route"}}),
       "GET /screenshots/agent-config returned HTTP 404 Not Found"},
      {Reply::json(503, json::object()),
       "GET /screenshots/agent-config returned HTTP 503 Service Unavailable"},
      {Reply::text(200, "<html>maintenance</html>", "text/html"), "parsing agent-config JSON"},
      {Reply::json(200, {{"enabled", true}}), "parsing agent-config JSON"},
      {Reply::drop(), "GET /screenshots/agent-config"},
  };
  for (const Case& c : cases) {
    fake.reply_once("GET", path, c.reply);
    auto got = fetch_screenshot_config(context());
    ASSERT_FALSE(got.ok()) << c.outermost;
    EXPECT_EQ(got.error().outermost(), c.outermost) << got.error().display();
  }

  // A token the service refuses.
  SyncContext wrong = context();
  wrong.token = "fnwagent:not-this-one";
  auto refused = fetch_screenshot_config(wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().outermost(),
            "GET /screenshots/agent-config returned HTTP 401 Unauthorized");
}

TEST_F(FetchScreenshotConfig, GivesUpAfterTheRequestTimeOut) {
  fake.reply_once("GET", FakeService::api("/screenshots/agent-config"), Reply::hang());
  SyncContext c = context();
  c.request_timeout = 300ms;
  auto got = fetch_screenshot_config(c);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().outermost(), "GET /screenshots/agent-config");
  EXPECT_NE(got.error().display().find("imed out"), std::string::npos) << got.error().display();

  // Nobody listening at all.
  const std::string base = fake.base_url();
  fake.stop();
  c.api_base_url = base;
  auto refused = fetch_screenshot_config(c);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().outermost(), "GET /screenshots/agent-config");
}

}  // namespace
}  // namespace fw::server
