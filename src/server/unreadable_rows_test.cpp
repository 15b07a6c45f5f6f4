// A queued row that cannot be read (a value of the wrong type in a damaged
// or hand-edited spool) is set aside, and every upload pass goes on with the
// rows around it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/app_usage_upload.hpp"
#include "server/screenshot_upload.hpp"
#include "server/segment_upload.hpp"
#include "server/upload_batch.hpp"
#include "spool/queue.hpp"
#include "testing/log_capture.hpp"
#include "testing/upload_fixture.hpp"

namespace fw::server {
namespace {

using testing::FakeService;
using testing::QueuedAppUsage;
using testing::QueuedScreenshot;
using testing::QueuedSegment;
using testing::TestSpool;
using testing::UploadTest;

// What differs between the three queues.
struct Queue {
  const char* table;
  std::function<void(TestSpool&, const std::string& workspace, const std::string& id,
                     int64_t created)>
      add;
  std::function<Result<DrainReport>(TestSpool&, const SyncContext&, const Clock&)> drain;
  // The ids the service was sent, in order, by every request so far.
  std::function<std::vector<std::string>(const FakeService&)> sent;
};

std::vector<std::string> sent_values(const FakeService& fake, const std::string& path,
                                     const char* key) {
  std::vector<std::string> ids;
  for (const auto& request : fake.requests()) {
    if (request.path != FakeService::api(path)) continue;
    const auto body = nlohmann::json::parse(request.body);
    if (body.contains("items")) {
      for (const auto& item : body["items"]) ids.push_back(item[key].get<std::string>());
    } else {
      ids.push_back(body[key].get<std::string>());
    }
  }
  return ids;
}

const Queue SEGMENTS{
    "pending_segments",
    [](TestSpool& s, const std::string& workspace, const std::string& id, int64_t created) {
      QueuedSegment row;
      row.id = id;
      row.workspace_id = workspace;
      row.project_id = testing::PROJECT;
      row.created_at = created;
      s.add(row);
    },
    [](TestSpool& s, const SyncContext& context, const Clock& clock) {
      return TEST_drain_time_entries(*s, context, clock);
    },
    [](const FakeService& f) { return sent_values(f, "/time-entries", "sourceRef"); },
};

const Queue SCREENSHOTS{
    "pending_screenshots",
    [](TestSpool& s, const std::string& workspace, const std::string& id, int64_t created) {
      QueuedScreenshot row;
      row.id = id;
      row.workspace_id = workspace;
      row.created_at = created;
      s.add(row);
    },
    [](TestSpool& s, const SyncContext& context, const Clock& clock) {
      return TEST_drain_screenshots(*s, context, clock);
    },
    [](const FakeService& f) { return sent_values(f, "/screenshots/upload", "idempotencyKey"); },
};

const Queue APP_USAGE{
    "pending_app_usage",
    [](TestSpool& s, const std::string& workspace, const std::string& id, int64_t created) {
      QueuedAppUsage row;
      row.id = id;
      row.idempotency_key = id;
      row.workspace_id = workspace;
      row.created_at = created;
      s.add(row);
    },
    [](TestSpool& s, const SyncContext& context, const Clock& clock) {
      return TEST_drain_app_usage(*s, context, clock);
    },
    [](const FakeService& f) { return sent_values(f, "/app-usage", "idempotencyKey"); },
};

// Text in the first column of the first row; "<no row>" when there is none.
std::optional<std::string> text_of(TestSpool& s, const std::string& sql) {
  auto stmt = s.conn().prepare(sql);
  EXPECT_TRUE(stmt.ok());
  if (!stmt.ok() || !stmt->step().value_or(false)) return std::string("<no row>");
  return stmt->optional_text(0).value_or(std::string("<not text>"));
}

class UnreadableRowTest : public UploadTest {
 protected:
  void add(const Queue& q, TestSpool& s, const std::string& id, int64_t created) {
    q.add(s, ws(), id, created);
  }
  DrainReport drain(const Queue& q, TestSpool& s) { return report_of(q.drain(s, context, clock)); }
};

TEST_F(UnreadableRowTest, IsSetAsideAndThePassGoesOnWithTheOthers) {
  struct Case {
    const Queue* queue;
    int bad;             // position of the damaged row among r0, r1, r2
    const char* damage;  // SET clause that makes the row unreadable
    const char* failure;
    const char* column;
  } cases[] = {
      {&SEGMENTS, 0, "started_at = 'soon'", "reading pending segments", "started_at"},
      {&SEGMENTS, 1, "started_at = 'soon'", "reading pending segments", "started_at"},
      {&SEGMENTS, 2, "started_at = 'soon'", "reading pending segments", "started_at"},
      {&SEGMENTS, 1, "id = NULL", "reading pending segments", "id"},
      // A stored text that is not UTF-8 never reaches a request body, which
      // writes every text as it is.
      {&SEGMENTS, 1, "window_title = CAST(X'FF' AS TEXT)", "reading pending segments",
       "window_title"},
      {&SEGMENTS, 1, "description = CAST(X'4F6BC3' AS TEXT)", "reading pending segments",
       "description"},
      {&SCREENSHOTS, 0, "captured_at = 'soon'", "reading pending screenshots", "captured_at"},
      {&SCREENSHOTS, 1, "captured_at = 'soon'", "reading pending screenshots", "captured_at"},
      {&SCREENSHOTS, 2, "captured_at = 'soon'", "reading pending screenshots", "captured_at"},
      {&SCREENSHOTS, 1, "file_path = X'2F746D70'", "reading pending screenshots", "file_path"},
      {&SCREENSHOTS, 1, "monitor_name = CAST(X'44502DFE' AS TEXT)", "reading pending screenshots",
       "monitor_name"},
      {&APP_USAGE, 0, "started_at = 'soon'", "reading pending app usage", "started_at"},
      {&APP_USAGE, 1, "started_at = 'soon'", "reading pending app usage", "started_at"},
      {&APP_USAGE, 2, "started_at = 'soon'", "reading pending app usage", "started_at"},
      {&APP_USAGE, 1, "activity_level = 'high'", "reading pending app usage", "activity_level"},
      {&APP_USAGE, 1, "app_name = CAST(X'45648F' AS TEXT)", "reading pending app usage",
       "app_name"},
  };
  for (const Case& c : cases) {
    const std::string label = fmt::format("{} row {} with {}", c.queue->table, c.bad, c.damage);
    SCOPED_TRACE(label);
    TestSpool s;
    fake.clear_requests();
    testing::LogCapture logs;
    std::vector<std::string> good;
    for (int i = 0; i < 3; ++i) {
      const std::string id = "r" + std::to_string(i);
      add(*c.queue, s, id, 10 + i);
      if (i != c.bad) good.push_back(id);
    }
    const int64_t rowid = c.bad + 1;
    s.exec(fmt::format("UPDATE {} SET {} WHERE rowid = {}", c.queue->table, c.damage, rowid));

    const DrainReport first = drain(*c.queue, s);
    EXPECT_EQ(first.uploaded, 2u);
    EXPECT_EQ(first.failed, 0u);
    EXPECT_EQ(first.newly_blocked, 0u);
    EXPECT_FALSE(first.failure_kind.has_value());
    EXPECT_EQ(c.queue->sent(fake), good);
    EXPECT_EQ(s.count(fmt::format("SELECT COUNT(*) FROM {}", c.queue->table)), 1);
    EXPECT_EQ(s.count(fmt::format("SELECT rowid FROM {}", c.queue->table)), rowid);

    const std::string reason = fmt::format("ligne illisible (colonne {})", c.column);
    const std::string line_start =
        fmt::format("warning fennowick_desktop_agent_lib::sync: {}: column ", c.failure);
    EXPECT_EQ(logs.count(line_start), 1u) << logs.dump();
    EXPECT_EQ(logs.count(fmt::format("({})", c.column)), 1u) << logs.dump();
    const std::string where = fmt::format("{} row {} ", c.queue->table, rowid);
    if (c.queue == &SEGMENTS) {
      EXPECT_EQ(text_of(s, "SELECT blocked_reason FROM pending_segments"), reason);
      EXPECT_EQ(text_of(s, "SELECT last_error FROM pending_segments"), reason);
      EXPECT_EQ(s.count("SELECT attempt_count FROM pending_segments"), 0);
      EXPECT_EQ(first.pending, 0u);
      EXPECT_EQ(logs.count(where + "blocked: " + reason), 1u) << logs.dump();
    } else {
      EXPECT_EQ(text_of(s, fmt::format("SELECT last_error FROM {}", c.queue->table)), std::nullopt);
      EXPECT_EQ(s.count(fmt::format("SELECT attempt_count FROM {}", c.queue->table)), 0);
      EXPECT_EQ(first.pending, 1u);
      EXPECT_EQ(logs.count(where + "passed over until the next start"), 1u) << logs.dump();
    }

    // The next pass sends what came since and nothing of the damaged row;
    // it is not logged again.
    add(*c.queue, s, "r3", 20);
    good.push_back("r3");
    const DrainReport second = drain(*c.queue, s);
    EXPECT_EQ(second.uploaded, 1u);
    EXPECT_FALSE(second.failure_kind.has_value());
    EXPECT_EQ(c.queue->sent(fake), good);
    EXPECT_EQ(logs.count(line_start), 1u) << logs.dump();
    EXPECT_EQ(s.count(fmt::format("SELECT COUNT(*) FROM {}", c.queue->table)), 1);
  }
}

// Rows already known to be unreadable take no places in a batch: each pass
// still sends up to its limit of rows.
TEST_F(UnreadableRowTest, KnownUnreadableRowsTakeNoPlaceInTheBatch) {
  for (int i = 0; i < 6; ++i) add(SCREENSHOTS, spool, "s" + std::to_string(i), i);
  spool.exec("UPDATE pending_screenshots SET monitor_index = 'left' WHERE id IN ('s0', 's1')");
  context.batch_limit = 2;
  // The first pass meets them: they fill its batch, and what waits is counted.
  EXPECT_EQ(drain(SCREENSHOTS, spool), (DrainReport{std::nullopt, 0, 0, 0, 6, 0, 0, false}));
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_EQ(drain(SCREENSHOTS, spool).uploaded, 2u);
  EXPECT_EQ(SCREENSHOTS.sent(fake), (std::vector<std::string>{"s2", "s3"}));
  EXPECT_EQ(drain(SCREENSHOTS, spool).uploaded, 2u);
  EXPECT_EQ(SCREENSHOTS.sent(fake), (std::vector<std::string>{"s2", "s3", "s4", "s5"}));
  EXPECT_EQ(drain(SCREENSHOTS, spool), (DrainReport{std::nullopt, 0, 0, 0, 2, 0, 0, false}));
  EXPECT_EQ(fake.request_count(), 4u);
  EXPECT_EQ(spool.screenshot_rows(), 2);
}

// A negative limit is no limit, as it is to SQLite: every readable row goes.
TEST_F(UnreadableRowTest, ANegativeLimitReadsEveryRow) {
  for (int i = 0; i < 4; ++i) add(SEGMENTS, spool, "g" + std::to_string(i), i);
  spool.exec("UPDATE pending_segments SET ended_at = 'later' WHERE id = 'g1'");
  context.batch_limit = -1;
  EXPECT_EQ(drain(SEGMENTS, spool).uploaded, 3u);
  EXPECT_EQ(SEGMENTS.sent(fake), (std::vector<std::string>{"g0", "g2", "g3"}));
}

// Each spool keeps its own record of the rows it set aside: a row of another
// file at the same place is logged too.
TEST_F(UnreadableRowTest, EverySpoolLogsItsOwnRows) {
  testing::LogCapture logs;
  for (int round = 0; round < 2; ++round) {
    TestSpool s;
    add(APP_USAGE, s, "a", 1);
    s.exec("UPDATE pending_app_usage SET billable = 'yes'");
    EXPECT_EQ(drain(APP_USAGE, s), (DrainReport{std::nullopt, 0, 0, 0, 1, 0, 0, false}));
    EXPECT_EQ(logs.count("pending_app_usage row 1 passed over"), static_cast<size_t>(round + 1));
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace fw::server
