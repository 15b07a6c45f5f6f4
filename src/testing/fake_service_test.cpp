#include "testing/fake_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "testing/fake_service_process.hpp"
#include "testing/temp_dir.hpp"
#include "util/http.hpp"

namespace fw::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start().ok());
    auto c = http::make_policy_client(5s);
    ASSERT_TRUE(c.ok());
    client = std::move(c).value();
  }

  http::Response send(http::Method method, std::string_view path, const json& body = nullptr,
                      bool with_workspace = true, std::string token = "") {
    http::Request r;
    r.method = method;
    r.url = http::join_url(fake.base_url(), path);
    r.header("Authorization", "Bearer " + (token.empty() ? fake.config().token : token));
    if (with_workspace) r.header("x-workspace-id", fake.config().workspace_id);
    if (method == http::Method::Post) {
      r.header("content-type", "application/json");
      r.body = body.dump();
    } else {
      r.header("accept", "application/json");
    }
    auto answer = client->send(r);
    EXPECT_TRUE(answer.ok()) << path;
    return answer.ok() ? std::move(answer).value() : http::Response{};
  }

  static json entry(std::string source_ref, std::string project) {
    return {{"billable", true},
            {"description", "Editor — notes.txt"},
            {"endTime", "2024-05-01T09:00:00+00:00"},
            {"projectId", std::move(project)},
            {"source", "tauri_auto"},
            {"sourceRef", std::move(source_ref)},
            {"startTime", "2024-05-01T08:00:00+00:00"},
            {"taskId", nullptr}};
  }

  FakeService fake;
  std::unique_ptr<http::Client> client;
};

TEST_F(FakeServiceTest, ChecksTokenAndWorkspace) {
  using http::Method;
  EXPECT_EQ(send(Method::Get, "/me").status, 200);
  EXPECT_EQ(send(Method::Get, "/me", nullptr, true, "fnwagent:wrong").status, 401);
  EXPECT_EQ(send(Method::Get, "/projects", nullptr, false).status, 400);
  // The workspace list is the one route asked without the workspace header.
  auto list = send(Method::Get, "/me/workspaces", nullptr, false);
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(json::parse(list.body)[0]["id"], fake.config().workspace_id);

  http::Request other;
  other.url = fake.base_url() + "/me";
  other.header("Authorization", "Bearer " + fake.config().token)
      .header("x-workspace-id", "00000000-0000-4000-8000-000000000000");
  auto refused = client->send(other);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 403);

  auto me = json::parse(send(Method::Get, "/me").body);
  EXPECT_EQ(me["user"]["id"], fake.config().user_id);
  EXPECT_EQ(me["workspace"]["name"], fake.config().workspace_name);
  EXPECT_EQ(me["organization"]["name"], fake.config().organization_name);
}

TEST_F(FakeServiceTest, TimeEntriesAreTakenOnceAndListed) {
  using http::Method;
  const auto& projects = fake.config().projects;
  auto created = send(Method::Post, "/time-entries", entry("row-1", projects[0].id));
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(json::parse(created.body)["durationSeconds"], 3600);

  auto again = send(Method::Post, "/time-entries", entry("row-1", projects[0].id));
  EXPECT_EQ(again.status, 409);
  std::string lowered = again.body;
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lowered.find("sourceref"), std::string::npos);
  EXPECT_NE(lowered.find("already exists"), std::string::npos);

  auto archived = send(Method::Post, "/time-entries", entry("row-2", projects[2].id));
  EXPECT_EQ(archived.status, 409);
  EXPECT_NE(archived.body.find("archiv"), std::string::npos);
  EXPECT_EQ(send(Method::Post, "/time-entries", entry("row-3", "no-such-project")).status, 404);
  json bad = entry("row-4", projects[0].id);
  bad["billable"] = "yes";
  EXPECT_EQ(send(Method::Post, "/time-entries", bad).status, 422);
  EXPECT_EQ(fake.time_entries().size(), 1u);

  std::string query =
      "?startDate=2024-05-01T00%3A00%3A00%2B00%3A00&endDate=2024-05-01T23%3A00%3A00%2B00%3A00"
      "&userId=" +
      fake.config().user_id + "&limit=200";
  auto listed = json::parse(send(Method::Get, "/time-entries" + query).body);
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["sourceRef"], "row-1");
  std::string other_day =
      "?startDate=2024-05-02T00%3A00%3A00%2B00%3A00&endDate=2024-05-02T23%3A00%3A00%2B00%3A00"
      "&userId=" +
      fake.config().user_id + "&limit=200";
  EXPECT_EQ(json::parse(send(Method::Get, "/time-entries" + other_day).body)["items"].size(), 0u);
  auto recorded = fake.requests_to("GET", FakeService::api("/time-entries"));
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ("?" + recorded[0].query, query);
}

// The JSON library stops at a NUL byte; the fake must not take a body that
// holds one for the JSON text before it.
TEST_F(FakeServiceTest, ABodyWithANulByteIsNotJson) {
  http::Request r;
  r.method = http::Method::Post;
  r.url = http::join_url(fake.base_url(), "/time-entries");
  r.header("Authorization", "Bearer " + fake.config().token);
  r.header("x-workspace-id", fake.config().workspace_id);
  r.header("content-type", "application/json");
  r.body = entry("row-1", fake.config().projects[0].id).dump() + std::string("\0junk", 5);
  auto answer = client->send(r);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 400) << answer->body;
  EXPECT_TRUE(fake.time_entries().empty());
  auto recorded = fake.requests_to("POST", FakeService::api("/time-entries"));
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body, r.body);
  EXPECT_TRUE(recorded[0].json().is_discarded());
}

TEST_F(FakeServiceTest, TasksScreenshotsAndAppUsage) {
  using http::Method;
  const std::string project = fake.config().projects[1].id;
  auto task = send(Method::Post, "/projects/" + project + "/tasks",
                   {{"name", "Write notes"}, {"status", "in_progress"}});
  ASSERT_EQ(task.status, 201) << task.body;
  auto tasks = json::parse(send(Method::Get, "/projects/" + project + "/tasks").body);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["name"], "Write notes");
  EXPECT_EQ(
      send(Method::Post, "/projects/" + project + "/tasks", {{"name", "x"}, {"status", "closed"}})
          .status,
      422);
  EXPECT_EQ(send(Method::Get, "/projects//tasks").status, 404);

  json shot = {{"idempotencyKey", "shot-1"},
               {"capturedAt", "2024-05-01T08:00:00+00:00"},
               {"capturedTimezone", nullptr},
               {"monitorIndex", 0},
               {"widthPx", 10},
               {"heightPx", 10},
               {"fileFormat", "jpeg"},
               {"blurred", false},
               {"metadata", {{"monitorName", nullptr}}},
               {"timeEntryId", nullptr},
               {"dataBase64", "/9j/4AAQ"}};
  EXPECT_EQ(send(Method::Post, "/screenshots/upload", shot).status, 201);
  EXPECT_EQ(send(Method::Post, "/screenshots/upload", shot).status, 409);
  shot["idempotencyKey"] = "shot-2";
  shot["dataBase64"] = "not base64!";
  EXPECT_EQ(send(Method::Post, "/screenshots/upload", shot).status, 422);
  EXPECT_EQ(fake.screenshots().size(), 1u);

  json item = {{"idempotencyKey", "u-1"},
               {"startedAt", "2024-05-01T08:00:00+00:00"},
               {"endedAt", "2024-05-01T08:01:00+00:00"},
               {"appName", "Editor"}};
  auto ack = send(Method::Post, "/app-usage", {{"items", {item, item}}});
  ASSERT_EQ(ack.status, 200);
  EXPECT_EQ(json::parse(ack.body), json({{"received", 2}, {"inserted", 1}, {"duplicates", 1}}));

  fake.set_app_usage_settings({{"enabled", false}});
  EXPECT_EQ(json::parse(send(Method::Get, "/app-usage/settings").body),
            json({{"settings", {{"enabled", false}}}}));
  EXPECT_TRUE(
      json::parse(send(Method::Get, "/screenshots/agent-config").body).contains("intervalSeconds"));
}

TEST_F(FakeServiceTest, ScriptedRepliesComeFirstAndInOrder) {
  fake.reply_once("GET", FakeService::api("/projects"), Reply::json(503, {{"detail", "later"}}));
  fake.reply_once("GET", FakeService::api("/projects"), Reply::text(200, "not json"));
  EXPECT_EQ(send(http::Method::Get, "/projects").status, 503);
  EXPECT_EQ(send(http::Method::Get, "/projects").body, "not json");
  EXPECT_EQ(json::parse(send(http::Method::Get, "/projects").body).size(), 3u);
  fake.reply_always("GET", FakeService::api("/me"), Reply::json(401, {}));
  EXPECT_EQ(send(http::Method::Get, "/me").status, 401);
  EXPECT_EQ(send(http::Method::Get, "/me").status, 401);
  fake.clear_replies();
  EXPECT_EQ(send(http::Method::Get, "/me").status, 200);
}

TEST_F(FakeServiceTest, StopEndsAHangingAnswer) {
  fake.reply_once("GET", FakeService::api("/me"), Reply::hang());
  std::optional<http::SendResult> outcome;
  std::thread waiter([&] {
    http::Request r;
    r.url = fake.base_url() + "/me";
    r.timeout = 60s;
    outcome = client->send(r);
  });
  ASSERT_TRUE(fake.wait_for_requests(1, 5s));
  fake.stop();
  waiter.join();
  // Released by the stop, long before the client's own time-out.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok() || !outcome->error().is_timeout());
}

// The standalone program prints a connection code that works against it.
TEST(FakeServiceProgram, PrintsAWorkingConnectionCode) {
  std::string exe = std::string(FW_BINARY_DIR) + "/src/fake-service";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(exe.c_str(), exe.c_str(), "--token", "fnwagent:by-hand", nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* in = fdopen(out[0], "r");
  std::string code;
  char line[4096];
  while (std::fgets(line, sizeof line, in)) {
    if (line[0] == '{') {
      code = line;
      break;
    }
  }
  ASSERT_FALSE(code.empty());
  auto parsed = nlohmann::ordered_json::parse(code, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << code;
  EXPECT_EQ(parsed["token"], "fnwagent:by-hand");
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"apiBaseUrl", "workspaceId", "token"}));

  auto c = http::make_policy_client(5s);
  ASSERT_TRUE(c.ok());
  http::Request r;
  r.url = http::join_url(parsed["apiBaseUrl"].get<std::string>(), "/projects");
  r.header("Authorization", "Bearer " + parsed["token"].get<std::string>())
      .header("x-workspace-id", parsed["workspaceId"].get<std::string>());
  auto answer = (*c)->send(r);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(in);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The program as the demonstration runs it: asking for screenshots, its
// lines kept in a file, and what it took read back from the outside.
TEST(FakeServiceProgram, TellsWhatItTookAndKeepsItsLines) {
  TempDir dir;
  const auto log = dir.path() / "fake.log";
  FakeServiceProcess fake(std::string(FW_BINARY_DIR) + "/src/fake-service",
                          {"--screenshot-interval", "60"}, log);
  ASSERT_TRUE(fake.ok()) << fake.output();
  ASSERT_EQ(fake.base_url().rfind("http://127.0.0.1:", 0), 0u) << fake.base_url();
  const auto code = json::parse(fake.connection_code());

  auto c = http::make_policy_client(5s);
  ASSERT_TRUE(c.ok());
  auto send = [&](http::Method method, const std::string& url, const json& body,
                  const std::string& token) {
    http::Request r;
    r.method = method;
    r.url = url;
    r.header("Authorization", "Bearer " + token)
        .header("x-workspace-id", code["workspaceId"].get<std::string>());
    if (method == http::Method::Post) {
      r.header("content-type", "application/json");
      r.body = body.dump();
    }
    auto answer = (*c)->send(r);
    EXPECT_TRUE(answer.ok()) << url;
    return answer.ok() ? std::move(answer).value() : http::Response{};
  };
  const std::string token = code["token"];
  const std::string api = fake.base_url();
  const std::string root = api.substr(0, api.rfind("/api"));

  auto policy =
      json::parse(send(http::Method::Get, api + "/screenshots/agent-config", {}, token).body);
  EXPECT_EQ(policy["enabled"], true);
  EXPECT_EQ(policy["intervalSeconds"], 60);
  EXPECT_EQ(policy["captureAllMonitors"], false) << "the default, the primary monitor";

  json entry = {{"billable", false},
                {"description", "Editor — notes.txt"},
                {"endTime", "2024-05-01T09:00:00Z"},
                {"projectId", "11111111-1111-4111-8111-111111111111"},
                {"source", "tauri_auto"},
                {"sourceRef", "row-1"},
                {"startTime", "2024-05-01T08:00:00Z"}};
  EXPECT_EQ(send(http::Method::Post, api + "/time-entries", entry, token).status, 201);
  json shot = {{"idempotencyKey", "shot-1"},
               {"capturedAt", "2024-05-01T08:00:00Z"},
               {"monitorIndex", 0},
               {"widthPx", 10},
               {"heightPx", 10},
               {"fileFormat", "jpeg"},
               {"blurred", false},
               {"dataBase64", "/9j/4AAQ"}};
  EXPECT_EQ(send(http::Method::Post, api + "/screenshots/upload", shot, token).status, 201);

  const json got = fake.received();
  ASSERT_EQ(got["timeEntries"].size(), 1u) << got.dump();
  EXPECT_EQ(got["timeEntries"][0]["sourceRef"], "row-1");
  EXPECT_EQ(got["timeEntries"][0]["durationSeconds"], 3600);
  ASSERT_EQ(got["screenshots"].size(), 1u) << got.dump();
  EXPECT_FALSE(got["screenshots"][0].contains("dataBase64"));
  EXPECT_EQ(got["screenshots"][0]["jpegBytes"], 6);
  EXPECT_EQ(got["appUsage"], json::array());
  EXPECT_EQ(send(http::Method::Get, root + "/fake/received", {}, "fnwagent:wrong").status, 401);
  EXPECT_EQ(send(http::Method::Post, root + "/fake/received", json::object(), token).status, 405);

  EXPECT_EQ(fake.stop(), 0);
  const std::string lines = read_file(log);
  EXPECT_NE(lines.find("connection code:"), std::string::npos) << lines;
  EXPECT_NE(lines.find("POST /api/time-entries -> 201"), std::string::npos) << lines;
  EXPECT_NE(lines.find("GET /fake/received -> 401"), std::string::npos) << lines;
}

}  // namespace
}  // namespace fw::testing
