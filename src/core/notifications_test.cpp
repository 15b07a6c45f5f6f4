#include "core/notifications.hpp"

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "testing/agent_home.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"

namespace fw {
namespace {

using testing::FakeApp;

TEST(TaskNotification, FollowsTheSettingsLanguageAndNeverFails) {
  testing::AgentHome home;
  FakeApp app(testing::two_window_context());
  notify_task_state(app, true);  // no settings file: French

  AgentSettings settings;
  settings.language = "ko";
  ASSERT_TRUE(save_settings(settings).ok());
  notify_task_state(app, false);

  const auto shown = app.notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Tâche démarrée");
  EXPECT_EQ(shown[1].title, "작업 중지됨");
  EXPECT_EQ(shown[1].body, "Fennowick에서 작업 추적을 중지했습니다.");

  testing::LogCapture logs;
  app.fail_notifications_with("no notification server");
  notify_task_state(app, true);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"warning fennowick_desktop_agent_lib: task "
                                                   "notification not shown: no notification "
                                                   "server"});
}

TEST(ScreenshotsSynced, OneBodyForOneAndAnotherForMore) {
  EXPECT_EQ(screenshots_synced_body(0), "A screenshot has been synced with Fennowick.");
  EXPECT_EQ(screenshots_synced_body(1), "A screenshot has been synced with Fennowick.");
  EXPECT_EQ(screenshots_synced_body(3), "3 screenshots synced with Fennowick.");
  EXPECT_EQ(screenshots_synced_body(4294967295u), "4294967295 screenshots synced with Fennowick.");

  testing::AgentHome home;
  AgentSettings settings;
  settings.language = "ja";  // the texts exist in English only
  ASSERT_TRUE(save_settings(settings).ok());
  FakeApp app(testing::two_window_context());
  notify_screenshots_synced(app, 2);
  const auto shown = app.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Screenshot saved");
  EXPECT_EQ(shown[0].body, "2 screenshots synced with Fennowick.");

  testing::LogCapture logs;
  app.fail_notifications_with("denied");
  notify_screenshots_synced(app, 1);
  EXPECT_TRUE(logs.contains(
      "warning fennowick_desktop_agent_lib: screenshot notification not shown: denied"))
      << logs.dump();
}

TEST(TrackerStatusChanged, ReachesEveryWindowWithNull) {
  FakeApp app(testing::two_window_context());
  emit_tracker_status_changed(app);
  for (const char* label : {"main", "update"}) {
    const auto emitted = app.fake_window(label)->record().emitted;
    ASSERT_EQ(emitted.size(), 1u) << label;
    EXPECT_EQ(emitted[0].event, "tracker-status-changed");
    EXPECT_TRUE(emitted[0].payload.is_null());
  }
}

}  // namespace
}  // namespace fw
