#include "tracking/screenshot_loop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <thread>

#include "testing/fake_service.hpp"
#include "testing/jpeg_decode.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tracker_rig.hpp"
#include "testing/unchangeable.hpp"
#include "testing/upload_fixture.hpp"
#include "util/log.hpp"

namespace fw::tracking {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using std::chrono::seconds;
using testing::FakeService;
using testing::LogCapture;
using testing::Reply;
using testing::TrackerRig;

const std::string TRACKER = "fennowick_desktop_agent_lib::tracker: ";
const std::string SCREENSHOT_TARGET = "fennowick_desktop_agent_lib::screenshot: ";
const std::string CONFIG_PATH = "/api/screenshots/agent-config";

json policy(bool enabled = true, uint64_t interval = 60, bool all_monitors = true) {
  return {{"enabled", enabled},
          {"intervalSeconds", interval},
          {"jpegQuality", 60},
          {"captureAllMonitors", all_monitors},
          {"onlyWhileTimerRunning", true}};
}

class ScreenshotLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure("info,fennowick_desktop_agent_lib::tracker=debug", "never");
    ASSERT_TRUE(fake.start().ok());
    fake.set_screenshot_config(policy());
    rig.screen->add_monitor({"DP-1", 0, 0, 64, 48, true});
    rig.tracker->tracking_active = true;
    local.enabled = true;
    local.interval_seconds = 30;
    local.capture_all_monitors = true;
    local.only_while_timer_running = true;
    local.jpeg_quality = 70;
  }
  void TearDown() override { log::configure("", "auto"); }

  ScreenshotSession session(std::string workspace = "ws-1") {
    ScreenshotSession s;
    s.workspace_id = std::move(workspace);
    s.local_settings = local;
    s.sync_context = testing::paired_context(fake, "proj");
    s.sync_context.batch_limit = 1;
    s.shutdown = std::make_shared<ShutdownSignal>();
    return s;
  }

  int64_t rows() { return rig.query("SELECT COUNT(*) FROM pending_screenshots"); }
  size_t policy_requests() { return fake.requests_to("GET", CONFIG_PATH).size(); }

  TrackerRig rig;
  FakeService fake;
  LogCapture logs;
  ScreenshotSettings local;
};

TEST(ScreenshotSettings, IntervalsBelowAMinuteBecomeAMinute) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 60},      {45, 60},
      {60, 60},     {61, 61},
      {3600, 3600}, {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()}};
  for (auto [given, effective] : cases) {
    EXPECT_EQ(effective_screenshot_interval(given), effective) << given;
    server::AgentScreenshotConfig c;
    c.interval_seconds = given;
    EXPECT_EQ(screenshot_settings_from(c).interval_seconds, effective) << given;
  }
}

TEST(ScreenshotExclusion, MatchesTrimmedLowerCasedEntriesInTheAppOrTitle) {
  struct Case {
    std::vector<std::string> excluded;
    std::optional<std::string> app, title;
    bool excluded_expected;
  };
  const Case cases[] = {
      {{"  ZOOM  "}, "Firefox", "zoom meeting — standup", true},
      {{"keepass"}, "KeePassXC", std::nullopt, true},
      {{"   ", ""}, "Firefox", "anything", false},
      {{"slack"}, std::nullopt, std::nullopt, false},
      {{"mail", "Bank"}, "Firefox", "My BANK — statements", true},
      {{"bank"}, "Firefox", "banquet planning", false},
      // Unicode lower case on both sides: ТЕЛЕГРАМ and Телеграм.
      {{"\xD0\xA2\xD0\x95\xD0\x9B\xD0\x95\xD0\x93\xD0\xA0\xD0\x90\xD0\x9C"},
       "\xD0\xA2\xD0\xB5\xD0\xBB\xD0\xB5\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC Desktop",
       std::nullopt,
       true},
      {{}, "Zoom", "Zoom", false},
  };
  for (const Case& c : cases) {
    ForegroundSample sample;
    sample.app_name = c.app;
    sample.window_title = c.title;
    EXPECT_EQ(excluded_by(sample, c.excluded), c.excluded_expected)
        << c.app.value_or("-") << " / " << c.title.value_or("-");
  }
}

TEST_F(ScreenshotLoopTest, StartsWithTheServersPolicyAndWaitsOneInterval) {
  json p = policy(true, 45, true);
  p["onlyWhileTimerRunning"] = false;
  p["jpegQuality"] = 90;
  p["blur"] = true;
  p["excludedApps"] = {"Zoom", "Signal"};
  p["notificationEnabled"] = false;
  fake.set_screenshot_config(p);

  ScreenshotLoop loop(*rig.tracker, session());
  const MonoTime start = rig.clock.monotonic();
  loop.begin();
  EXPECT_EQ(loop.settings(),
            (ScreenshotSettings{true, 60, true, false, 90, true, {"Zoom", "Signal"}}));
  EXPECT_FALSE(rig.tracker->screenshot_notify.load());
  EXPECT_EQ(loop.next_tick(), start + 60s);
  EXPECT_TRUE(logs.contains("info " + TRACKER +
                            "screenshot loop: server config — enabled=true interval=60s "
                            "allMonitors=true onlyWhileRunning=false quality=90 blur=true "
                            "excludedApps=2 notify=false"))
      << logs.dump();
  EXPECT_EQ(rows(), 0);

  const auto requests = fake.requests_to("GET", CONFIG_PATH);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-workspace-id"), fake.config().workspace_id);
}

TEST_F(ScreenshotLoopTest, AnUnreadablePolicyLeavesTheLocalSettings) {
  const Reply replies[] = {
      Reply::json(500, {{"detail", "boom"}}),
      Reply::json(200, {{"enabled", true},
                        {"intervalSeconds", 60},
                        {"captureAllMonitors", true},
                        {"onlyWhileTimerRunning", true}}),  // no jpegQuality
      Reply::text(200,
                  R"({"enabled": false, "enabled": true, "intervalSeconds": 60, "jpegQuality": 60,
                      "captureAllMonitors": true, "onlyWhileTimerRunning": true})",
                  "application/json"),
      Reply::json(200,
                  [] {
                    json p = policy();
                    p["jpegQuality"] = 256;
                    return p;
                  }()),
      Reply::json(200,
                  [] {
                    json p = policy();
                    p["intervalSeconds"] = -60;
                    return p;
                  }()),
  };
  for (const Reply& reply : replies) {
    logs.clear();
    rig.tracker->screenshot_notify = false;
    fake.reply_once("GET", CONFIG_PATH, reply);
    ScreenshotLoop loop(*rig.tracker, session());
    const MonoTime start = rig.clock.monotonic();
    loop.begin();
    ScreenshotSettings expected = local;
    expected.interval_seconds = 60;
    EXPECT_EQ(loop.settings(), expected) << reply.body;
    EXPECT_EQ(loop.next_tick(), start + 60s);
    EXPECT_FALSE(rig.tracker->screenshot_notify.load()) << "left as the previous session left it";
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{
                  "info " + TRACKER +
                  "screenshot loop: using local settings (server config fetch failed) — "
                  "enabled=true interval=60s"})
        << reply.body;
  }
}

TEST_F(ScreenshotLoopTest, FetchesThePolicyAgainOnEverySixthTickSkippedOrNot) {
  ScreenshotLoop loop(*rig.tracker, session());
  loop.begin();
  ASSERT_EQ(policy_requests(), 1u);
  for (int tick = 1; tick <= 12; ++tick) {
    // Ticks 2 to 4 run without a session: they count all the same.
    rig.tracker->tracking_active = tick < 2 || tick > 4;
    loop.tick();
    EXPECT_EQ(policy_requests(), 1u + tick / 6) << "after tick " << tick;
  }
  EXPECT_EQ(rows(), 9);
  EXPECT_EQ(logs.count("screenshot loop: server config"), 1u) << "only the first fetch says so";
}

TEST_F(ScreenshotLoopTest, AChangedIntervalRestartsTheScheduleFromThatTick) {
  ScreenshotLoop loop(*rig.tracker, session());
  const MonoTime start = rig.clock.monotonic();
  loop.begin();
  for (int tick = 1; tick <= 5; ++tick) {
    rig.clock.advance(60s);
    loop.tick();
  }
  EXPECT_EQ(loop.next_tick(), start + 60s) << "ticks are driven here, not waited for";

  fake.set_screenshot_config(policy(true, 300));
  rig.clock.advance(60s);
  loop.tick();
  EXPECT_TRUE(logs.contains("info " + TRACKER + "screenshot loop: interval changed 60s → 300s"))
      << logs.dump();
  EXPECT_EQ(loop.next_tick(), start + 360s + 300s);
  EXPECT_EQ(loop.settings().interval_seconds, 300u);
  EXPECT_EQ(rows(), 6) << "the tick that changed the interval still captures";

  // The same interval again: no line, the schedule stays.
  logs.clear();
  for (int tick = 7; tick <= 12; ++tick) loop.tick();
  EXPECT_EQ(policy_requests(), 3u);
  EXPECT_FALSE(logs.contains("interval changed"));
  EXPECT_EQ(loop.next_tick(), start + 360s + 300s);
}

TEST_F(ScreenshotLoopTest, TheNotificationSwitchFollowsEveryFetchedPolicy) {
  json off = policy();
  off["notificationEnabled"] = false;
  fake.set_screenshot_config(off);
  ScreenshotLoop loop(*rig.tracker, session());
  loop.begin();
  EXPECT_FALSE(rig.tracker->screenshot_notify.load());

  fake.set_screenshot_config(policy());  // the key is absent: notifications on
  for (int tick = 1; tick <= 6; ++tick) loop.tick();
  EXPECT_TRUE(rig.tracker->screenshot_notify.load());
}

TEST_F(ScreenshotLoopTest, APolicyThatIsOffSkipsUntilAnotherTurnsItOn) {
  fake.set_screenshot_config(policy(false));
  ScreenshotLoop loop(*rig.tracker, session());
  loop.begin();
  for (int tick = 1; tick <= 5; ++tick) loop.tick();
  EXPECT_EQ(logs.count("debug " + TRACKER + "screenshot loop: tick skipped (disabled by admin)"),
            5u);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(rig.screen->captured().empty());

  fake.set_screenshot_config(policy(true));
  loop.tick();
  EXPECT_EQ(rows(), 1);
}

TEST_F(ScreenshotLoopTest, NoCaptureWhileNoSessionOfItsOwnRuns) {
  for (bool only_while_running : {true, false}) {
    json p = policy();
    p["onlyWhileTimerRunning"] = only_while_running;
    fake.set_screenshot_config(p);
    logs.clear();
    rig.tracker->tracking_active = false;
    ScreenshotLoop loop(*rig.tracker, session());
    loop.begin();
    loop.tick();
    EXPECT_TRUE(logs.contains(
        "debug " + TRACKER +
        (only_while_running
             ? "screenshot loop: tick skipped (onlyWhileTimerRunning, desktop tracking stopped)"
             : "screenshot loop: tick skipped (desktop tracking stopped)")))
        << logs.dump();
  }

  // A session that was stopped while a later one already runs: the flag is
  // set again, but this loop's own signal says its session is over.
  rig.tracker->tracking_active = true;
  ScreenshotSession old = session("ws-old");
  ScreenshotLoop loop(*rig.tracker, old);
  loop.begin();
  old.shutdown->trigger();
  loop.tick();
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(rig.screen->captured().empty());
}

TEST_F(ScreenshotLoopTest, AnExcludedApplicationInFrontSkipsTheTick) {
  json p = policy();
  p["excludedApps"] = {"  ", " 1PASSWORD "};
  fake.set_screenshot_config(p);
  ScreenshotLoop loop(*rig.tracker, session());
  loop.begin();

  rig.window->set_window("1Password", "Vault");
  loop.tick();
  EXPECT_TRUE(
      logs.contains("debug " + TRACKER + "screenshot loop: tick skipped (excluded application)"));
  EXPECT_EQ(rows(), 0);

  rig.window->set_window("Firefox", "news");
  loop.tick();
  EXPECT_EQ(rows(), 1);

  // With nothing excluded the foreground is not even sampled.
  fake.set_screenshot_config(policy());
  const int calls = rig.window->calls();
  for (int tick = 3; tick <= 6; ++tick) loop.tick();
  EXPECT_EQ(rig.window->calls(), calls + 3) << "ticks 3 to 5 still sample; tick 6 fetched";
  loop.tick();
  EXPECT_EQ(rig.window->calls(), calls + 3);
}

TEST_F(ScreenshotLoopTest, OneRowAndOneFilePerCapturedMonitor) {
  rig.screen->add_monitor({"DP-2", 64, 0, 32, 24, false});
  rig.screen->add_monitor({"HDMI-1", 96, 0, 40, 30, false});
  rig.screen->set_capture_failure("DP-2", Error::msg("BadMatch"));
  json p = policy();
  p["blur"] = true;
  fake.set_screenshot_config(p);
  ScreenshotLoop loop(*rig.tracker, session("ws-1"));
  loop.begin();
  rig.clock.advance(60s);
  const int64_t now = std::chrono::floor<seconds>(rig.clock.now()).time_since_epoch().count();
  loop.tick();

  EXPECT_TRUE(logs.contains("warning " + SCREENSHOT_TARGET +
                            "screenshot: failed to capture monitor #1 (DP-2): screen capture "
                            "failed: BadMatch"))
      << logs.dump();
  EXPECT_TRUE(logs.contains("info " + TRACKER + "screenshot loop: captured 2 monitor(s)"));
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_screenshots WHERE workspace_id = 'ws-1' AND "
                      "blurred = 1 AND file_format = 'jpeg' AND captured_at = " +
                      std::to_string(now)),
            2);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_screenshots WHERE monitor_index = 0 AND "
                      "monitor_name = 'DP-1' AND width_px = 64 AND height_px = 48"),
            1);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_screenshots WHERE monitor_index = 2 AND "
                      "monitor_name = 'HDMI-1' AND width_px = 40 AND height_px = 30"),
            1);

  // Each row names its own file "{id}.jpg" in the screenshots folder, whose
  // bytes are the JPEG it says.
  testing::HeldSpool spool(*rig.tracker);
  auto stmt = spool->conn().prepare(
      "SELECT id, file_path, file_size_bytes, width_px FROM pending_screenshots");
  ASSERT_TRUE(stmt.ok());
  size_t files = 0;
  while (*stmt->step()) {
    const std::filesystem::path path = *stmt->text(1);
    EXPECT_EQ(path, spool->screenshots_dir() / (*stmt->text(0) + ".jpg"));
    const std::string bytes = testing::read_file(path);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), *stmt->int64(2));
    auto decoded = testing::decode_jpeg(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(static_cast<int64_t>(decoded->width), *stmt->int64(3));
    ++files;
  }
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spool->screenshots_dir()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(ScreenshotLoopTest, CaptureFailuresAreLoggedAndTheNextTickComesAsUsual) {
  struct Case {
    std::string name;
    bool all_monitors;
    std::function<void(testing::FakeScreen&)> scene;
    std::string warning;  // the tick's warning; empty when the tick captures
    std::vector<std::string> monitor_warnings;
    int64_t rows;
  };
  const Case cases[] = {
      {"list fails",
       true,
       [](testing::FakeScreen& s) { s.set_list_failure(Error::msg("RandR went away")); },
       "screenshot loop: capture failed: listing the monitors failed: RandR went away",
       {},
       0},
      {"no monitors",
       true,
       [](testing::FakeScreen& s) { s.remove_monitor("DP-1"); },
       "screenshot loop: capture failed: no monitors detected",
       {},
       0},
      // The cause is named, not guessed: a screen whose pixels cannot be
      // read (as the X11 screen says it)...
      {"every capture fails on the pixel format",
       true,
       [](testing::FakeScreen& s) {
         s.add_monitor({"DP-2", 64, 0, 32, 24, false});
         for (const char* name : {"DP-1", "DP-2"}) {
           s.set_capture_failure(name, Error::msg("unsupported pixel size: 16 bits (depth 16)")
                                           .context("reading the screen's pixels"));
         }
       },
       "screenshot loop: capture failed: all monitor captures failed: screen capture failed: "
       "reading the screen's pixels: unsupported pixel size: 16 bits (depth 16)",
       {"screenshot: failed to capture monitor #0 (DP-1): screen capture failed: reading the "
        "screen's pixels: unsupported pixel size: 16 bits (depth 16)",
        "screenshot: failed to capture monitor #1 (DP-2): screen capture failed: reading the "
        "screen's pixels: unsupported pixel size: 16 bits (depth 16)"},
       0},
      // ...and a display that refused, which alone speaks of permission.
      {"every capture refused",
       true,
       [](testing::FakeScreen& s) {
         s.set_capture_failure("DP-1", Error::msg("permission denied").context("reading pixels"));
       },
       "screenshot loop: capture failed: all monitor captures failed: screen capture failed: "
       "reading pixels: permission denied",
       {"screenshot: failed to capture monitor #0 (DP-1): screen capture failed: reading pixels: "
        "permission denied"},
       0},
      {"no primary",
       false,
       [](testing::FakeScreen& s) {
         s.remove_monitor("DP-1");
         s.add_monitor({"screen", 0, 0, 64, 48, false});
       },
       "screenshot loop: capture failed: no primary monitor found",
       {},
       0},
      {"primary gone after listing",
       false,
       [](testing::FakeScreen& s) { s.remove_after_next_list("DP-1"); },
       "screenshot loop: capture failed: screen capture failed: monitor DP-1 is no longer "
       "connected",
       {},
       0},
      {"gone, empty and enormous monitors beside a good one",
       true,
       [](testing::FakeScreen& s) {
         s.add_monitor({"GONE", 64, 0, 32, 24, false});
         s.add_monitor({"EMPTY", 0, 0, 0, 24, false});
         s.add_monitor({"HUGE", 0, 0, 100000, 100000, false});
         s.remove_after_next_list("GONE");
       },
       "",
       {"screenshot: failed to capture monitor #1 (GONE): screen capture failed: monitor GONE "
        "is no longer connected",
        "screenshot: failed to capture monitor #2 (EMPTY): screen capture failed: monitor EMPTY "
        "has no area",
        "screenshot: failed to capture monitor #3 (HUGE): screen capture failed: monitor HUGE "
        "is too large to capture (100000x100000)"},
       1},
      {"the primary monitor is the first marked so",
       false,
       [](testing::FakeScreen& s) {
         s.add_monitor({"SECOND-PRIMARY", 64, 0, 32, 24, true});
       },
       "",
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerRig fresh;
    fresh.screen->add_monitor({"DP-1", 0, 0, 64, 48, true});
    fresh.tracker->tracking_active = true;
    c.scene(*fresh.screen);
    fake.set_screenshot_config(policy(true, 60, c.all_monitors));
    logs.clear();
    ScreenshotLoop loop(*fresh.tracker, session());
    loop.begin();
    loop.tick();
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.contains("warning " + TRACKER + c.warning)) << logs.dump();
    } else {
      EXPECT_TRUE(logs.contains("screenshot loop: captured 1 monitor(s)")) << logs.dump();
    }
    for (const std::string& w : c.monitor_warnings)
      EXPECT_TRUE(logs.contains("warning " + SCREENSHOT_TARGET + w)) << logs.dump();
    // No line guesses at a permission that no one refused.
    if (c.name != "every capture refused") {
      EXPECT_FALSE(logs.contains("permission")) << logs.dump();
    }
    EXPECT_EQ(fresh.query("SELECT COUNT(*) FROM pending_screenshots"), c.rows);
    if (c.rows == 1) {
      EXPECT_EQ(fresh.query("SELECT COUNT(*) FROM pending_screenshots WHERE monitor_name = 'DP-1' "
                            "AND monitor_index = 0"),
                1);
    }
    // The loop goes on: a healthy screen is captured on the next tick.
    fresh.screen->set_list_failure(std::nullopt);
    fresh.screen->set_capture_failure("DP-1", std::nullopt);
    fresh.screen->remove_monitor("DP-1");
    fresh.screen->add_monitor({"DP-1", 0, 0, 64, 48, true});
    loop.tick();
    EXPECT_EQ(fresh.query("SELECT COUNT(*) FROM pending_screenshots"), c.rows + 1);
  }
}

TEST_F(ScreenshotLoopTest, ACaptureThatCannotBeStoredIsLoggedAndTheRestGoOn) {
  rig.screen->add_monitor({"DP-2", 64, 0, 32, 24, false});
  ScreenshotLoop loop(*rig.tracker, session());
  loop.begin();
  {
    std::filesystem::path dir;
    {
      testing::HeldSpool spool(*rig.tracker);
      dir = spool->screenshots_dir();
    }
    testing::Unchangeable frozen(dir);
    ASSERT_TRUE(frozen.ok()) << frozen.why();
    loop.tick();
    EXPECT_EQ(logs.count("error " + TRACKER + "screenshot enqueue failed: writing screenshot " +
                         dir.string() + "/"),
              2u)
        << logs.dump();
    EXPECT_TRUE(logs.contains("info " + TRACKER + "screenshot loop: captured 2 monitor(s)"));
    EXPECT_EQ(rows(), 0);
  }
  loop.tick();
  EXPECT_EQ(rows(), 2);
}

// The screenshots folder removed with its files while the agent runs (a
// clean-up tool): the next capture makes it again, private as at start-up,
// and is kept.
TEST_F(ScreenshotLoopTest, AScreenshotsFolderRemovedIsMadeAgainByTheNextCapture) {
  ScreenshotLoop loop(*rig.tracker, session());
  loop.begin();
  loop.tick();
  ASSERT_EQ(rows(), 1);
  const std::filesystem::path dir = rig.screenshots_dir();
  std::filesystem::remove_all(dir);
  rig.clock.advance(60s);
  loop.tick();
  EXPECT_TRUE(logs.contains("warning " + TRACKER + "the screenshots folder " + dir.string() +
                            " was missing; made it again"))
      << logs.dump();
  EXPECT_FALSE(logs.contains("screenshot enqueue failed")) << logs.dump();
  EXPECT_EQ(rows(), 2);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  // The row of the capture before names a file that went with the folder;
  // the one after names the file that is there.
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_screenshots WHERE file_path LIKE '" +
                      dir.string() + "/%'"),
            2);
}

TEST_F(ScreenshotLoopTest, RunsOnItsOwnThreadUntilTheSignal) {
  ScreenshotSession s = session();
  std::thread thread([&] { screenshot_loop(*rig.tracker, s); });
  // Its first wait is the timer's immediate tick, the second the real one.
  ASSERT_TRUE(rig.clock.await_waits_begun(2));
  EXPECT_EQ(policy_requests(), 1u);
  rig.clock.advance(59s);
  EXPECT_EQ(rows(), 0);
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.clock.await_waits_begun(3));
  EXPECT_EQ(rows(), 1);
  // A late loop skips what it missed: five minutes at once give one tick.
  rig.clock.advance(300s);
  ASSERT_TRUE(rig.clock.await_waits_begun(4));
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(rig.clock.waits_begun(), 4u);
  s.shutdown->trigger();
  thread.join();
  EXPECT_EQ(rows(), 2);
  EXPECT_TRUE(logs.contains("debug " + TRACKER + "screenshot loop exited"));
}

TEST_F(ScreenshotLoopTest, AStopDuringTheFirstRequestEndsTheLoopWhenItTimesOut) {
  fake.reply_once("GET", CONFIG_PATH, Reply::hang());
  ScreenshotSession s = session();
  s.sync_context.request_timeout = 300ms;
  s.shutdown->trigger();
  std::thread thread([&] { screenshot_loop(*rig.tracker, s); });
  thread.join();
  EXPECT_TRUE(logs.contains("screenshot loop: using local settings"));
  EXPECT_TRUE(logs.contains("screenshot loop exited"));
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace fw::tracking
