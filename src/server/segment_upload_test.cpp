#include "server/segment_upload.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/log_capture.hpp"
#include "testing/upload_fixture.hpp"

namespace fw::server {
namespace {

using namespace std::chrono_literals;
using testing::ARCHIVED_PROJECT;
using testing::FakeService;
using testing::PROJECT;
using testing::QueuedSegment;
using testing::Reply;

const std::string PATH = FakeService::api("/time-entries");

class SegmentUploadTest : public testing::UploadTest {
 protected:
  // Rows "seg-1".."seg-n" of the context's workspace, queued in that order.
  void queue(int n, std::optional<std::string> project = PROJECT) {
    for (int i = 1; i <= n; ++i) {
      QueuedSegment row;
      row.id = "seg-" + std::to_string(i);
      row.workspace_id = ws();
      row.project_id = project;
      row.started_at += 100 * i;
      row.ended_at += 100 * i;
      row.created_at = 1000 + i;
      spool.add(row);
    }
  }
  DrainReport drain() { return report_of(TEST_drain_time_entries(*spool, context, clock)); }
};

TEST_F(SegmentUploadTest, SendsOneExactRequestPerSegment) {
  fake.add_task(PROJECT, {{"id", "task-7"}, {"name", "Docs"}});
  QueuedSegment row;
  row.id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  row.workspace_id = ws();
  row.project_id = "  " + PROJECT + "\t";
  row.task_id = "task-7";
  row.description = " Write the docs ";
  row.billable = true;
  spool.add(row);
  context.api_base_url = fake.base_url() + "///";

  DrainReport report = drain();
  EXPECT_EQ(report, (DrainReport{std::nullopt, 0, 1, 0, 0, 0, 0, false}));
  EXPECT_FALSE(spool.segment(row.id).has_value());

  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/time-entries");
  EXPECT_EQ(sent[0].body,
            "{\"billable\":true,\"description\":\"Write the docs\",\"endTime\":\"2026-01-02T03:"
            "05:05+00:00\",\"projectId\":\"" +
                PROJECT +
                "\",\"source\":\"tauri_auto\",\"sourceRef\":\"0190a1b2-c3d4-7e5f-8a9b-"
                "0c1d2e3f4a5b\",\"startTime\":\"2026-01-02T03:04:05+00:00\",\"taskId\":\"task-"
                "7\"}");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + context.token);
  EXPECT_EQ(sent[0].header("x-workspace-id"), ws());
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header_count("content-type"), 1u);
  EXPECT_FALSE(sent[0].header("accept").has_value());
  EXPECT_FALSE(sent[0].header("expect").has_value());
  ASSERT_EQ(fake.time_entries().size(), 1u);
  EXPECT_EQ(fake.time_entries()[0]["durationSeconds"], 60);
}

// A stored time the reader cannot take is sent as the pass clock's time.
TEST_F(SegmentUploadTest, TimesOutOfRangeAreThePassClocksNow) {
  queue(1);
  ASSERT_TRUE(spool.conn()
                  .exec("UPDATE pending_segments SET started_at = 9000000000000000000, "
                        "ended_at = -9000000000000000000")
                  .ok());
  clock.set_wall(WallTime(std::chrono::seconds(1767400000)));
  EXPECT_EQ(drain().uploaded, 1u);
  ASSERT_EQ(fake.time_entries().size(), 1u);
  EXPECT_EQ(fake.time_entries()[0]["startTime"], "2026-01-03T00:26:40+00:00");
  EXPECT_EQ(fake.time_entries()[0]["endTime"], "2026-01-03T00:26:40+00:00");
}

TEST_F(SegmentUploadTest, NothingToSendSendsNothing) {
  QueuedSegment blocked;
  blocked.id = "b";
  blocked.workspace_id = ws();
  blocked.blocked_reason = "refused before";
  spool.add(blocked);
  QueuedSegment other;
  other.id = "o";
  other.workspace_id = "another-workspace";
  spool.add(other);
  EXPECT_EQ(drain(), DrainReport{});
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_EQ(spool.segment_rows(), 2);
}

// Every answer of the service and how it settles the first row; the second
// row is then answered by the fake's own route (accepted) when the pass goes on.
TEST_F(SegmentUploadTest, OutcomeOfEveryAnswer) {
  enum Outcome { Accepted, Blocked, Retried };
  struct Case {
    int status;
    std::string body;
    Outcome outcome;
    std::string text;  // blocked: the reason; retried: the error recorded
  };
  const std::string archived =
      "projet archiv\xC3\xA9 \xE2\x80\x94 restaurez-le ou choisissez un projet actif";
  const std::string week =
      "semaine d\xC3\xA9j\xC3\xA0 soumise ou approuv\xC3\xA9\x65 \xE2\x80\x94 rouvrez la "
      "p\xC3\xA9riode";
  const Case cases[] = {
      {200, "{}", Accepted, ""},
      {201, "", Accepted, ""},
      {204, "", Accepted, ""},
      {299, "not json", Accepted, ""},
      {409, "{\"detail\":\"A time entry with this SOURCEREF Already Exists\"}", Accepted, ""},
      {409, "{\"detail\":\"Project is ARCHIVED\"}", Blocked, archived},
      {409, "{\"detail\":\"La semaine est verrouill\xC3\xA9\x65\"}", Blocked, week},
      {409, "{\"detail\":\"feuille SOUMISE\"}", Blocked, week},
      {409, "{\"detail\":\"timesheet submitted\"}", Blocked, week},
      {409, "{\"detail\":\"period Approved\"}", Blocked, week},
      {409, "{\"detail\":\"sourceRef taken\"}", Blocked, "refus du serveur (HTTP 409)"},
      {409, "\xFF\xFE archiv \xFF", Blocked, archived},
      {404, "{\"detail\":\"project not found\"}", Blocked, "projet ou t\xC3\xA2\x63he introuvable"},
      {400, "", Blocked, "refus du serveur (HTTP 400)"},
      {403, "{\"detail\":\"archived\"}", Blocked, "refus du serveur (HTTP 403)"},
      {422, "{}", Blocked, "refus du serveur (HTTP 422)"},
      {499, "", Blocked, "refus du serveur (HTTP 499)"},
      {401, "", Retried, "HTTP 401 on POST /time-entries"},
      {408, "", Retried, "HTTP 408 on POST /time-entries"},
      {429, "", Retried, "HTTP 429 on POST /time-entries"},
      {500, "", Retried, "HTTP 500 on POST /time-entries"},
      {503, "", Retried, "HTTP 503 on POST /time-entries"},
      {599, "", Retried, "HTTP 599 on POST /time-entries"},
      {300, "", Retried, "HTTP 300 on POST /time-entries"},
      {302, "", Retried, "HTTP 302 on POST /time-entries"},
      {600, "", Retried, "HTTP 600 on POST /time-entries"},
      {799, "", Retried, "HTTP 799 on POST /time-entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("status {} body {}", c.status, c.body));
    testing::TestSpool fresh;
    for (int i = 1; i <= 2; ++i) {
      QueuedSegment row;
      row.id = fmt::format("seg-{}-{}", c.status, i);
      row.workspace_id = ws();
      row.project_id = PROJECT;
      row.created_at = 1000 + i;
      fresh.add(row);
    }
    const std::string first = fmt::format("seg-{}-1", c.status);
    const std::string second = fmt::format("seg-{}-2", c.status);
    fake.reply_once("POST", PATH, Reply::text(c.status, c.body, "application/json"));
    ::testing::internal::CaptureStderr();
    auto r = TEST_drain_time_entries(*fresh, context, clock);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error().display();

    auto row = fresh.segment(first);
    switch (c.outcome) {
      case Accepted:
        EXPECT_FALSE(row.has_value());
        EXPECT_EQ(*r, (DrainReport{std::nullopt, 0, 2, 0, 0, 0, 0, false}));
        break;
      case Blocked:
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->blocked_reason, c.text);
        EXPECT_EQ(row->last_error, c.text);
        EXPECT_EQ(row->attempt_count, 0);
        EXPECT_TRUE(row->last_attempt_at.has_value());
        EXPECT_NE(err.find("[sync] segment " + first + " blocked: " + c.text + "\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(*r, (DrainReport{std::nullopt, 0, 1, 0, 0, 0, 1, false}));
        break;
      case Retried:
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->attempt_count, 1);
        EXPECT_EQ(row->last_error, c.text);
        EXPECT_FALSE(row->blocked_reason.has_value());
        EXPECT_TRUE(fresh.segment(second).has_value());
        EXPECT_EQ(fresh.segment(second)->attempt_count, 0);
        EXPECT_EQ(*r, (DrainReport{FailureKind::Http, static_cast<uint16_t>(c.status), 0, 1, 2, 0,
                                   0, true}));
        break;
    }
    if (c.outcome != Retried) {
      EXPECT_FALSE(fresh.segment(second).has_value());
    }
  }
}

// The service's own answers: a sourceRef it already has, an archived project.
TEST_F(SegmentUploadTest, DuplicatesAreTakenAndArchivedProjectsBlocked) {
  queue(1);
  ASSERT_EQ(drain().uploaded, 1u);
  queue(1);  // the same id again: the service already has it
  EXPECT_EQ(drain(), (DrainReport{std::nullopt, 0, 1, 0, 0, 0, 0, false}));
  EXPECT_EQ(fake.time_entries().size(), 1u);
  EXPECT_EQ(spool.segment_rows(), 0);

  QueuedSegment old;
  old.id = "old";
  old.workspace_id = ws();
  old.project_id = ARCHIVED_PROJECT;
  spool.add(old);
  EXPECT_EQ(drain(), (DrainReport{std::nullopt, 0, 0, 0, 0, 0, 1, false}));
  EXPECT_EQ(spool.segment("old")->blocked_reason,
            "projet archiv\xC3\xA9 \xE2\x80\x94 restaurez-le ou choisissez un projet actif");
  // A blocked row is never selected again.
  EXPECT_EQ(drain(), DrainReport{});
  EXPECT_EQ(fake.requests_to("POST", PATH).size(), 3u);
}

TEST_F(SegmentUploadTest, RetryStatusOnTheThirdRowEndsThePass) {
  for (int status : {401, 408, 429, 500, 302}) {
    SCOPED_TRACE(status);
    testing::TestSpool fresh;
    for (int i = 1; i <= 10; ++i) {
      QueuedSegment row;
      row.id = fmt::format("s{}-{:02}", status, i);
      row.workspace_id = ws();
      row.project_id = i == 2 ? std::optional<std::string>(ARCHIVED_PROJECT) : PROJECT;
      row.created_at = 1000 + i;
      fresh.add(row);
    }
    fake.clear_requests();
    fake.reply_once("POST", PATH, Reply::json(201, {}));
    fake.reply_once("POST", PATH, Reply::json(409, {{"detail", "archived project"}}));
    fake.reply_once("POST", PATH, Reply::json(status, {{"detail", "later"}}));
    auto r = TEST_drain_time_entries(*fresh, context, clock);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r,
              (DrainReport{FailureKind::Http, static_cast<uint16_t>(status), 1, 1, 8, 0, 1, true}));
    EXPECT_EQ(fake.request_count(), 3u);
    EXPECT_FALSE(fresh.segment(fmt::format("s{}-01", status)).has_value());
    EXPECT_TRUE(fresh.segment(fmt::format("s{}-02", status))->blocked_reason.has_value());
    EXPECT_EQ(fresh.segment(fmt::format("s{}-03", status))->last_error,
              fmt::format("HTTP {} on POST /time-entries", status));
    for (int i = 4; i <= 10; ++i) {
      auto untouched = fresh.segment(fmt::format("s{}-{:02}", status, i));
      ASSERT_TRUE(untouched.has_value());
      EXPECT_EQ(untouched->attempt_count, 0);
      EXPECT_FALSE(untouched->last_attempt_at.has_value());
    }
  }
}

// Requests that get no answer, and requests that cannot be sent at all.
TEST_F(SegmentUploadTest, NoAnswerRecordsTheNetworkFailure) {
  struct Case {
    std::string name;
    std::function<void(SyncContext&)> setup;
    FailureKind kind;
    std::string error;
    bool reaches_server;
  };
  const std::string closed_base = testing::refused_base_url();
  const Case cases[] = {
      {"time-out",
       [&](SyncContext& c) {
         fake.reply_once("POST", PATH, Reply::hang());
         c.request_timeout = 300ms;
       },
       FailureKind::Timeout, "network: timeout", true},
      // An interim status is never a final answer: the client waits on for
      // one, and what follows it is no answer either.
      {"interim status only",
       [&](SyncContext& c) {
         fake.reply_once("POST", PATH, Reply::text(100, ""));
         c.request_timeout = 300ms;
       },
       FailureKind::Timeout, "network: timeout", true},
      {"interim status, then no status line",
       [&](SyncContext&) { fake.reply_once("POST", PATH, Reply::text(199, "{}")); },
       FailureKind::Connect, "network: connection failed", true},
      {"refused", [&](SyncContext& c) { c.api_base_url = closed_base; }, FailureKind::Connect,
       "network: connection failed", false},
      {"reset mid-body", [&](SyncContext&) { fake.reply_once("POST", PATH, Reply::drop()); },
       FailureKind::Connect, "network: connection failed", true},
      // An endless success that is no JSON is no answer of the service; it is
      // read up to the upload answers' limit and no further.
      {"endless answer",
       [&](SyncContext&) {
         fake.reply_once("POST", PATH, Reply::stream(http::MAX_RESPONSE_BODY + 1, true));
       },
       FailureKind::Connect,
       "network: not an answer of the service (content type application/octet-stream)", true},
      {"no scheme",
       [&](SyncContext& c) {
         c.api_base_url = "127.0.0.1:" + std::to_string(fake.port()) + "/api";
       },
       FailureKind::Connect, "network: connection failed", false},
      {"line break in the token", [&](SyncContext& c) { c.token += "\r\nX-Injected: yes"; },
       FailureKind::Connect, "network: connection failed", false},
      {"NUL in the token", [&](SyncContext& c) { c.token += std::string("\0x", 2); },
       FailureKind::Connect, "network: connection failed", false},
      {"line break in the workspace", [&](SyncContext& c) { c.workspace_id += "\n"; },
       FailureKind::Connect, "network: connection failed", false},
  };
  testing::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestSpool fresh;
    SyncContext ctx = context;
    c.setup(ctx);
    for (int i = 1; i <= 3; ++i) {
      QueuedSegment row;
      row.id = "n" + std::to_string(i);
      row.workspace_id = ctx.workspace_id;
      row.created_at = 1000 + i;
      fresh.add(row);
    }
    fake.clear_requests();
    auto r = TEST_drain_time_entries(*fresh, ctx, clock);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, (DrainReport{c.kind, 0, 0, 1, 3, 0, 0, true}));
    EXPECT_EQ(fresh.segment("n1")->attempt_count, 1);
    EXPECT_EQ(fresh.segment("n1")->last_error, c.error);
    EXPECT_EQ(fresh.segment("n2")->attempt_count, 0);
    EXPECT_EQ(fresh.segment("n3")->attempt_count, 0);
    if (!c.reaches_server) {
      EXPECT_EQ(fake.request_count(), 0u);
    }
  }
  EXPECT_FALSE(logs.contains(context.token)) << logs.dump();
}

// A captive portal (or a proxy's login page) answers every POST with 200 and
// a page: nothing reached the service, so nothing is deleted.
TEST_F(SegmentUploadTest, APortalsPageIsNoAcceptance) {
  testing::LogCapture logs;
  queue(3);
  const std::string page = "<html><body>Please log in to the Wi-Fi</body></html>";
  fake.reply_always("POST", PATH, Reply::text(200, page, "text/html"));
  EXPECT_EQ(drain(), (DrainReport{FailureKind::Connect, 0, 0, 1, 3, 0, 0, true}));
  EXPECT_EQ(spool.segment_rows(), 3);
  EXPECT_EQ(spool.segment("seg-1")->attempt_count, 1);
  EXPECT_EQ(spool.segment("seg-1")->last_error,
            "network: not an answer of the service (content type text/html)");
  EXPECT_FALSE(spool.segment("seg-1")->blocked_reason.has_value());
  EXPECT_EQ(spool.segment("seg-2")->attempt_count, 0);
  EXPECT_TRUE(fake.time_entries().empty());
  EXPECT_TRUE(logs.contains(
      "warning fennowick_desktop_agent_lib::sync: POST /time-entries: HTTP 200 is not an answer "
      "of the service (content type text/html); kept for the next pass"))
      << logs.dump();

  // Once the portal lets the agent through, every row goes up.
  fake.clear_replies();
  EXPECT_EQ(drain(), (DrainReport{std::nullopt, 0, 3, 0, 0, 0, 0, false}));
  EXPECT_EQ(fake.time_entries().size(), 3u);
}

// Which successes count as the service's acceptance: an empty body, or a
// JSON one (whatever it says, and however long); not any other body.
TEST_F(SegmentUploadTest, ASuccessCountsWhenItCanBeTheServicesAnswer) {
  struct Case {
    Reply reply;
    bool accepted;
  } cases[] = {
      {Reply::text(201, "", "text/html"), true},
      {Reply::text(204, "", ""), true},
      {Reply::text(200, "{}", "application/json; charset=utf-8"), true},
      {Reply::text(200, "not json", "application/json"), true},
      {Reply::text(200, std::string(200000, ' '), "application/problem+json"), true},
      {Reply::text(200, "{}", "text/html"), false},
      {Reply::text(202, "ok", "text/plain"), false},
      {Reply::text(200, "{}", ""), false},
      {Reply::text(299, "{}", "application/jsonx"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.content_type + " " + c.reply.body.substr(0, 10));
    testing::TestSpool fresh;
    QueuedSegment row;
    row.id = "only";
    row.workspace_id = ws();
    row.project_id = PROJECT;
    fresh.add(row);
    fake.reply_once("POST", PATH, c.reply);
    auto r = TEST_drain_time_entries(*fresh, context, clock);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->uploaded, c.accepted ? 1u : 0u);
    EXPECT_EQ(fresh.segment("only").has_value(), !c.accepted);
    EXPECT_EQ(r->failure_kind, c.accepted ? std::nullopt : std::optional(FailureKind::Connect));
  }
}

TEST_F(SegmentUploadTest, RowsWithoutAProjectAreDroppedAndTheNextOneSent) {
  testing::LogCapture logs;
  QueuedSegment blank;
  blank.id = "blank";
  blank.workspace_id = ws();
  blank.project_id = " \t ";
  blank.created_at = 1;
  spool.add(blank);
  QueuedSegment none = blank;
  none.id = "none";
  none.project_id.reset();
  none.created_at = 2;
  spool.add(none);
  QueuedSegment own = blank;
  own.id = "own";
  own.project_id = PROJECT;
  own.created_at = 3;
  spool.add(own);

  // A blank row takes the fallback, trimmed.
  context.default_project_id = "\n" + PROJECT + " ";
  EXPECT_EQ(drain().uploaded, 3u);
  for (const auto& e : fake.time_entries()) EXPECT_EQ(e["projectId"], PROJECT);

  // Without a usable fallback both are dropped; the row with a project still goes.
  blank.id = "blank2";
  none.id = "none2";
  own.id = "own2";
  spool.add(blank);
  spool.add(none);
  spool.add(own);
  for (std::optional<std::string> fallback :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    context.default_project_id = fallback;
    ::testing::internal::CaptureStderr();
    DrainReport report = drain();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (fallback) {
      EXPECT_EQ(report, DrainReport{});  // nothing left
      continue;
    }
    EXPECT_EQ(report, (DrainReport{std::nullopt, 0, 1, 0, 0, 2, 0, false}));
    for (const char* id : {"blank2", "none2"}) {
      EXPECT_NE(err.find(fmt::format("[sync] segment {} dropped: no project (P211); select a "
                                     "project before tracking\n",
                                     id)),
                std::string::npos)
          << err;
      EXPECT_TRUE(logs.contains(fmt::format(
          "warning fennowick_desktop_agent_lib::sync: segment {} dropped: no project", id)))
          << logs.dump();
    }
  }
  EXPECT_EQ(spool.segment_rows(), 0);
  EXPECT_EQ(fake.time_entries().size(), 4u);
}

TEST_F(SegmentUploadTest, DatabaseFailuresEndThePassAndKeepWhatWasSettled) {
  queue(3);
  ASSERT_TRUE(spool.conn()
                  .exec("CREATE TRIGGER no_block BEFORE UPDATE OF blocked_reason ON "
                        "pending_segments BEGIN SELECT RAISE(ABORT, 'blocked update refused'); END")
                  .ok());
  fake.reply_once("POST", PATH, Reply::json(201, {}));
  fake.reply_once("POST", PATH, Reply::json(404, {}));
  auto r = TEST_drain_time_entries(*spool, context, clock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "blocked update refused");
  EXPECT_FALSE(spool.segment("seg-1").has_value());
  EXPECT_FALSE(spool.segment("seg-2")->blocked_reason.has_value());
  EXPECT_TRUE(spool.segment("seg-3").has_value());

  // A row that cannot be read and then cannot be set aside either ends the
  // pass before anything is sent.
  fake.clear_requests();
  ASSERT_TRUE(
      spool.conn().exec("UPDATE pending_segments SET started_at = 'soon' WHERE id = 'seg-2'").ok());
  auto unreadable = TEST_drain_time_entries(*spool, context, clock);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().display(), "blocked update refused");
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_TRUE(spool.segment("seg-3").has_value());
}

// The requests of one pass share one connection; the next pass, more than 4 s
// later, opens a new one.
TEST_F(SegmentUploadTest, OnePassOneConnection) {
  queue(6);
  EXPECT_EQ(drain().uploaded, 6u);
  auto first = fake.requests();
  ASSERT_EQ(first.size(), 6u);
  for (const auto& r : first) EXPECT_EQ(r.client_port, first[0].client_port);

  std::this_thread::sleep_for(http::POOL_IDLE_TIMEOUT + 300ms);
  QueuedSegment late;
  late.id = "late";
  late.workspace_id = ws();
  spool.add(late);
  EXPECT_EQ(drain().uploaded, 1u);
  auto all = fake.requests();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_NE(all[6].client_port, first[0].client_port);
}

}  // namespace
}  // namespace fw::server
