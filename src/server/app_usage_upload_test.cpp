#include "server/app_usage_upload.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "server/answers.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/upload_fixture.hpp"
#include "util/log.hpp"

namespace fw::server {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::QueuedAppUsage;
using testing::Reply;

const std::string PATH = FakeService::api("/app-usage");
const std::string SETTINGS_PATH = FakeService::api("/app-usage/settings");

class AppUsageUploadTest : public testing::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    log::configure("debug", "never");
  }
  void TearDown() override { log::configure("info", "never"); }

  QueuedAppUsage row(const std::string& id, int64_t attempts = 0, int64_t created = 1000) {
    return queued<QueuedAppUsage>(id, attempts, created);
  }
  DrainReport drain(testing::TestSpool& s) {
    return report_of(TEST_drain_app_usage(*s, context, clock));
  }
};

TEST_F(AppUsageUploadTest, OneRequestForTheBatch) {
  testing::LogCapture logs;
  QueuedAppUsage a = row("a", 0, 1);
  a.window_title = " Report \xE2\x80\x94 Q3 ";
  a.domain = "docs.example";
  a.project_id = "p1";
  a.keystroke_count = 40;
  a.mouse_event_count = 7;
  a.activity_level = 55;
  a.billable = true;
  spool.add(a);
  spool.add(row("b", 0, 2));
  EXPECT_EQ(drain(spool), (DrainReport{std::nullopt, 0, 2, 0, 0, 0, 0, false}));
  EXPECT_EQ(spool.app_usage_rows(), 0);

  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, PATH);
  EXPECT_EQ(sent[0].body,
            "{\"items\":[{\"activityLevel\":55,\"appName\":\"Editor\",\"billable\":true,\"domain\":"
            "\"docs.example\",\"endedAt\":\"2026-01-02T03:05:05+00:00\",\"idempotencyKey\":\"key-"
            "a\",\"keystrokeCount\":40,\"mouseEventCount\":7,\"projectId\":\"p1\",\"startedAt\":"
            "\"2026-01-02T03:04:05+00:00\",\"taskId\":null,\"timeEntryId\":null,\"windowTitle\":"
            "\"Report \xE2\x80\x94 Q3\"},{\"activityLevel\":null,\"appName\":\"Editor\","
            "\"billable\":false,\"domain\":null,\"endedAt\":\"2026-01-02T03:05:05+00:00\","
            "\"idempotencyKey\":\"key-b\",\"keystrokeCount\":0,\"mouseEventCount\":0,"
            "\"projectId\":null,\"startedAt\":\"2026-01-02T03:04:05+00:00\",\"taskId\":null,"
            "\"timeEntryId\":null,\"windowTitle\":null}]}");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + context.token);
  EXPECT_EQ(sent[0].header("x-workspace-id"), ws());
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_FALSE(sent[0].header("accept").has_value());
  EXPECT_TRUE(logs.contains(
      "debug fennowick_desktop_agent_lib::sync: app usage: 2 sent, 2 inserted, 0 duplicate"))
      << logs.dump();

  // The same spans again: the service counts them as duplicates.
  spool.add(row("a", 0, 1));
  EXPECT_EQ(drain(spool).uploaded, 1u);
  EXPECT_TRUE(logs.contains("app usage: 1 sent, 0 inserted, 1 duplicate")) << logs.dump();
  EXPECT_EQ(fake.app_usage_items().size(), 2u);
}

TEST_F(AppUsageUploadTest, OutcomeOfEveryAnswer) {
  enum Outcome { Uploaded, KeptUncounted, KeptCounted, Refused };
  struct Case {
    int status;
    std::string body;
    Outcome outcome;
    std::string ack;  // the debug line's numbers for an upload
  };
  const Case cases[] = {
      {200, "{\"received\":2,\"inserted\":1,\"duplicates\":1,\"extra\":[]}", Uploaded,
       "2 sent, 1 inserted, 1"},
      {201, "", Uploaded, "0 sent, 0 inserted, 0"},
      {200, "<html>", Uploaded, "0 sent, 0 inserted, 0"},
      {200, "{\"received\":-1}", Uploaded, "0 sent, 0 inserted, 0"},
      {200, "{\"received\":1,\"received\":2}", Uploaded, "0 sent, 0 inserted, 0"},
      {200, "[]", Uploaded, "0 sent, 0 inserted, 0"},
      {401, "", KeptUncounted, ""},
      {429, "", KeptUncounted, ""},
      {408, "", KeptCounted, ""},
      {500, "", KeptCounted, ""},
      {504, "", KeptCounted, ""},
      {302, "", KeptCounted, ""},
      {600, "", KeptCounted, ""},
      {400, "", Refused, ""},
      {404, "", Refused, ""},
      {409, "", Refused, ""},
      {422, "", Refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.status, c.body));
    testing::LogCapture logs;
    testing::TestSpool s;
    s.add(row("young", 0, 1));
    s.add(row("old", 4, 2));
    fake.reply_once("POST", PATH, Reply::text(c.status, c.body, "application/json"));
    DrainReport report = drain(s);
    const std::string error = fmt::format("HTTP {} on POST /app-usage", c.status);
    switch (c.outcome) {
      case Uploaded:
        EXPECT_EQ(report, (DrainReport{std::nullopt, 0, 2, 0, 0, 0, 0, false}));
        EXPECT_EQ(s.app_usage_rows(), 0);
        EXPECT_TRUE(logs.contains("app usage: " + c.ack + " duplicate")) << logs.dump();
        EXPECT_FALSE(logs.contains("refused"));
        break;
      case KeptUncounted:
        EXPECT_EQ(report, (DrainReport{FailureKind::Http, static_cast<uint16_t>(c.status), 0, 2, 2,
                                       0, 0, true}));
        EXPECT_EQ(s.app_usage("young")->attempt_count, 0);
        EXPECT_EQ(s.app_usage("old")->attempt_count, 4);
        EXPECT_EQ(s.app_usage("old")->last_error, error);
        EXPECT_TRUE(s.app_usage("old")->last_attempt_at.has_value());
        break;
      case KeptCounted:
        // The row that reaches five attempts is given up; the other stays.
        EXPECT_EQ(report, (DrainReport{FailureKind::Http, static_cast<uint16_t>(c.status), 0, 2, 1,
                                       0, 0, true}));
        EXPECT_EQ(s.app_usage("young")->attempt_count, 1);
        EXPECT_EQ(s.app_usage("young")->last_error, error);
        EXPECT_FALSE(s.app_usage("old").has_value());
        break;
      case Refused:
        EXPECT_EQ(report, (DrainReport{std::nullopt, 0, 0, 2, 0, 0, 0, false}));
        EXPECT_EQ(s.app_usage_rows(), 0);
        break;
    }
    if (c.outcome != Uploaded) {
      EXPECT_TRUE(logs.contains(
          "warning fennowick_desktop_agent_lib::sync: app usage drain refused: " + error))
          << logs.dump();
    }
  }
}

TEST_F(AppUsageUploadTest, NoAnswerNotesEveryRowWithoutALogLine) {
  const std::string closed_base = testing::refused_base_url();
  struct Case {
    std::function<void(SyncContext&)> setup;
    FailureKind kind;
  };
  const Case cases[] = {
      {[&](SyncContext& c) {
         fake.reply_once("POST", PATH, Reply::hang());
         c.request_timeout = 300ms;
       },
       FailureKind::Timeout},
      {[&](SyncContext& c) { c.api_base_url = closed_base; }, FailureKind::Connect},
      {[&](SyncContext&) { fake.reply_once("POST", PATH, Reply::drop()); }, FailureKind::Connect},
      {[&](SyncContext& c) { c.workspace_id = ws() + "\r\nX-Injected: 1"; }, FailureKind::Connect},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    testing::TestSpool s;
    SyncContext ctx = context;
    c.setup(ctx);
    for (const char* id : {"a", "b"}) {
      QueuedAppUsage r = row(id, 4);
      r.workspace_id = ctx.workspace_id;
      s.add(r);
    }
    auto r = TEST_drain_app_usage(*s, ctx, clock);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (DrainReport{c.kind, 0, 0, 2, 2, 0, 0, true}));
    for (const char* id : {"a", "b"}) {
      EXPECT_EQ(s.app_usage(id)->attempt_count, 4);
      EXPECT_EQ(s.app_usage(id)->last_error, "network error on POST /app-usage");
    }
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
  }
  EXPECT_EQ(fake.app_usage_items().size(), 0u);
}

// A captive portal's page in answer to the upload: the batch stays, as when
// no answer came, and the warning names what answered.
TEST_F(AppUsageUploadTest, APortalsPageKeepsTheBatch) {
  testing::LogCapture logs;
  spool.add(row("a", 4, 1));
  spool.add(row("b", 0, 2));
  fake.reply_once("POST", PATH, Reply::text(200, "<html>Log in</html>", "text/html"));
  EXPECT_EQ(drain(spool), (DrainReport{FailureKind::Connect, 0, 0, 2, 2, 0, 0, true}));
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(spool.app_usage(id).has_value()) << id;
    EXPECT_EQ(spool.app_usage(id)->last_error,
              "network error on POST /app-usage: not an answer of the service (content type "
              "text/html)");
  }
  EXPECT_EQ(spool.app_usage("a")->attempt_count, 4);
  EXPECT_EQ(spool.app_usage("b")->attempt_count, 0);
  EXPECT_TRUE(fake.app_usage_items().empty());
  EXPECT_TRUE(logs.contains(
      "warning fennowick_desktop_agent_lib::sync: POST /app-usage: HTTP 200 is not an answer of "
      "the service (content type text/html); kept for the next pass"))
      << logs.dump();

  // An acknowledgement beyond its limit is the service's all the same (it
  // says JSON): the rows go, the acknowledgement counts as none.
  Reply long_ack = Reply::stream(size_t{1} << 20, true);
  long_ack.content_type = "application/json";
  fake.reply_once("POST", PATH, std::move(long_ack));
  EXPECT_EQ(drain(spool), (DrainReport{std::nullopt, 0, 2, 0, 0, 0, 0, false}));
  EXPECT_TRUE(logs.contains("app usage: 0 sent, 0 inserted, 0 duplicate")) << logs.dump();
}

TEST_F(AppUsageUploadTest, AtMostTwoHundredRowsPerPass) {
  for (int i = 0; i < 205; ++i) spool.add(row(fmt::format("u{:03}", i), 0, i));
  context.batch_limit = 1;  // not the app-usage limit
  EXPECT_EQ(drain(spool), (DrainReport{std::nullopt, 0, 200, 0, 5, 0, 0, false}));
  EXPECT_TRUE(spool.app_usage("u204").has_value());
  EXPECT_FALSE(spool.app_usage("u199").has_value());
  EXPECT_EQ(drain(spool).uploaded, 5u);
  EXPECT_EQ(drain(spool), DrainReport{});
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST(AppUsageAck, CountsOrZeroAndRefusals) {
  struct Case {
    std::string body;
    std::optional<AppUsageAck> want;  // nothing: refused
  };
  const Case cases[] = {
      {R"({})", AppUsageAck{}},
      {R"({"received":3,"inserted":2,"duplicates":1,"other":"x"})", AppUsageAck{3, 2, 1}},
      {R"({"received":4294967295})", AppUsageAck{4294967295u, 0, 0}},
      {R"({"received":4294967296})", std::nullopt},
      {R"({"inserted":-1})", std::nullopt},
      {R"({"duplicates":1.0})", std::nullopt},
      {R"({"received":null})", std::nullopt},
      {R"({"received":1,"received":2})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_app_usage_ack(c.body);
    ASSERT_EQ(got.ok(), c.want.has_value()) << c.body;
    if (c.want) {
      EXPECT_EQ(*got, *c.want) << c.body;
    }
  }
}

TEST_F(AppUsageUploadTest, SettingsSwitches) {
  struct Case {
    std::string body;
    AppUsageSwitches want;
  };
  const Case cases[] = {
      {R"({"settings":{}})", {true, false, false, false}},
      {R"({"settings":{"enabled":false,"collectDomains":true,"collectWindowTitles":true,"collectInputActivity":true},"other":1})",
       {false, true, true, true}},
      {R"({"settings":{"enabled":null,"collectDomains":null,"unknown":"x"}})",
       {true, false, false, false}},
      {R"( {"settings":{"collectInputActivity":true}} )", {true, false, false, true}},
  };
  for (const auto& c : cases) {
    fake.reply_once("GET", SETTINGS_PATH, Reply::text(200, c.body, "application/json"));
    auto got = fetch_app_usage_settings(context);
    ASSERT_TRUE(got.ok()) << c.body << ": " << got.error().error.display();
    EXPECT_EQ(*got, c.want) << c.body;
  }
  // The fake's own route.
  fake.set_app_usage_settings({{"enabled", true}, {"collectWindowTitles", true}});
  auto own = fetch_app_usage_settings(context);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, (AppUsageSwitches{true, false, true, false}));

  auto sent = fake.requests_to("GET", SETTINGS_PATH);
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + context.token);
    EXPECT_EQ(r.header("x-workspace-id"), ws());
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_FALSE(r.header("content-type").has_value());
  }
  // A fresh connection every time: this request does not use the shared client.
  EXPECT_NE(sent[0].client_port, sent[1].client_port);
}

TEST_F(AppUsageUploadTest, SettingsFailures) {
  struct Case {
    Reply reply;
    std::string outermost;
    std::optional<FailureKind> kind;
    // Short only where no answer comes: an answer (even 32 MiB of one) must
    // never race the time-out on a loaded machine.
    std::chrono::milliseconds timeout = SYNC_REQUEST_TIMEOUT;
    uint16_t status = 0;  // carried with kind Http
  };
  Reply endless_json = Reply::stream(http::MAX_RESPONSE_BODY + 10, true);
  endless_json.content_type = "application/json";
  std::string many_values = "{\"settings\":{},\"x\":[0";
  for (size_t i = 0; i < POLICY_ANSWER.max_values; ++i) many_values += ",0";
  many_values += "]}";
  const std::string parsing = "parsing app-usage settings JSON";
  const Case cases[] = {
      {Reply::text(200, "{}", "application/json"), parsing, std::nullopt},
      {Reply::text(200, R"({"settings":null})", "application/json"), parsing, std::nullopt},
      {Reply::text(200, R"({"settings":[]})", "application/json"), parsing, std::nullopt},
      {Reply::text(200, R"({"settings":{"enabled":"yes"}})", "application/json"), parsing,
       std::nullopt},
      {Reply::text(200, R"({"settings":{"enabled":true,"enabled":false}})", "application/json"),
       parsing, std::nullopt},
      {Reply::text(200, R"({"settings":{},"settings":{}})", "application/json"), parsing,
       std::nullopt},
      {Reply::text(200, "[1]", "application/json"), parsing, std::nullopt},
      {Reply::text(200, "", "application/json"), parsing, std::nullopt},
      {Reply::text(200, "{\"settings\":{\"enabled\":tru", "application/json"), parsing,
       std::nullopt},
      {Reply::text(200, "\xFF\xFE", "application/json"), parsing, std::nullopt},
      // Nothing after a NUL byte would be looked at by the JSON library.
      {Reply::text(200, std::string("{\"settings\":{}}\0garbage", 23), "application/json"), parsing,
       std::nullopt},
      // Beyond the policies' limits: no whole policy came.
      {endless_json, parsing, std::nullopt},
      {Reply::text(200, many_values, "application/json"), parsing, std::nullopt},
      // An answer that is no success carries its status, so that a refused
      // token reads as one.
      {Reply::json(404, {}), "GET /app-usage/settings returned HTTP 404 Not Found",
       FailureKind::Http, SYNC_REQUEST_TIMEOUT, 404},
      {Reply::json(401, {}), "GET /app-usage/settings returned HTTP 401 Unauthorized",
       FailureKind::Http, SYNC_REQUEST_TIMEOUT, 401},
      {Reply::json(503, {}), "GET /app-usage/settings returned HTTP 503 Service Unavailable",
       FailureKind::Http, SYNC_REQUEST_TIMEOUT, 503},
      {Reply::text(302, ""), "GET /app-usage/settings returned HTTP 302 Found", FailureKind::Http,
       SYNC_REQUEST_TIMEOUT, 302},
      {Reply::drop(), "GET /app-usage/settings", FailureKind::Connect},
      // A page that is not the service's stands for a service not reached.
      {Reply::text(200, "<html>Please log in to the Wi-Fi</html>", "text/html"), parsing,
       FailureKind::Connect},
      {Reply::stream(http::MAX_RESPONSE_BODY + 10), parsing, FailureKind::Connect},
      {Reply::hang(), "GET /app-usage/settings", FailureKind::Timeout, 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body.substr(0, 40) + " " + std::to_string(c.reply.status));
    fake.reply_once("GET", SETTINGS_PATH, c.reply);
    SyncContext ctx = context;
    ctx.request_timeout = c.timeout;
    auto got = fetch_app_usage_settings(ctx);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().error.outermost(), c.outermost) << got.error().error.display();
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().http_status, c.status);
  }
  // The refusals beyond the limits and of a foreign page say why.
  fake.reply_once("GET", SETTINGS_PATH, endless_json);
  EXPECT_EQ(fetch_app_usage_settings(context).error().error.display(),
            "parsing app-usage settings JSON: the answer is larger than 64 KiB");
  fake.reply_once("GET", SETTINGS_PATH, Reply::text(200, many_values, "application/json"));
  EXPECT_EQ(fetch_app_usage_settings(context).error().error.display(),
            "parsing app-usage settings JSON: more than 2048 values");
  fake.reply_once("GET", SETTINGS_PATH, Reply::text(200, "<html>", "text/html"));
  EXPECT_EQ(fetch_app_usage_settings(context).error().error.display(),
            "parsing app-usage settings JSON: not an answer of the service (content type "
            "text/html)");
  // The reader names the record it wanted.
  fake.reply_once("GET", SETTINGS_PATH, Reply::text(200, "[]", "application/json"));
  EXPECT_EQ(fetch_app_usage_settings(context).error().error.display(),
            "parsing app-usage settings JSON: expected struct AppUsageSettingsEnvelope, found an "
            "array");

  // Nothing leaves for a token that cannot be a header value.
  fake.clear_requests();
  context.token += "\n";
  auto refused = fetch_app_usage_settings(context);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::Connect);
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace fw::server
