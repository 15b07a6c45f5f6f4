#include "core/service_commands.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>

#include "core/settings.hpp"
#include "server/service_requests.hpp"
#include "testing/agent_home.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/upload_fixture.hpp"
#include "util/time.hpp"

namespace fw {
namespace {

using Json = nlohmann::json;
using nlohmann::ordered_json;
using platform::TOKEN_SERVICE;
using platform::TOKEN_USER;
using testing::FakeService;
using testing::Reply;

using testing::ARCHIVED_PROJECT;
using testing::PROJECT;

// With letters in it, so that a match without regard to case would show.
const std::string WORKSPACE = "5d9c2f1a-7b3e-4c8d-9a6f-1e2b3c4d5e6f";
const std::string USER = "user-7";

testing::FakeServiceConfig fake_config() {
  testing::FakeServiceConfig c;
  c.workspace_id = WORKSPACE;
  c.user_id = USER;
  return c;
}

time::TimePoint at(std::string_view rfc3339) {
  auto t = time::parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(time::TimePoint{});
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The local time zone for one scope: TZ names a zone file of the system's
// time-zone data, and the C library reads it again on the way in and out.
class LocalZone {
 public:
  explicit LocalZone(const std::string& zone) {
    if (zone != "UTC") {
      EXPECT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/" + zone))
          << zone << ": the time-zone data (tzdata) is missing";
    }
    env_.emplace("TZ", zone);
    ::tzset();
  }
  ~LocalZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<testing::ScopedEnv> env_;
};

class ServiceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start().ok());
    AgentSettings s;
    s.api_base_url = fake.base_url() + "/";
    s.workspace_id = WORKSPACE;
    ASSERT_TRUE(save_settings(s).ok());
    store.set_secret(TOKEN_SERVICE, TOKEN_USER, fake.config().token);
  }
  // These commands log nothing, not even on failure.
  void TearDown() override { EXPECT_TRUE(logs.lines().empty()) << logs.dump(); }

  // The text the page sees: every error is exactly one phrase.
  template <typename T>
  static std::string error_of(const Result<T>& r) {
    if (r.ok()) {
      ADD_FAILURE() << "expected a failure";
      return "";
    }
    EXPECT_EQ(r.error().chain().size(), 1u) << r.error().display();
    return r.error().outermost();
  }

  Result<uint64_t> today() { return cmd_today_tracked_seconds(store, clock); }
  std::vector<testing::RecordedRequest> entries_requests() const {
    return fake.requests_to("GET", FakeService::api("/time-entries"));
  }

  testing::AgentHome home;
  testing::MemoryCredentialStore store;
  FakeService fake{fake_config()};
  testing::FakeClock clock{at("2026-01-02T03:04:05Z")};
  testing::LogCapture logs;
};

// ---- Account and workspace --------------------------------------------------

TEST_F(ServiceCommandsTest, WorkspaceLabelTakesTheFirstExactMatch) {
  auto label = cmd_workspace_label(store);
  ASSERT_TRUE(label.ok()) << label.error().display();
  EXPECT_EQ(
      label->dump(),
      R"({"organization":"Fennowick Test Organisation","workspace":"Fennowick Test Workspace"})");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/me/workspaces");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + fake.config().token);
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_FALSE(sent[0].header("x-workspace-id").has_value());

  std::string upper = WORKSPACE;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Json ws = WORKSPACE;
  struct Case {
    Json answer;
    const char* want;
  } cases[] = {
      {Json::array({{{"id", ws}, {"name", " Web "}, {"organization", {{"name", "\tOrg\n"}}}}}),
       R"({"organization":"Org","workspace":"Web"})"},
      {Json::array({{{"id", "other"}, {"name", "Other"}},
                    "junk",
                    {{"id", ws}, {"name", "first"}},
                    {{"id", ws}, {"name", "second"}, {"organization", {{"name", "O"}}}}}),
       R"({"organization":null,"workspace":"first"})"},
      {Json::array({{{"id", upper}, {"name", "W"}, {"organization", {{"name", "O"}}}}}),
       R"({"organization":null,"workspace":null})"},
      {Json::array({{{"id", " " + WORKSPACE}, {"name", "W"}}}),
       R"({"organization":null,"workspace":null})"},
      {Json::array({{{"id", ws}, {"name", "   "}, {"organization", "Org"}}}),
       R"({"organization":null,"workspace":null})"},
      {Json::array({{{"id", ws}, {"name", 5}, {"organization", {{"name", Json::array()}}}}}),
       R"({"organization":null,"workspace":null})"},
      {{{"id", ws}, {"name", "W"}}, R"({"organization":null,"workspace":null})"},
      {Json::array(), R"({"organization":null,"workspace":null})"},
  };
  for (const auto& c : cases) {
    fake.reply_once("GET", FakeService::api("/me/workspaces"), Reply::json(200, c.answer));
    auto r = cmd_workspace_label(store);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->dump(), c.want) << c.answer.dump();
  }
}

TEST_F(ServiceCommandsTest, AccountInfoReadsFourPathsOfTheAnswer) {
  auto info = cmd_account_info(store);
  ASSERT_TRUE(info.ok()) << info.error().display();
  EXPECT_EQ(
      info->dump(),
      R"({"email":"tester@example.test","name":"Test User",)"
      R"("organization":"Fennowick Test Organisation","workspace":"Fennowick Test Workspace"})");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/me");
  EXPECT_EQ(sent[0].header("x-workspace-id"), WORKSPACE);
  EXPECT_EQ(sent[0].header("accept"), "application/json");

  struct Case {
    const char* answer;
    const char* want;
  } cases[] = {
      {R"({"user":{"email":" a@b.test ","name":"  "},"organization":"Org","workspace":{"name":"W"}})",
       R"({"email":"a@b.test","name":null,"organization":null,"workspace":"W"})"},
      {R"({"user":{"email":5,"name":["N"]},"organization":{"name":null},"workspace":{}})",
       R"({"email":null,"name":null,"organization":null,"workspace":null})"},
      {R"({"user":"a@b.test","organization":{"name":{"name":"O"}}})",
       R"({"email":null,"name":null,"organization":null,"workspace":null})"},
      {R"([{"user":{"email":"a@b.test"}}])",
       R"({"email":null,"name":null,"organization":null,"workspace":null})"},
      {"null", R"({"email":null,"name":null,"organization":null,"workspace":null})"},
  };
  for (const auto& c : cases) {
    fake.reply_once("GET", FakeService::api("/me"), Reply::text(200, c.answer, "application/json"));
    auto r = cmd_account_info(store);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->dump(), c.want) << c.answer;
  }
}

TEST_F(ServiceCommandsTest, AccountFailuresNameTheirPath) {
  struct Case {
    Reply reply;
    std::string want;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {Reply::json(401, {{"detail", "bad token"}}), "HTTP 401 Unauthorized on GET {}"},
      {Reply::text(302, "").with_header("Location", "/api/elsewhere"), "HTTP 302 Found on GET {}"},
      {Reply::text(204, ""), "unreadable response from GET {}: "},
      {Reply::text(200, R"({"user":{"email":"a","email":"b"}})", "application/json"),
       "unreadable response from GET {}: "},
      {Reply::drop(4096, 100), "network error on GET {}: "},
  };
  for (const char* path : {"/me", "/me/workspaces"}) {
    for (const auto& c : cases) {
      fake.clear_requests();
      fake.reply_once("GET", FakeService::api(path), c.reply);
      std::string e = path == std::string_view("/me") ? error_of(cmd_account_info(store))
                                                      : error_of(cmd_workspace_label(store));
      std::string want = fmt::format(fmt::runtime(c.want), path);
      if (want.back() == ' ')
        EXPECT_TRUE(starts_with(e, want)) << e;
      else
        EXPECT_EQ(e, want);
      EXPECT_EQ(fake.request_count(), 1u) << e;  // no redirect followed, nothing retried
    }
  }
}

TEST_F(ServiceCommandsTest, UnpairedCommandsSendNothing) {
  testing::MemoryCredentialStore empty;
  const std::string unpaired = "agent not paired (no bearer in keyring)";
  EXPECT_EQ(error_of(cmd_workspace_label(empty)), unpaired);
  EXPECT_EQ(error_of(cmd_account_info(empty)), unpaired);
  EXPECT_EQ(error_of(cmd_list_projects(empty)), unpaired);
  EXPECT_EQ(error_of(cmd_list_tasks(empty, PROJECT)), unpaired);
  EXPECT_EQ(error_of(cmd_create_task(empty, PROJECT, "Write", std::nullopt, "todo")), unpaired);
  EXPECT_EQ(error_of(cmd_today_tracked_seconds(empty, clock)), unpaired);
  EXPECT_EQ(fake.request_count(), 0u);
}

// ---- Projects and tasks -----------------------------------------------------

TEST_F(ServiceCommandsTest, ProjectsListedLeniently) {
  auto listed = cmd_list_projects(store);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(listed->dump(),
            R"([{"id":"11111111-1111-4111-8111-111111111111","name":"Website"},)"
            R"({"id":"22222222-2222-4222-8222-222222222222","name":"Internal"},)"
            R"({"id":"33333333-3333-4333-8333-333333333333","name":"Old client"}])");

  const std::string path = FakeService::api("/projects");
  Json many = Json::array();
  for (int i = 0; i < 5000; ++i) many.push_back({{"id", fmt::format("p{}", i)}, {"name", i}});
  fake.reply_once("GET", path, Reply::json(200, many));
  auto big = cmd_list_projects(store);
  ASSERT_TRUE(big.ok()) << big.error().display();
  ASSERT_EQ(big->size(), 5000u);
  EXPECT_EQ((*big)[4999].dump(), R"js({"id":"p4999","name":"(unnamed)"})js");

  struct Case {
    std::string body;
    std::string want;  // the reply, or the start of the error text
  } cases[] = {
      {R"([{"id":"a"},{"id":7,"name":"n"},{"name":"x"},null,{"id":"b","name":""}])",
       R"js([{"id":"a","name":"(unnamed)"},{"id":"b","name":""}])js"},
      {R"({"items":[{"id":"a"}]})", "[]"},
      {R"("projects")", "[]"},
      {R"([{"id":"a","id":"b"}])", "unreadable response from GET /projects: "},
      {std::string(200, '[') + std::string(200, ']'), "unreadable response from GET /projects: "},
      {"[{\"id\":\"\xC3\"}]", "unreadable response from GET /projects: "},
  };
  for (const auto& c : cases) {
    fake.reply_once("GET", path, Reply::text(200, c.body, "application/json"));
    auto r = cmd_list_projects(store);
    if (c.want.front() == '[') {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().display();
      EXPECT_EQ(r->dump(), c.want);
    } else {
      std::string e = error_of(r);
      EXPECT_TRUE(starts_with(e, c.want)) << c.body << " -> " << e;
    }
  }
}

TEST_F(ServiceCommandsTest, TasksOfAProject) {
  fake.add_task(PROJECT, {{"id", " t1 "},
                          {"projectId", "  "},
                          {"project_id", PROJECT},
                          {"name", " Write "},
                          {"status", " "},
                          {"updated_at", "2026-01-01T10:00:00Z"}});
  fake.add_task(PROJECT, {{"id", "  "}, {"name", "dropped"}});
  fake.add_task(PROJECT, {{"id", "t2"}, {"description", " d "}, {"status", "blocked"}});
  auto listed = cmd_list_tasks(store, PROJECT);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(listed->dump(),
            R"([{"id":"t1","project_id":")" + PROJECT +
                R"(","name":"Write","description":null,"status":"todo",)"
                R"("updated_at":"2026-01-01T10:00:00Z"},)"
                R"js({"id":"t2","project_id":null,"name":"(unnamed)","description":"d",)js"
                R"("status":"blocked","updated_at":null}])");

  const std::string path = FakeService::api("/projects/" + PROJECT + "/tasks");
  Json many = Json::array();
  for (int i = 0; i < 3000; ++i) many.push_back({{"id", fmt::format("t{}", i)}});
  many.push_back({{"id", 3000}});
  fake.reply_once("GET", path, Reply::json(200, many));
  auto big = cmd_list_tasks(store, PROJECT);
  ASSERT_TRUE(big.ok()) << big.error().display();
  EXPECT_EQ(big->size(), 3000u);

  fake.reply_once("GET", path, Reply::json(200, {{"items", many}}));
  auto object = cmd_list_tasks(store, PROJECT);
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object->dump(), "[]");

  fake.reply_once("GET", path,
                  Reply::text(200, R"([{"id":"t1","name":"a","name":"b"}])", "application/json"));
  EXPECT_TRUE(starts_with(error_of(cmd_list_tasks(store, PROJECT)),
                          "unreadable response from GET /projects/" + PROJECT + "/tasks: "));
}

// The project id travels as one path segment: nothing in it can reach another
// route, start a query or be removed as a dot segment, and the texts spell
// the path as it was sent.
TEST_F(ServiceCommandsTest, ProjectIdIsEncodedAsOnePathSegment) {
  struct Case {
    std::string id, sent;
  } cases[] = {
      {"", "/projects//tasks"},
      {"a/b", "/projects/a%2Fb/tasks"},
      {"../../me", "/projects/..%2F..%2Fme/tasks"},
      {"..", "/projects/%2E%2E/tasks"},
      {".", "/projects/%2E/tasks"},
      {"x?limit=1#top", "/projects/x%3Flimit%3D1%23top/tasks"},
      {" p 1%", "/projects/%20p%201%25/tasks"},
      {"\u00fc", "/projects/%C3%BC/tasks"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    EXPECT_EQ(error_of(cmd_list_tasks(store, c.id)), "HTTP 404 Not Found on GET " + c.sent);
    EXPECT_EQ(error_of(cmd_create_task(store, c.id, "Write", std::nullopt, "todo")),
              "project not found");  // the fake's own detail
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u) << c.id;
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, FakeService::api(c.sent));
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].path, FakeService::api(c.sent));
  }
  // Error texts of the POST spell the same path.
  fake.reply_once("POST", FakeService::api("/projects/a%2Fb/tasks"), Reply::json(500, {}));
  EXPECT_EQ(error_of(cmd_create_task(store, "a/b", "Write", std::nullopt, "todo")),
            "HTTP 500 on POST /projects/a%2Fb/tasks");
}

TEST_F(ServiceCommandsTest, CreatedTaskIsReadBack) {
  auto created = cmd_create_task(store, PROJECT, " Write docs ", " notes ", " In_Progress ");
  ASSERT_TRUE(created.ok()) << created.error().display();
  auto stored = fake.tasks(PROJECT);
  ASSERT_EQ(stored.size(), 1u);
  ordered_json want;
  want["id"] = stored[0]["id"];
  want["project_id"] = PROJECT;
  want["name"] = "Write docs";
  want["description"] = "notes";
  want["status"] = "in_progress";
  want["updated_at"] = stored[0]["updatedAt"];
  EXPECT_EQ(created->dump(), want.dump());
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, FakeService::api("/projects/" + PROJECT + "/tasks"));
  EXPECT_EQ(sent[0].body, R"({"description":"notes","name":"Write docs","status":"in_progress"})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + fake.config().token);
  EXPECT_EQ(sent[0].header("x-workspace-id"), WORKSPACE);
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");

  // 500 characters are allowed; a blank description is left out.
  std::string name500;
  for (int i = 0; i < 500; ++i) name500 += "\u00e9";
  fake.clear_requests();
  ASSERT_TRUE(cmd_create_task(store, PROJECT, name500, "  ", "done").ok());
  EXPECT_EQ(fake.requests().at(0).body, R"({"name":")" + name500 + R"(","status":"done"})");

  // The fake's own refusals come back as their detail.
  EXPECT_EQ(error_of(cmd_create_task(store, ARCHIVED_PROJECT, "Write", std::nullopt, "todo")),
            "project is archived");
}

TEST_F(ServiceCommandsTest, CreationAnswersAndTheirTexts) {
  const std::string path = FakeService::api("/projects/p1/tasks");
  struct Case {
    Reply reply;
    std::string want;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {Reply::json(403, {{"message", 3}}), "you are not allowed to create tasks in this project"},
      {Reply::json(409, {{"title", " kept for the archive "}}), "kept for the archive"},
      {Reply::json(422, {{"detail", ""}, {"title", "x"}}), "the server refused these values"},
      {Reply::json(500, {{"error", "x"}}), "HTTP 500 on POST /projects/p1/tasks"},
      {Reply::text(302, "").with_header("Location", "/api/projects"),
       "HTTP 302 on POST /projects/p1/tasks"},
      {Reply::text(204, ""), "unreadable response from POST /projects/p1/tasks: "},
      {Reply::text(201, ""), "unreadable response from POST /projects/p1/tasks: "},
      {Reply::text(201, R"({"id":"t1","id":"t2"})", "application/json"),
       "unreadable response from POST /projects/p1/tasks: "},
      {Reply::json(201, {{"name", "no id"}}),
       "the server accepted the task but returned no row (/projects/p1/tasks)"},
      {Reply::json(201, {{"id", "  "}}),
       "the server accepted the task but returned no row (/projects/p1/tasks)"},
      {Reply::json(201, Json::array({{{"id", "t1"}}})),
       "the server accepted the task but returned no row (/projects/p1/tasks)"},
      {Reply::drop(4096, 100), "network error on POST /projects/p1/tasks: "},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.reply_once("POST", path, c.reply);
    std::string e = error_of(cmd_create_task(store, "p1", "Write", std::nullopt, "todo"));
    if (c.want.back() == ' ')
      EXPECT_TRUE(starts_with(e, c.want)) << e;
    else
      EXPECT_EQ(e, c.want);
    EXPECT_EQ(fake.request_count(), 1u) << e;  // no redirect followed, nothing retried
  }

  // An answer with a byte that is not UTF-8 is no JSON, as every answer of
  // the service: a created task is unreadable, a refusal carries no detail.
  fake.reply_once("POST", path,
                  Reply::text(201,
                              "{\"id\":\"t1\",\"name\":\"a\xFF"
                              "b\"}",
                              "application/json"));
  const std::string odd = error_of(cmd_create_task(store, "p1", "Write", std::nullopt, "todo"));
  EXPECT_TRUE(starts_with(odd, "unreadable response from POST /projects/p1/tasks: ")) << odd;
  fake.reply_once("POST", path,
                  Reply::text(422, "{\"detail\":\"bad \xFF name\"}", "application/json"));
  EXPECT_EQ(error_of(cmd_create_task(store, "p1", "Write", std::nullopt, "todo")),
            "the server refused these values");
}

// The values are checked before the settings, the token or the network.
TEST_F(ServiceCommandsTest, InvalidTaskValuesTouchNothing) {
  testing::write_file(home.settings_file(), "[");
  testing::MemoryCredentialStore empty;
  std::string name501(501, 'n');
  struct Case {
    std::string name, status, want;
  } cases[] = {
      {"  ", "closed", "a task needs a name"},
      {name501, "todo", "that name is too long"},
      {"Write", " Closed ", "unsupported status:  Closed "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(cmd_create_task(empty, PROJECT, c.name, "d", c.status)), c.want);
  EXPECT_EQ(empty.operations(), 0);
  EXPECT_EQ(fake.request_count(), 0u);
  // The same values pass the check and then meet the unreadable settings.
  EXPECT_EQ(error_of(cmd_create_task(empty, PROJECT, "Write", "d", "todo")),
            "parsing " + home.settings_file().string());
}

// ---- Today's tracked total --------------------------------------------------

TEST_F(ServiceCommandsTest, TodayAsksFromLocalMidnightUntilNow) {
  struct Case {
    std::string zone, now;
    std::string query;  // empty: midnight cannot be resolved
  } cases[] = {
      // Two hours east of UTC at 01:30 local time; the fraction of now is written.
      {"Africa/Johannesburg", "2026-01-01T23:30:00.25Z",
       "startDate=2026-01-01T22%3A00%3A00%2B00%3A00&endDate=2026-01-01T23%3A30%3A00.250%2B00%"
       "3A00"},
      {"UTC", "2026-01-02T00:00:00Z",
       "startDate=2026-01-02T00%3A00%3A00%2B00%3A00&endDate=2026-01-02T00%3A00%3A00%2B00%3A00"},
      // Summer time, three hours west of UTC less one.
      {"America/Sao_Paulo", "2018-11-05T12:00:00Z",
       "startDate=2018-11-05T02%3A00%3A00%2B00%3A00&endDate=2018-11-05T12%3A00%3A00%2B00%3A00"},
      // Summer time ended at the midnight that began 2019-02-16 23:00: the
      // next midnight happens once, in winter time.
      {"America/Sao_Paulo", "2019-02-17T12:00:00.123456Z",
       "startDate=2019-02-17T03%3A00%3A00%2B00%3A00&endDate=2019-02-17T12%3A00%3A00.123456%2B00%"
       "3A00"},
      // Clocks jumped from 00:00 to 01:00: that midnight never happened.
      {"America/Sao_Paulo", "2018-11-04T15:00:00Z", ""},
      // Clocks went back from 01:00 to 00:00: that midnight happened twice.
      {"America/Havana", "2023-11-05T15:00:00Z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.now);
    LocalZone zone(c.zone);
    clock.set_wall(at(c.now));
    fake.clear_requests();
    auto total = today();
    auto entries = entries_requests();
    ASSERT_EQ(fake.requests_to("GET", FakeService::api("/me")).size(), 1u);
    if (c.query.empty()) {
      EXPECT_EQ(error_of(total), "could not resolve local midnight");
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_TRUE(total.ok()) << total.error().display();
    EXPECT_EQ(*total, 0u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].query, c.query + "&userId=" + USER + "&limit=200");
  }

  // Both requests identify the agent.
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + fake.config().token) << r.path;
    EXPECT_EQ(r.header("x-workspace-id"), WORKSPACE) << r.path;
    EXPECT_EQ(r.header("accept"), "application/json") << r.path;
  }

  // The user id is taken unchanged and encoded like the rest; an empty one
  // is asked for too.
  LocalZone utc("UTC");
  for (const auto& [id, encoded] : std::vector<std::pair<std::string, std::string>>{
           {" u 1+/:&=", "+u+1%2B%2F%3A%26%3D"}, {"", ""}}) {
    fake.clear_requests();
    fake.reply_once("GET", FakeService::api("/me"), Reply::json(200, {{"user", {{"id", id}}}}));
    ASSERT_TRUE(today().ok());
    ASSERT_EQ(entries_requests().size(), 1u);
    std::string q = entries_requests()[0].query;
    EXPECT_NE(q.find("&userId=" + encoded + "&limit=200"), std::string::npos) << q;
  }
}

TEST_F(ServiceCommandsTest, TodayAddsUpTheEntries) {
  LocalZone utc("UTC");  // now is 2026-01-02T03:04:05Z
  struct Case {
    std::string answer;
    uint64_t want;
  } cases[] = {
      // A whole duration wins over the times.
      {R"({"items":[{"durationSeconds":600,"startTime":"2026-01-02T01:00:00Z",)"
       R"("endTime":"2026-01-02T02:00:00Z"}]})",
       600},
      {R"({"items":[{"durationSeconds":-5,"startTime":"2026-01-02T01:00:00Z",)"
       R"("endTime":"2026-01-02T02:00:00Z"}]})",
       0},
      {R"({"items":[{"durationSeconds":0,"startTime":"2026-01-02T01:00:00Z"}]})", 0},
      // No whole duration: the times count, the fraction of the difference dropped.
      {R"({"items":[{"durationSeconds":12.5,"startTime":"2026-01-02T01:00:00Z",)"
       R"("endTime":"2026-01-02T01:00:30Z"}]})",
       30},
      {R"({"items":[{"durationSeconds":1e3,"startTime":"2026-01-02T01:00:00Z",)"
       R"("endTime":"2026-01-02T01:00:07Z"}]})",
       7},
      {R"({"items":[{"durationSeconds":"600","startTime":"2026-01-02T02:00:00+01:00",)"
       R"("endTime":"2026-01-02T02:00:10+01:00"}]})",
       10},
      {R"({"items":[{"durationSeconds":9223372036854775808,"startTime":"2026-01-02T01:00:00Z",)"
       R"("endTime":"2026-01-02T01:00:11Z"}]})",
       11},
      {R"({"items":[{"durationSeconds":true,"startTime":"2026-01-02T01:00:10.900Z",)"
       R"("endTime":"2026-01-02T01:00:12.100Z"}]})",
       1},
      // A running entry counts up to now: 90.7 s ago gives 90.
      {R"({"items":[{"startTime":"2026-01-02T03:02:34.300Z"}]})", 90},
      {R"({"items":[{"startTime":"2026-01-02T03:04:00Z","endTime":42}]})", 5},
      {R"({"items":[{"startTime":"2026-01-02T03:05:00Z"}]})", 0},
      {R"({"items":[{"startTime":"2026-01-02T02:00:00Z","endTime":"2026-01-02T01:00:00Z"}]})", 0},
      {R"({"items":[{"startTime":"02.01.2026 01:00","endTime":"2026-01-02T02:00:00Z"}]})", 0},
      {R"({"items":[{"endTime":"2026-01-02T02:00:00Z"}]})", 0},
      // Shapes that add nothing.
      {R"({})", 0},
      {R"({"items":{"durationSeconds":5}})", 0},
      {R"([{"durationSeconds":5}])", 0},
      {R"({"items":[1,"x",null,[{"durationSeconds":5}],{}]})", 0},
      // Several entries, in order.
      {R"({"items":[{"durationSeconds":600},"junk",{"startTime":"2026-01-02T03:02:34.300Z"},)"
       R"({"durationSeconds":-600},{"startTime":"2026-01-02T01:00:00Z","endTime":"2026-01-02T01:00:30Z"}]})",
       720},
      // The sum stops at the largest signed 64-bit number.
      {R"({"items":[{"durationSeconds":9223372036854775807},{"durationSeconds":9223372036854775807},)"
       R"({"durationSeconds":1}]})",
       9223372036854775807u},
  };
  for (const auto& c : cases) {
    fake.reply_once("GET", FakeService::api("/time-entries"),
                    Reply::text(200, c.answer, "application/json"));
    auto total = today();
    ASSERT_TRUE(total.ok()) << c.answer << ": " << total.error().display();
    EXPECT_EQ(*total, c.want) << c.answer;
  }

  // Entries the fake took from an upload count by their duration.
  Json entry = {{"billable", false},
                {"description", "d"},
                {"projectId", PROJECT},
                {"source", "tauri_auto"},
                {"sourceRef", "r1"},
                {"startTime", "2026-01-02T01:00:00Z"},
                {"endTime", "2026-01-02T01:20:00Z"},
                {"taskId", nullptr}};
  auto client = http::make_request_client();
  ASSERT_TRUE(client.ok());
  auto posted = (*client)->send(server::json_post(fake.base_url(), "/time-entries",
                                                  fake.config().token, WORKSPACE, entry.dump()));
  ASSERT_TRUE(posted.ok() && posted->status == 201) << (posted.ok() ? posted->body : "");
  auto total = today();
  ASSERT_TRUE(total.ok()) << total.error().display();
  EXPECT_EQ(*total, 1200u);
}

// An error status is a failure, never a total of 0; the texts name the path
// alone, never the query.
TEST_F(ServiceCommandsTest, TodayFailuresAreNotMeasurements) {
  LocalZone utc("UTC");
  const std::string me = FakeService::api("/me"), entries = FakeService::api("/time-entries");
  struct Case {
    std::string path;
    Reply reply;
    std::string want;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {me, Reply::json(401, {{"detail", "missing or invalid bearer token"}}),
       "HTTP 401 Unauthorized on GET /me"},
      {me, Reply::json(500, {{"user", {{"id", USER}}}}),
       "HTTP 500 Internal Server Error on GET /me"},
      {me, Reply::text(302, "").with_header("Location", "/api/me/workspaces"),
       "HTTP 302 Found on GET /me"},
      {me, Reply::text(204, ""), "unreadable response from GET /me: "},
      {me, Reply::text(200, R"({"user":{"id":"a","id":"b"}})", "application/json"),
       "unreadable response from GET /me: "},
      {me, Reply::json(200, {{"user", {{"id", 7}}}}), "GET /me returned no user id"},
      {me, Reply::json(200, {{"user", "u"}}), "GET /me returned no user id"},
      {me, Reply::json(200, Json::array({{{"user", {{"id", USER}}}}})),
       "GET /me returned no user id"},
      {me, Reply::drop(4096, 100), "network error on GET /me: "},
      {entries, Reply::json(401, {{"items", Json::array({{{"durationSeconds", 5}}})}}),
       "HTTP 401 Unauthorized on GET /time-entries"},
      {entries, Reply::json(500, {{"detail", "database down"}}),
       "HTTP 500 Internal Server Error on GET /time-entries"},
      {entries, Reply::text(302, "").with_header("Location", "/api/time-entries"),
       "HTTP 302 Found on GET /time-entries"},
      {entries, Reply::text(204, ""), "unreadable response from GET /time-entries: "},
      {entries, Reply::text(200, "<html></html>", "text/html"),
       "unreadable response from GET /time-entries: "},
      {entries, Reply::drop(4096, 100), "network error on GET /time-entries: "},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.reply_once("GET", c.path, c.reply);
    std::string e = error_of(today());
    if (c.want.back() == ' ')
      EXPECT_TRUE(starts_with(e, c.want)) << e;
    else
      EXPECT_EQ(e, c.want);
    EXPECT_EQ(e.find('?'), std::string::npos) << e;
    EXPECT_EQ(entries_requests().size(), c.path == entries ? 1u : 0u) << e;
    EXPECT_EQ(fake.request_count(), c.path == entries ? 2u : 1u) << e;
  }
}

// The shared client has no time-out of its own: each request of the total
// brings its 10 s.
TEST_F(ServiceCommandsTest, TodayGivesUpOnAServiceThatNeverAnswers) {
  LocalZone utc("UTC");
  fake.reply_once("GET", FakeService::api("/time-entries"), Reply::hang());
  auto started = std::chrono::steady_clock::now();
  std::string e = error_of(today());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(starts_with(e, "network error on GET /time-entries: ")) << e;
  EXPECT_GE(took, std::chrono::milliseconds(9500));
}

}  // namespace
}  // namespace fw
