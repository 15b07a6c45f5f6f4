#include "server/service_requests.hpp"

#include <gtest/gtest.h>

#include "server/app_usage_upload.hpp"
#include "server/screenshot_config.hpp"
#include "testing/upload_fixture.hpp"

namespace fw::server {
namespace {

using testing::FakeService;

TEST(ApiRequest, HeadersInOrderAndTheJoinedUrl) {
  http::Request r =
      api_request(http::Method::Get, "https://x.test/API//", "/me", "fnwagent:t", "ws");
  EXPECT_EQ(r.url, "https://x.test/API/me");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].name, "Authorization");
  EXPECT_EQ(r.headers[0].value, "Bearer fnwagent:t");
  EXPECT_EQ(r.headers[1].name, "x-workspace-id");
  EXPECT_EQ(r.headers[1].value, "ws");

  http::Request post = json_post("https://x.test/api", "/app-usage", "t", " ws ", "{}");
  EXPECT_EQ(post.method, http::Method::Post);
  ASSERT_EQ(post.headers.size(), 3u);
  EXPECT_EQ(post.headers[1].value, " ws ");  // unchanged
  EXPECT_EQ(post.headers[2].name, "content-type");
  EXPECT_EQ(post.headers[2].value, "application/json");
  EXPECT_EQ(post.body, "{}");
}

// A token or workspace id holding a line break or NUL would put a header line
// of its own on the wire: every GET route refuses to send it, as a send failure.
using ApiRoutes = testing::UploadTest;

TEST_F(ApiRoutes, NoGetRouteSendsAHeaderThatCannotTravel) {
  for (const auto& [token, workspace] :
       std::vector<std::pair<std::string, std::string>>{{context.token + "\r\nX-Evil: 1", ws()},
                                                        {context.token, ws() + "\n"},
                                                        {std::string("fnwagent:\0", 10), ws()}}) {
    SyncContext c = context;
    c.token = token;
    c.workspace_id = workspace;
    auto policy = fetch_screenshot_config(c);
    ASSERT_FALSE(policy.ok());
    EXPECT_EQ(policy.error().outermost(), "GET /screenshots/agent-config");
    auto switches = fetch_app_usage_settings(c);
    ASSERT_FALSE(switches.ok());
    EXPECT_EQ(switches.error().kind, FailureKind::Connect);
    auto client = http::make_request_client();
    ASSERT_TRUE(client.ok());
    auto listed = get_json(**client, ApiContext{c.api_base_url, c.workspace_id, c.token},
                           "/projects", LIST_ANSWER);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().display().rfind("network error on GET /projects: ", 0), 0u);
    EXPECT_EQ(listed.error().display().find("fnwagent:"), std::string::npos);
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace fw::server
