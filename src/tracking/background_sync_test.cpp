#include "tracking/background_sync.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/log_capture.hpp"
#include "testing/sync_rig.hpp"
#include "tracking/sync_loop.hpp"

namespace fw::tracking {
namespace {

using namespace std::chrono_literals;
using platform::Connectivity;
using testing::Reply;

using testing::ENTRIES;
using testing::SHOTS;
using testing::USAGE;
using testing::USAGE_SETTINGS;

class BackgroundSyncTest : public ::testing::Test, public testing::SyncRig {
 protected:
  void SetUp() override {
    settings.api_base_url = fake.base_url();
    settings.workspace_id = fake.config().workspace_id;
    settings.default_project_id = testing::PROJECT;
    token = fake.config().token;
  }

  BackgroundSyncSources sources() {
    BackgroundSyncSources s;
    s.settings = [this]() -> Result<BackgroundSyncSettings> {
      ++settings_reads;
      if (settings_error) return Error::msg("parsing settings.json");
      return settings;
    };
    s.token = [this]() -> Result<std::optional<std::string>> {
      ++token_reads;
      return token;
    };
    return s;
  }
  void set_running(bool running) {
    testing::HeldState held(*rig.tracker);
    held->status.running = running;
  }

  BackgroundSyncSettings settings;
  std::optional<std::string> token;
  bool settings_error = false;
  int settings_reads = 0, token_reads = 0;
};

TEST_F(BackgroundSyncTest, UploadsWhatIsQueuedAndShowsIt) {
  testing::LogCapture logs;
  {
    testing::HeldState held(*rig.tracker);
    held->status.last_sync_failed = 7;
    held->status.blocked_reason = "earlier";
  }
  queue_segment("a");
  queue_segment("b", "  ");  // takes the settings' project
  queue_segment("refused", testing::ARCHIVED_PROJECT);
  queue_screenshot("shot");
  queue_app_usage("use");
  BackgroundSync sync(*rig.tracker, sources());
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);

  StatusSnapshot s = status();
  EXPECT_EQ(s.last_sync_at, rig.clock.now());
  EXPECT_EQ(s.last_sync_uploaded, 2u);
  EXPECT_EQ(s.last_sync_failed, 7u);  // never written here
  EXPECT_EQ(s.blocked_count, 1u);
  EXPECT_EQ(s.blocked_reason, "earlier");  // nor the reason
  EXPECT_EQ(s.sync_state, SyncState::Synced);
  EXPECT_EQ(s.pending_count, 0u);
  EXPECT_EQ(s.spool, (spool::SpoolCounts{0, 1, 0, 0}));
  EXPECT_FALSE(s.last_error.has_value());
  EXPECT_EQ(fake.time_entries().size(), 2u);
  EXPECT_EQ(fake.screenshots().size(), 1u);
  EXPECT_EQ(fake.app_usage_items().size(), 1u);
  EXPECT_TRUE(logs.contains(
      "info fennowick_desktop_agent_lib::tracker: background sync: 2 segment(s) uploaded"))
      << logs.dump();

  // Only blocked rows left: nothing is queued, nothing is sent.
  fake.clear_requests();
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(fake.request_count(), 0u);
}

// A 401 ends the cycle before screenshots and app usage; the waits grow to
// 120, 240, 480 and then 900 s.
TEST_F(BackgroundSyncTest, FailedCyclesWaitLonger) {
  queue_segment("s");
  queue_screenshot("shot");
  queue_app_usage("use");
  fake.reply_always("POST", ENTRIES, Reply::json(401, {}));
  BackgroundSync sync(*rig.tracker, sources());
  std::vector<Nanos> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(sync.wake());
  EXPECT_EQ(waits, (std::vector<Nanos>{120s, 240s, 480s, 900s, 900s, 900s}));
  EXPECT_EQ(status().sync_state, SyncState::AuthIssue);
  EXPECT_EQ(status().pending_count, 1u);
  EXPECT_EQ(sync.TEST_failure_count(), 6u);
  EXPECT_EQ(posts(SHOTS), 0u);
  EXPECT_EQ(fake.requests_to("GET", USAGE_SETTINGS).size(), 0u);

  // A 503 shows the server as unavailable; then a cycle that works resets.
  fake.reply_always("POST", ENTRIES, Reply::json(503, {}));
  EXPECT_EQ(sync.wake(), 900s);
  EXPECT_EQ(status().sync_state, SyncState::ServerUnavailable);
  fake.clear_replies();
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(sync.TEST_failure_count(), 0u);
  EXPECT_EQ(status().sync_state, SyncState::Synced);

  // A drain that cannot run fails the cycle too, shown as retrying, without
  // touching last_error.
  // (An unreadable row that the spool refuses to set aside.)
  queue_segment("bad");
  rig.exec("UPDATE pending_segments SET started_at = 'soon' WHERE id = 'bad'");
  rig.exec(
      "CREATE TRIGGER no_block BEFORE UPDATE OF blocked_reason ON pending_segments BEGIN "
      "SELECT RAISE(ABORT, 'blocked update refused'); END");
  testing::LogCapture logs;
  EXPECT_EQ(sync.wake(), 120s);
  EXPECT_EQ(status().sync_state, SyncState::Retrying);
  EXPECT_FALSE(status().last_error.has_value());
  EXPECT_TRUE(
      logs.contains("warning fennowick_desktop_agent_lib::tracker: background sync "
                    "failed: blocked update refused"))
      << logs.dump();
}

TEST_F(BackgroundSyncTest, NothingHappensWithoutWhatACycleNeeds) {
  testing::LogCapture logs;
  queue_segment("s");
  fake.reply_always("POST", ENTRIES, Reply::json(500, {}));
  BackgroundSync sync(*rig.tracker, sources());
  EXPECT_EQ(sync.wake(), 120s);
  fake.clear_requests();

  // No token: every wake stops before the upload, silently; the count stays.
  token.reset();
  logs.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(sync.TEST_failure_count(), 1u);
  EXPECT_EQ(token_reads, 4);
  EXPECT_TRUE(logs.lines().empty()) << logs.dump();

  // No workspace, or settings that cannot be read: not even a count.
  token = fake.config().token;
  settings.workspace_id.reset();
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  settings.workspace_id = fake.config().workspace_id;
  settings_error = true;
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  settings_error = false;
  EXPECT_EQ(token_reads, 4);

  // A session runs: nothing but the check, and the failure count is reset.
  set_running(true);
  const int reads = settings_reads;
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(settings_reads, reads);
  EXPECT_EQ(sync.TEST_failure_count(), 0u);
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_TRUE(logs.lines().empty()) << logs.dump();
}

TEST_F(BackgroundSyncTest, OfflineWakesProbeFirst) {
  queue_segment("s");
  rig.connectivity = Connectivity::Offline;
  fake.reply_once("POST", ENTRIES, Reply::drop());
  BackgroundSync sync(*rig.tracker, sources());
  const MonoTime failed_at = rig.clock.monotonic();
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(status().sync_state, SyncState::Offline);
  EXPECT_EQ(sync.TEST_offline_since(), failed_at);
  EXPECT_EQ(rig.connectivity_probes.load(), 1);

  // Still offline: a probe, no upload.
  for (int i = 0; i < 3; ++i) {
    rig.clock.advance(60s);
    EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  }
  EXPECT_EQ(rig.connectivity_probes.load(), 4);
  EXPECT_EQ(posts(ENTRIES), 1u);

  // Back online: the upload runs at once.
  rig.connectivity = Connectivity::Online;
  rig.clock.advance(60s);
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(posts(ENTRIES), 2u);
  EXPECT_FALSE(sync.TEST_offline_since().has_value());
  EXPECT_EQ(status().sync_state, SyncState::Synced);

  // After 900 s the upload is tried even when the probe still says offline.
  queue_segment("t");
  rig.connectivity = Connectivity::Offline;
  fake.reply_once("POST", ENTRIES, Reply::drop());
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  rig.clock.advance(899s);
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(posts(ENTRIES), 3u);
  rig.clock.advance(1s);
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(posts(ENTRIES), 4u);
  EXPECT_EQ(fake.time_entries().size(), 2u);
}

TEST_F(BackgroundSyncTest, AppUsageFollowsTheFreshSettings) {
  queue_app_usage("u");
  BackgroundSync sync(*rig.tracker, sources());
  fake.set_app_usage_settings({{"enabled", false}});
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(posts(USAGE), 0u);
  EXPECT_EQ(status().sync_state, SyncState::Pending);
  EXPECT_EQ(status().spool.app_usage, 1u);

  // A settings request that fails fails the cycle; its kind and its status
  // decide, as for an upload. A page that is not the service's answer is
  // taken for a service out of reach.
  struct Case {
    const char* name;
    Reply reply;
    Connectivity connectivity;
    SyncState shown;
    Nanos wait;
  };
  const Case cases[] = {
      {"token refused", Reply::json(401, {}), Connectivity::Online, SyncState::AuthIssue, 120s},
      {"server down", Reply::json(503, {}), Connectivity::Online, SyncState::ServerUnavailable,
       120s},
      {"not found", Reply::json(404, {}), Connectivity::Online, SyncState::Retrying, 120s},
      {"a portal's page", Reply::text(200, "<html>Sign in</html>", "text/html"),
       Connectivity::Online, SyncState::Retrying, 120s},
      {"no answer while offline", Reply::drop(), Connectivity::Offline, SyncState::Offline,
       BACKGROUND_PERIOD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundSync failing(*rig.tracker, sources());
    rig.connectivity = c.connectivity;
    fake.reply_once("GET", USAGE_SETTINGS, c.reply);
    EXPECT_EQ(failing.wake(), c.wait);
    EXPECT_EQ(status().sync_state, c.shown);
  }
  EXPECT_EQ(posts(USAGE), 0u);

  rig.connectivity = Connectivity::Online;
  fake.set_app_usage_settings(nlohmann::json::object());  // enabled when not said
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  EXPECT_EQ(posts(USAGE), 1u);
  EXPECT_EQ(status().sync_state, SyncState::Synced);
}

TEST_F(BackgroundSyncTest, DroppedRowsWithoutAnyProject) {
  settings.default_project_id = " ";
  queue_segment("orphan", std::nullopt);
  BackgroundSync sync(*rig.tracker, sources());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sync.wake(), BACKGROUND_PERIOD);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_EQ(status().spool, (spool::SpoolCounts{0, 0, 0, 0}));
  EXPECT_EQ(status().sync_state, SyncState::Synced);
}

// Started and stopped like the setup callback would, on the fake clock: the
// first wake 20 s after the start, then every 60 s.
TEST_F(BackgroundSyncTest, RunsOnItsThreadUntilStopped) {
  ShutdownSignal stop;
  std::thread thread([&] { background_sync_loop(*rig.tracker, sources(), stop); });
  queue_segment("one");
  ASSERT_TRUE(rig.clock.await_waiters(1));
  rig.clock.advance(19s);
  ASSERT_TRUE(rig.clock.await_waiters(1));
  EXPECT_EQ(fake.request_count(), 0u);
  rig.clock.advance(1s);
  ASSERT_TRUE(fake.wait_for_requests(1, 10s));
  ASSERT_TRUE(rig.clock.await_waiters(1));

  queue_segment("two");
  rig.clock.advance(59s);
  ASSERT_TRUE(rig.clock.await_waiters(1));
  EXPECT_EQ(fake.request_count(), 1u);
  rig.clock.advance(1s);
  ASSERT_TRUE(fake.wait_for_requests(2, 10s));
  ASSERT_TRUE(rig.clock.await_waiters(1));
  stop.trigger();
  thread.join();
  EXPECT_EQ(fake.time_entries().size(), 2u);
  EXPECT_EQ(status().sync_state, SyncState::Synced);
}

}  // namespace
}  // namespace fw::tracking
