// One whole tracking session on real components: a private X server (the
// foreground window and the screen), the spool file, the HTTP client against
// the fake service, and the three loops on their own threads, timed by a fake
// clock.

#include <gtest/gtest.h>

#include "core/notifications.hpp"
#include "core/tracking_control.hpp"
#include "platform/desktop.hpp"
#include "spool/local_db.hpp"
#include "testing/agent_home.hpp"
#include "testing/desktop/private_x_server.hpp"
#include "testing/desktop/x11_test_client.hpp"
#include "testing/fake_app.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_service.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/tracker_rig.hpp"
#include "tracking/session.hpp"
#include "util/time.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string& WEBSITE = testing::PROJECT;

TEST(WholeSession, SegmentsAndAScreenshotReachTheService) {
  auto server = testing::PrivateXServer::start("1280x800x24");
  ASSERT_TRUE(server.ok()) << "this test needs Xvfb: " << server.error().display();
  auto client = testing::X11TestClient::connect((*server)->display());
  ASSERT_TRUE(client.ok()) << client.error().display();
  testing::X11TestClient& x = **client;
  testing::AgentHome home;
  home.env().set("DISPLAY", (*server)->display());

  testing::FakeService fake;
  ASSERT_TRUE(fake.start().ok());
  fake.set_screenshot_config({{"enabled", true},
                              {"intervalSeconds", 60},
                              {"jpegQuality", 50},
                              {"captureAllMonitors", true},
                              {"onlyWhileTimerRunning", true}});
  fake.set_app_usage_settings({{"enabled", true},
                               {"collectDomains", false},
                               {"collectWindowTitles", true},
                               {"collectInputActivity", false}});

  AgentSettings settings;
  settings.api_base_url = fake.base_url();
  settings.workspace_id = fake.config().workspace_id;
  settings.default_project_id = WEBSITE;
  settings.capture_interval_seconds = 2;
  settings.sync_interval_seconds = 10;
  settings.screenshot_enabled = false;  // the service's policy turns them on
  settings.language = "en";
  ASSERT_TRUE(save_settings(settings).ok());
  testing::MemoryCredentialStore store;
  store.set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, fake.config().token);

  const auto spool_path = home.data_folder() / "agent.db";
  std::filesystem::create_directories(home.data_folder());
  auto opened = spool::LocalDb::open(spool_path);
  ASSERT_TRUE(opened.ok()) << opened.error().detail;
  testing::FakeClock clock;
  tracking::TrackerEnvironment env;
  env.clock = &clock;
  env.desktop = platform::open_desktop();
  ASSERT_FALSE(env.desktop.unavailable) << env.desktop.unavailable->display();
  auto tracker = std::make_shared<tracking::Tracker>(std::move(*opened), std::move(env));
  testing::FakeApp app(testing::two_window_context());
  tracker->screenshot_notifier.set([&app](uint32_t n) { notify_screenshots_synced(app, n); });

  // The first window the user works in.
  const xcb_window_t draft = x.create_window(0, 0, 640, 400, 0x204080);
  x.set_net_wm_name(draft, "Draft A");
  x.set_active_window(draft);
  x.sync();

  const WallTime t0 = clock.now();
  ASSERT_TRUE(start_tracking(*tracker, store, app).ok());
  // Each loop has consumed its timer's immediate tick and waits for the next.
  ASSERT_TRUE(clock.await_waits_begun(6));

  // Moves the clock on to t0 + `until` in capture intervals, waiting for each
  // due loop to finish its tick: capture every 2 s, sync every 10 s,
  // screenshots every 60 s, all counted from the start.
  int64_t now_s = 0;
  const auto run_until = [&](int64_t until) {
    while (now_s < until) {
      now_s += 2;
      const size_t due = 1 + (now_s % 10 == 0) + (now_s % 60 == 0);
      const size_t before = clock.waits_begun();
      clock.advance(2s);
      ASSERT_TRUE(clock.await_waits_begun(before + due)) << "at " << now_s << " s";
    }
  };
  run_until(10);
  // The user moves to another window: the first segment ends at the next
  // sample, 12 s after the start.
  const xcb_window_t mail = x.create_window(0, 0, 640, 400, 0x802040);
  x.set_net_wm_name(mail, "Inbox");
  x.set_active_window(mail);
  x.sync();
  run_until(72);

  {
    testing::HeldState held(*tracker);
    EXPECT_EQ(held->status.current_window, "Inbox");
  }
  stop_tracking(*tracker, app);
  tracking::wait_for_final_flush(*tracker);

  // Both segments are on the service, the second sent by the final pass.
  auto entries = fake.time_entries();
  ASSERT_EQ(entries.size(), 2u) << fake.requests().size();
  std::sort(entries.begin(), entries.end(),
            [](const json& a, const json& b) { return a["startTime"] < b["startTime"]; });
  EXPECT_EQ(entries[0]["startTime"], time::rfc3339_utc_offset(t0 + 2s));
  EXPECT_EQ(entries[0]["endTime"], time::rfc3339_utc_offset(t0 + 12s));
  EXPECT_TRUE(entries[0]["description"].get<std::string>().ends_with(" — Draft A"))
      << entries[0].dump();
  EXPECT_EQ(entries[1]["startTime"], time::rfc3339_utc_offset(t0 + 12s));
  EXPECT_EQ(entries[1]["endTime"], time::rfc3339_utc_offset(t0 + 72s));
  EXPECT_TRUE(entries[1]["description"].get<std::string>().ends_with(" — Inbox"));
  for (const json& e : entries) EXPECT_EQ(e["projectId"], WEBSITE);

  // The screenshot of the 60th second went up with the pass at 70 s.
  const auto shots = fake.screenshots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0]["monitorIndex"], 0);
  EXPECT_EQ(shots[0]["widthPx"], 1280);
  EXPECT_EQ(shots[0]["heightPx"], 800);
  EXPECT_EQ(shots[0]["capturedAt"], time::rfc3339_utc_offset(t0 + 60s));
  EXPECT_EQ(fake.app_usage_items().size(), 1u) << "the first segment's span";

  std::vector<std::string> titles;
  for (const auto& n : app.notifications()) titles.push_back(n.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Task started", "Screenshot saved", "Task stopped"}));

  // The spool keeps only the last span, for the next session's uploads.
  {
    testing::HeldSpool spool(*tracker);
    auto& conn = spool->conn();
    EXPECT_EQ(testing::query_int(conn, "SELECT COUNT(*) FROM pending_segments"), 0);
    EXPECT_EQ(testing::query_int(conn, "SELECT COUNT(*) FROM pending_screenshots"), 0);
    EXPECT_EQ(testing::query_int(conn, "SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
    EXPECT_EQ(testing::query_int(conn, "SELECT COUNT(*) FROM pending_app_usage"), 1);
    EXPECT_TRUE(std::filesystem::is_empty(spool->screenshots_dir()));
  }
  testing::HeldState held(*tracker);
  EXPECT_FALSE(held->status.running);
  EXPECT_EQ(held->status.sync_state, tracking::SyncState::Synced);
  EXPECT_EQ(held->status.spool, (spool::SpoolCounts{0, 0, 0, 1}));
}

}  // namespace
}  // namespace fw
