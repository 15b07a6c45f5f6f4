#include "core/tracking_control.hpp"

#include <gtest/gtest.h>

#include "core/pairing.hpp"
#include "core/token_store.hpp"
#include "testing/agent_home.hpp"
#include "testing/fake_app.hpp"
#include "testing/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/spool_rows.hpp"
#include "testing/sync_rig.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tracker_rig.hpp"
#include "tracking/session.hpp"
#include "util/log.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::FakeService;
using testing::LogCapture;
using testing::MemoryCredentialStore;
using testing::TrackerRig;

const std::string& WEBSITE = testing::PROJECT;

TEST(SessionPlanFromSettings, TakesTheSettingsAsTheSessionUsesThem) {
  AgentSettings s;
  s.api_base_url = "https://api.example.test/api/";
  s.workspace_id = " ws ";
  s.default_project_id = "\u00a0 p-1 \t";
  s.default_task_id = " t-1 ";
  s.default_description = " notes ";
  s.default_billable = true;
  s.idle_threshold_seconds = 0;
  s.capture_interval_seconds = 1;
  s.sync_interval_seconds = 5;
  s.screenshot_enabled = true;
  s.screenshot_interval_seconds = 45;
  s.screenshot_jpeg_quality = 255;
  s.screenshot_all_monitors = false;
  s.screenshot_only_when_timer_running = false;

  auto plan = session_plan(s, "fnwagent:secret");
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  EXPECT_EQ(plan->workspace_id, " ws ");
  EXPECT_EQ(plan->assignment, (tracking::SessionAssignment{"p-1", " t-1 ", " notes ", true}));
  EXPECT_EQ(plan->idle_threshold_seconds, 0u);
  EXPECT_EQ(plan->capture_interval_seconds, 1u) << "raised to the minimum by the loop";
  EXPECT_EQ(plan->sync_interval_seconds, 5u);
  EXPECT_EQ(plan->screenshots,
            (tracking::ScreenshotSettings{true, 60, false, false, 255, false, {}}));
  const server::SyncContext& c = plan->sync_context;
  EXPECT_EQ(c.api_base_url, "https://api.example.test/api/");
  EXPECT_EQ(c.token, "fnwagent:secret");
  EXPECT_EQ(c.workspace_id, " ws ");
  EXPECT_EQ(c.default_project_id, "p-1");
  EXPECT_EQ(c.request_timeout, 15s);
  EXPECT_EQ(c.batch_limit, 50);
}

class TrackingControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start().ok());
    fake.set_screenshot_config({{"enabled", false},
                                {"intervalSeconds", 60},
                                {"jpegQuality", 60},
                                {"captureAllMonitors", true},
                                {"onlyWhileTimerRunning", true}});
    settings.api_base_url = fake.base_url();
    settings.workspace_id = fake.config().workspace_id;
    settings.default_project_id = " " + WEBSITE + " ";
    settings.language = "en";
    ASSERT_TRUE(save_settings(settings).ok());
    store.set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, fake.config().token);
    rig.window->set_window("Editor", "notes.txt");
  }

  bool running() {
    testing::HeldState held(*rig.tracker);
    return held->status.running;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : app.notifications()) out.push_back(n.title);
    return out;
  }
  size_t events(const char* window) {
    size_t n = 0;
    for (const auto& e : app.fake_window(window)->record().emitted)
      n += e.event == "tracker-status-changed" && e.payload.is_null();
    return n;
  }

  testing::AgentHome home;
  FakeService fake;
  AgentSettings settings;
  MemoryCredentialStore store;
  TrackerRig rig;
  FakeApp app{testing::two_window_context()};
};

TEST_F(TrackingControlTest, StartChecksInOrderAndChangesNothingUntilTheyPass) {
  struct Case {
    std::string name;
    std::function<void()> scene;
    std::string error;
  };
  const auto settings_file = home.settings_file();
  const Case cases[] = {
      {"unreadable settings before a failing store",
       [&] {
         testing::write_file(settings_file, "{\"api_base_url\": ");
         store.fail_reads("the keyring is locked");
       },
       "parsing " + settings_file.string()},
      {"a failing store before a missing workspace",
       [&] {
         ASSERT_TRUE(save_settings(AgentSettings{}).ok());
         store.fail_reads("the keyring is locked");
       },
       "the keyring is locked"},
      {"an entry that cannot be opened",
       [&] {
         ASSERT_TRUE(save_settings(AgentSettings{}).ok());
         store.fail_entries("no session bus");
       },
       "opening keyring entry"},
      {"no token before a missing workspace",
       [&] {
         ASSERT_TRUE(save_settings(AgentSettings{}).ok());
         store.set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, "");
         auto entry = store.entry(platform::TOKEN_SERVICE, platform::TOKEN_USER);
         ASSERT_TRUE(entry.ok());
         ASSERT_TRUE((*entry)->remove(platform::Unlock::Never).ok());
       },
       "no token configured — set one in Settings first"},
      {"no workspace before no project", [&] { ASSERT_TRUE(save_settings(AgentSettings{}).ok()); },
       "workspace_id not configured — pair the agent first"},
      {"an empty workspace passes, a blank project does not",
       [&] {
         AgentSettings s = settings;
         s.workspace_id = "";
         s.default_project_id = " \t\u3000 ";
         ASSERT_TRUE(save_settings(s).ok());
       },
       "no project selected — choose a project before tracking"},
      {"no project at all",
       [&] {
         AgentSettings s = settings;
         s.default_project_id.reset();
         ASSERT_TRUE(save_settings(s).ok());
       },
       "no project selected — choose a project before tracking"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.fail_reads(std::nullopt);
    store.fail_entries(std::nullopt);
    store.set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, fake.config().token);
    c.scene();
    LogCapture logs;
    const Status started = start_tracking(*rig.tracker, store, app);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().outermost(), c.error);
    EXPECT_FALSE(running());
    EXPECT_FALSE(rig.tracker->tracking_active.load());
    EXPECT_TRUE(app.notifications().empty());
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST_F(TrackingControlTest, ThePagesStartAndStop) {
  LogCapture logs;
  const Status started = start_tracking(*rig.tracker, store, app);
  ASSERT_TRUE(started.ok()) << started.error().display();
  EXPECT_TRUE(running());
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_EQ(held->assignment.project_id, WEBSITE);
  }
  EXPECT_EQ(titles(), std::vector<std::string>{"Task started"});
  EXPECT_EQ(events("main"), 0u) << "the page reads the status itself";

  // A second start while the first runs: nothing new, no notification, and a
  // changed setting is not applied.
  settings.default_project_id = "22222222-2222-4222-8222-222222222222";
  ASSERT_TRUE(save_settings(settings).ok());
  ASSERT_TRUE(start_tracking(*rig.tracker, store, app).ok());
  EXPECT_EQ(titles(), std::vector<std::string>{"Task started"});
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_EQ(held->assignment.project_id, WEBSITE);
  }

  stop_tracking(*rig.tracker, app);
  EXPECT_FALSE(running());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Task started", "Task stopped"}));
  tracking::wait_for_final_flush(*rig.tracker);
  EXPECT_EQ(logs.count("tracker stopped"), 1u);

  stop_tracking(*rig.tracker, app);
  EXPECT_EQ(app.notifications().size(), 2u);
  EXPECT_EQ(logs.count("tracker stopped"), 1u);
}

TEST_F(TrackingControlTest, TheTraysStartStopAndQuit) {
  start_from_tray(*rig.tracker, store, app);
  EXPECT_TRUE(running());
  EXPECT_EQ(events("main"), 1u);
  EXPECT_EQ(events("update"), 1u);
  stop_from_tray(*rig.tracker, app);
  EXPECT_FALSE(running());
  EXPECT_EQ(events("main"), 2u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Task started", "Task stopped"}));

  // A start that fails is dropped; the pages are still told to look again.
  settings.default_project_id.reset();
  ASSERT_TRUE(save_settings(settings).ok());
  start_from_tray(*rig.tracker, store, app);
  EXPECT_FALSE(running());
  EXPECT_EQ(events("main"), 3u);
  EXPECT_EQ(app.notifications().size(), 2u);

  // Quit during a session: the last segment is written and sent, no
  // notification, no event, exit code 0.
  settings.default_project_id = WEBSITE;
  ASSERT_TRUE(save_settings(settings).ok());
  start_from_tray(*rig.tracker, store, app);
  ASSERT_TRUE(running());
  rig.put_open_segment(30s);
  const size_t notified = app.notifications().size();
  quit_agent(*rig.tracker, app);
  EXPECT_FALSE(running());
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_EQ(app.notifications().size(), notified);
  EXPECT_EQ(events("main"), 4u);
  tracking::wait_for_final_flush(*rig.tracker);
  ASSERT_EQ(fake.time_entries().size(), 1u);
  EXPECT_EQ(fake.time_entries()[0]["description"], "Editor — notes.txt");
}

// The service revokes the token while a session runs; the user pairs again
// (or sets the new token by hand) without stopping it. The session sends
// with the new token at its next tick, though it was backing off, and the
// refusal it showed goes with that pass. A token for another workspace is
// not the session's: it keeps its own and goes on backing off.
TEST_F(TrackingControlTest, PairingAgainResumesTheRunningSession) {
  struct Case {
    const char* name;
    std::function<Status(const std::string& renewed)> pair_again;
    bool resumed;
  };
  const std::string other_workspace = "0b5c2a9e-1d3f-4e6a-9b7c-8d2e4f6a1b3c";
  const Case cases[] = {
      {"a connection code",
       [&](const std::string&) {
         return cmd_import_connection_code(store, fake.connection_code(), rig.tracker.get());
       },
       true},
      {"a token set by hand",
       [&](const std::string& renewed) { return cmd_set_token(store, renewed, rig.tracker.get()); },
       true},
      {"a connection code for another workspace",
       [&](const std::string& renewed) {
         const nlohmann::json code = {
             {"apiBaseUrl", fake.base_url()}, {"workspaceId", other_workspace}, {"token", renewed}};
         return cmd_import_connection_code(store, code.dump(), rig.tracker.get());
       },
       false},
  };
  settings.capture_interval_seconds = 10;
  settings.sync_interval_seconds = 15;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_settings(settings).ok());
    store.set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, fake.config().token);
    const size_t waits = rig.clock.waits_begun();
    ASSERT_TRUE(start_tracking(*rig.tracker, store, app).ok());
    ASSERT_TRUE(rig.clock.await_waits_begun(waits + 6));

    const std::string renewed = fake.renew_token();
    {
      testing::QueuedSegment row;
      row.id = std::string("queued-") + c.name;
      row.workspace_id = fake.config().workspace_id;
      row.project_id = WEBSITE;
      testing::HeldSpool spool(*rig.tracker);
      testing::queue_row(*spool, row);
    }
    // 15 s: a capture tick and the sync loop's first pass, refused.
    rig.clock.advance(15s);
    ASSERT_TRUE(rig.clock.await_waits_begun(waits + 8));
    ASSERT_EQ(fake.requests_to("POST", testing::ENTRIES).size(), 1u);
    EXPECT_EQ(rig.tracker->status().sync_state, tracking::SyncState::AuthIssue);

    ASSERT_TRUE(c.pair_again(renewed).ok());
    // 30 s: one sync interval later.
    rig.clock.advance(15s);
    ASSERT_TRUE(rig.clock.await_waits_begun(waits + 10));
    const auto posts = fake.requests_to("POST", testing::ENTRIES);
    const tracking::StatusSnapshot status = rig.tracker->status();
    if (c.resumed) {
      ASSERT_EQ(posts.size(), 2u);
      EXPECT_EQ(posts[1].header("authorization"), "Bearer " + renewed);
      EXPECT_EQ(status.sync_state, tracking::SyncState::Synced);
      EXPECT_EQ(status.pending_count, 0u);
      EXPECT_EQ(status.last_sync_uploaded, 1u);
    } else {
      EXPECT_EQ(posts.size(), 1u) << "the session went on backing off";
      EXPECT_EQ(status.sync_state, tracking::SyncState::AuthIssue);
      EXPECT_EQ(status.pending_count, 1u);
    }

    stop_tracking(*rig.tracker, app);
    tracking::wait_for_final_flush(*rig.tracker);
    fake.clear_requests();
    rig.exec("DELETE FROM pending_segments");
  }
}

}  // namespace
}  // namespace fw
