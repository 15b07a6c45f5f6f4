#include "tracking/tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "spool/open_spool.hpp"
#include "testing/log_capture.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tracker_rig.hpp"

namespace fw::tracking {
namespace {

namespace fs = std::filesystem;
using fw::testing::LogCapture;
using fw::testing::TrackerRig;

constexpr const char* INITIAL_STATUS =
    R"({"running":false,"started_at":null,"current_app":null,"current_window":null,)"
    R"("idle_seconds":0,"is_idle":false,"pending_count":0,"last_sync_at":null,)"
    R"("last_sync_uploaded":0,"last_sync_failed":0,"blocked_count":0,"blocked_reason":null,)"
    R"("last_error":null,"sync_state":"idle","spool":{"segments":0,"blocked":0,)"
    R"("screenshots":0,"app_usage":0},"recovered_segments":0,"recovered_seconds":0,)"
    R"("local_db_state":"healthy","local_db_salvaged":0})";

TEST(TrackerStatus, FreshTrackerShowsTheInitialState) {
  TrackerRig rig;
  EXPECT_EQ(status_json(rig.tracker->status()).dump(), INITIAL_STATUS);
  EXPECT_FALSE(rig.tracker->tracking_active.load());
  EXPECT_TRUE(rig.tracker->screenshot_notify.load());
  EXPECT_EQ(rig.tracker->screenshot_notifier.get(), nullptr);
}

TEST(TrackerStatus, EveryKeyInOrderWithItsEncoding) {
  TrackerRig rig;
  {
    testing::HeldState held(*rig.tracker);
    TrackerState& s = *held;
    s.status.running = true;
    s.status.started_at =
        WallTime(std::chrono::seconds(1767323045)) + std::chrono::milliseconds(120);
    s.status.current_app = "Text Editor";
    s.status.current_window = "notes \"draft\"\n";
    s.status.idle_seconds = 42;
    s.status.is_idle = true;
    s.status.pending_count = 3;
    s.status.last_sync_at = WallTime(std::chrono::seconds(1767323045));
    s.status.last_sync_uploaded = 4;
    s.status.last_sync_failed = 5;
    s.status.blocked_count = 6;
    s.status.blocked_reason = "refusées…";
    s.status.last_error = "sync: timeout";
    s.status.sync_state = SyncState::ServerUnavailable;
    s.status.spool = {7, 8, 9, 10};
    s.status.recovered_segments = 1;
    s.status.recovered_seconds = 125;
    s.status.local_db_state = spool::LocalDbState::Recovered;
    s.status.local_db_salvaged = 6;
  }
  EXPECT_EQ(
      status_json(rig.tracker->status()).dump(),
      R"({"running":true,"started_at":"2026-01-02T03:04:05.120Z","current_app":"Text Editor",)"
      R"("current_window":"notes \"draft\"\n","idle_seconds":42,"is_idle":true,)"
      R"("pending_count":3,"last_sync_at":"2026-01-02T03:04:05Z","last_sync_uploaded":4,)"
      R"("last_sync_failed":5,"blocked_count":6,"blocked_reason":"refusées…",)"
      R"("last_error":"sync: timeout","sync_state":"serverUnavailable","spool":{"segments":7,)"
      R"("blocked":8,"screenshots":9,"app_usage":10},"recovered_segments":1,)"
      R"("recovered_seconds":125,"local_db_state":"recovered","local_db_salvaged":6})");
}

TEST(TrackerStatus, TimeFormsAndStateTexts) {
  StatusSnapshot s;
  const WallTime base = WallTime(std::chrono::seconds(1767323045));
  s.started_at = base + std::chrono::nanoseconds(120'000'100);
  s.last_sync_at = base + std::chrono::microseconds(5);
  auto json = status_json(s);
  EXPECT_EQ(json["started_at"], "2026-01-02T03:04:05.120000100Z");
  EXPECT_EQ(json["last_sync_at"], "2026-01-02T03:04:05.000005Z");

  const std::pair<SyncState, const char*> states[] = {
      {SyncState::Idle, "idle"},           {SyncState::Synced, "synced"},
      {SyncState::Pending, "pending"},     {SyncState::Offline, "offline"},
      {SyncState::Retrying, "retrying"},   {SyncState::ServerUnavailable, "serverUnavailable"},
      {SyncState::AuthIssue, "authIssue"},
  };
  for (auto [state, text] : states) EXPECT_EQ(sync_state_text(state), text);
  EXPECT_EQ(local_db_state_text(spool::LocalDbState::Unavailable), "unavailable");
  EXPECT_EQ(local_db_state_text(static_cast<spool::LocalDbState>(9)), "unavailable");
}

// The snapshot's texts are UTF-8 where they come from (the window's from the
// foreground facility, whose Linux tests feed it bad bytes; SQLite's
// messages from sqlite::SqlError, see sqlite_test), and the status writes
// them as they are, repaired ones included.
TEST(TrackerStatus, TextsAreWrittenAsTheyAre) {
  StatusSnapshot s;
  s.current_app = std::string("\u00C9diteur");
  s.current_window = std::string("bad \xEF\xBF\xBD end \xF0\x9F\x98\x80");
  s.last_error = std::string("buffer: no \xEF\xBF\xBD room");
  const std::string dumped = status_json(s).dump();
  EXPECT_NE(dumped.find("\"current_app\":\"\u00C9diteur\""), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("\"current_window\":\"bad \xEF\xBF\xBD end \xF0\x9F\x98\x80\""),
            std::string::npos)
      << dumped;
  EXPECT_NE(dumped.find("\"last_error\":\"buffer: no \xEF\xBF\xBD room\""), std::string::npos)
      << dumped;
}

TEST(TrackerStatus, PendingCountIsTheOnePublishedLast) {
  TrackerRig rig;
  rig.exec(
      "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id, "
      "blocked_reason) VALUES ('a', 1, 61, 60, 'ws-1', NULL), ('b', 1, 61, 60, 'ws-1', NULL), "
      "('c', 1, 61, 60, 'ws-1', 'refused'), ('d', 1, 61, 60, 'other', NULL)");
  {
    testing::HeldState held(*rig.tracker);
    held->status.pending_count = 7;
  }
  // No session: the stored value.
  EXPECT_EQ(rig.tracker->status().pending_count, 7u);

  // A session's start shows its workspace's sendable segments.
  rig.begin_session("ws-1");
  EXPECT_EQ(rig.tracker->status().pending_count, 2u);

  // A poll is a copy: a row that nobody has announced is not counted yet.
  rig.exec(
      "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id) "
      "VALUES ('e', 1, 61, 60, 'ws-1')");
  const StatusSnapshot polled = rig.tracker->status();
  EXPECT_EQ(polled.pending_count, 2u);
  EXPECT_EQ(status_json(polled).size(), 19u);
}

TEST(TrackerStatus, FailedRecountShowsTheStoredValue) {
  TrackerRig rig;
  rig.begin_session("ws-1");
  rig.exec("DROP TABLE pending_segments");
  {
    testing::HeldState held(*rig.tracker);
    held->status.pending_count = 4;
  }
  EXPECT_EQ(rig.tracker->status().pending_count, 4u);
}

TEST(NotifierSlot, IsFilledOnce) {
  NotifierSlot slot;
  uint32_t seen = 0;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.set([&](uint32_t n) { seen = n; }));
  EXPECT_FALSE(slot.set([&](uint32_t) { seen = 999; }));
  ASSERT_NE(slot.get(), nullptr);
  (*slot.get())(3);
  EXPECT_EQ(seen, 3u);
}

// Start-up's tracker over a spool opened by open_spool.
struct StartupSpool {
  testing::TempDir dir;
  testing::ScopedTmpdir tmp;
  fs::path spool_path = dir / "agent.db";
  testing::FakeClock clock{WallTime(std::chrono::seconds(1767323045))};

  TrackerEnvironment environment() {
    TrackerEnvironment e = {};
    e.clock = &clock;
    e.desktop = platform::unavailable_desktop(Error::msg("no display in this test"));
    return e;
  }
  void seed() {
    auto made = spool::LocalDb::open(spool_path);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made->conn()
                    .exec("INSERT INTO pending_segments (id, started_at, ended_at, "
                          "duration_seconds, workspace_id, created_at, blocked_reason) VALUES "
                          "('expired', 1, 61, 60, 'w', 1000, NULL), "
                          "('refused', 1, 61, 60, 'w', 1767323000, 'archived'); "
                          "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, "
                          "started_at, ended_at, duration_seconds, updated_at) VALUES "
                          "(1, 'ckpt', 'w', 1767322800, 1767322925, 125, 1767322925)")
                    .ok());
  }
  int64_t count(const std::shared_ptr<Tracker>& t, const char* sql) {
    testing::HeldSpool spool(*t);
    return testing::query_int(spool->conn(), sql);
  }
};

TEST(TrackerCreate, PrimaryOnTheFileCleansAndRecovers) {
  StartupSpool s;
  s.seed();
  LogCapture log;
  auto created =
      Tracker::create(spool::open_spool(s.spool_path, false, "20260102-030405"), s.environment());
  EXPECT_EQ(created.facts.state, spool::LocalDbState::Healthy);
  EXPECT_EQ(created.facts.problem, std::nullopt);
  EXPECT_TRUE(created.facts.file_backed);
  const auto json = status_json(created.tracker->status());
  EXPECT_EQ(json["recovered_segments"], 1);
  EXPECT_EQ(json["recovered_seconds"], 125);
  EXPECT_EQ(json["local_db_state"], "healthy");
  EXPECT_EQ(s.count(created.tracker,
                    "SELECT COUNT(*) FROM pending_segments WHERE blocked_reason IS NULL"),
            2);
  EXPECT_EQ(s.count(created.tracker, "SELECT COUNT(*) FROM pending_segments WHERE id = 'ckpt'"), 1);
  EXPECT_TRUE(log.contains("recovered 125s of tracking")) << log.dump();
  EXPECT_TRUE(log.contains("purged 1 unsent segment(s)")) << log.dump();
  EXPECT_TRUE(log.contains("retrying 1 previously refused")) << log.dump();
}

TEST(TrackerCreate, SecondaryInstanceTouchesNothing) {
  StartupSpool s;
  s.seed();
  LogCapture log;
  auto created =
      Tracker::create(spool::open_spool(s.spool_path, true, "20260102-030405"), s.environment());
  EXPECT_TRUE(created.facts.secondary);
  EXPECT_EQ(s.count(created.tracker, "SELECT COUNT(*) FROM pending_segments"), 2);
  EXPECT_EQ(s.count(created.tracker,
                    "SELECT COUNT(*) FROM pending_segments WHERE blocked_reason IS NOT NULL"),
            1);
  EXPECT_EQ(s.count(created.tracker, "SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  EXPECT_EQ(created.tracker->status().recovered_segments, 0u);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(TrackerCreate, ReportsHowTheSpoolWasOpened) {
  struct Case {
    const char* name;
    spool::LocalDbState state;
    std::optional<spool::DbProblem> problem;
    std::optional<std::string> moved_aside;
    const char* warning;  // null: no line at all
  } cases[] = {
      {"healthy", spool::LocalDbState::Healthy, std::nullopt, std::nullopt, nullptr},
      {"recovered", spool::LocalDbState::Recovered, spool::DbProblem::Malformed,
       "agent.db.corrupt-20260102-030405",
       "warning fennowick_desktop_agent_lib::tracker: local database was damaged (Malformed); "
       "moved aside as agent.db.corrupt-20260102-030405 and replaced by a new one; 6 pending "
       "item(s) recovered from it"},
      {"recovered without a name", spool::LocalDbState::Recovered, spool::DbProblem::NotADatabase,
       std::nullopt, "local database was damaged (NotADatabase); moved aside as ? and replaced"},
      {"moved but not rebuilt", spool::LocalDbState::Unavailable,
       spool::DbProblem::IntegrityCheckFailed, "agent.db.corrupt-x",
       "warning fennowick_desktop_agent_lib::tracker: local database was damaged "
       "(IntegrityCheckFailed) and moved aside as agent.db.corrupt-x, but a new one could not "
       "be created; running in memory this session"},
      {"left in place", spool::LocalDbState::Unavailable, spool::DbProblem::Locked, std::nullopt,
       "warning fennowick_desktop_agent_lib::tracker: local database could not be used "
       "(Locked); left in place; running in memory this session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupSpool s;
    spool::OpenedLocalDb opened = spool::LocalDb::open_in_memory(
        s.spool_path, false, c.problem.value_or(spool::DbProblem::Other));
    opened.state = c.state;
    opened.problem = c.problem;
    opened.moved_aside = c.moved_aside;
    opened.salvaged = {3, 0, 2, 1};
    LogCapture log;
    auto created = Tracker::create(std::move(opened), s.environment());
    if (c.warning) {
      ASSERT_EQ(log.lines().size(), 1u) << log.dump();
      EXPECT_NE(log.lines()[0].find(c.warning), std::string::npos) << log.dump();
    } else {
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
    const auto json = status_json(created.tracker->status());
    EXPECT_EQ(json["local_db_salvaged"], 6);
    EXPECT_EQ(json["local_db_state"], local_db_state_text(c.state));
  }
}

TEST(TrackerCreate, InMemorySpoolIsUnavailableAndNotCleaned) {
  StartupSpool s;
  LogCapture log;
  auto created = Tracker::create(
      spool::LocalDb::open_in_memory(s.spool_path, false, spool::DbProblem::Io), s.environment());
  EXPECT_FALSE(created.facts.file_backed);
  EXPECT_EQ(created.facts.problem, spool::DbProblem::Io);
  EXPECT_EQ(status_json(created.tracker->status())["local_db_state"], "unavailable");
  EXPECT_EQ(log.lines().size(), 1u) << log.dump();
}

}  // namespace
}  // namespace fw::tracking
