#include "core/setup.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "core/notifications.hpp"
#include "core/settings.hpp"
#include "testing/agent_home.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_app.hpp"
#include "testing/fake_autostart_store.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/tracker_rig.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;
using platform::AutostartKey;
using testing::FakeApp;
using testing::FakeAutostartStore;

constexpr const char* PROGRAM = "/opt/fennowick/fennowick-agent";

shell::AppContext context_with_icon() {
  shell::AppContext c = testing::two_window_context();
  c.default_window_icon = shell::Image{1, 1, {0, 0, 0, 255}};
  return c;
}

std::vector<std::string> labels_of(const std::vector<shell::MenuItem>& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) out.push_back(item.label);
  return out;
}

// Everything setup_app touches: a tracker on a spool file with a fake clock,
// the autostart store, the token's store and an application without a desktop.
struct SetupRig {
  explicit SetupRig(shell::AppContext context = context_with_icon())
      : app(std::make_unique<FakeApp>(std::move(context))) {
    app->state().manage(std::make_shared<AppState>(rig.tracker));
    env.args = {PROGRAM};
    env.autostart = {&autostart, [] { return Result<std::filesystem::path>(PROGRAM); }};
    env.credentials = credentials;
    env.background_stop = std::make_shared<ShutdownSignal>();
  }
  ~SetupRig() {
    // The background sync ends before the application's pool is joined.
    env.background_stop->trigger();
    app.reset();
  }

  std::vector<std::string> markers() const { return home.startup_markers(); }
  testing::FakeWindow& main() { return *app->fake_window("main"); }
  std::shared_ptr<testing::FakeTray> tray() {
    return std::dynamic_pointer_cast<testing::FakeTray>(app->tray_by_id(TRAY_ID));
  }

  testing::AgentHome home;
  testing::TrackerRig rig;
  FakeAutostartStore autostart;
  std::shared_ptr<testing::MemoryCredentialStore> credentials =
      std::make_shared<testing::MemoryCredentialStore>();
  std::unique_ptr<FakeApp> app;
  SetupEnv env;
};

std::vector<std::string> setup_markers(const std::string& autostart,
                                       const std::vector<std::string>& window,
                                       const std::vector<std::string>& tray) {
  std::vector<std::string> out = {"plugins.ready", "setup.begin", "screenshot_notifier.ready",
                                  autostart};
  out.insert(out.end(), window.begin(), window.end());
  out.insert(out.end(), tray.begin(), tray.end());
  out.insert(out.end(), {"background_sync.spawn", "setup.done"});
  return out;
}

TEST(Setup, FinishesTheStartInOrder) {
  SetupRig s;
  s.autostart.put_text(AutostartKey::Run, autostart_command_line(PROGRAM));
  AgentSettings stored;
  stored.language = "ja_JP";
  ASSERT_TRUE(save_settings(stored).ok());
  s.app->use_task_pool();

  setup_app(*s.app, s.env);

  EXPECT_EQ(s.markers(), setup_markers("autostart.on", {"window.ready"}, {"tray.ready"}));
  // The registry's state is mirrored into the settings.
  EXPECT_TRUE(load_settings().value().autostart);
  // The main window is shown and focused; the update window stays hidden.
  EXPECT_TRUE(s.main().record().visible);
  EXPECT_EQ(s.main().record().focus_count, 1);
  EXPECT_FALSE(s.app->fake_window("update")->record().visible);
  // The tray in the stored language.
  auto tray = s.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip(), "Fennowick");
  EXPECT_EQ(labels_of(tray->menu()), (std::vector<std::string>{"Fennowick を開く", "記録を開始",
                                                               "記録を停止", "Fennowick を終了"}));
  // Its handler is ours: "show" brings the window back.
  ASSERT_TRUE(s.main().hide().ok());
  tray->choose(*s.app, "show");
  EXPECT_TRUE(s.main().record().visible);
  EXPECT_EQ(s.main().record().focus_count, 2);

  // The notifier the sync loop calls shows the synced screenshots.
  const tracking::ScreenshotNotifier* notify = s.rig.tracker->screenshot_notifier.get();
  ASSERT_NE(notify, nullptr);
  (*notify)(3);
  ASSERT_EQ(s.app->notifications().size(), 1u);
  EXPECT_EQ(s.app->notifications()[0].title, "Screenshot saved");
  EXPECT_EQ(s.app->notifications()[0].body, screenshots_synced_body(3));

  // The background sync runs as a task on the tracker's clock (its first
  // wait), and ends with its stop signal.
  EXPECT_TRUE(s.rig.clock.await_waiters(1));
  s.env.background_stop->trigger();
  EXPECT_TRUE(testing::eventually([&] { return s.rig.clock.waiters() == 0; }));
}

TEST(Setup, ANotifierAlreadyThereIsKept) {
  SetupRig s;
  std::vector<uint32_t> seen;
  ASSERT_TRUE(s.rig.tracker->screenshot_notifier.set([&](uint32_t n) { seen.push_back(n); }));
  s.app->use_task_pool();
  setup_app(*s.app, s.env);
  (*s.rig.tracker->screenshot_notifier.get())(2);
  EXPECT_EQ(seen, std::vector<uint32_t>{2});
  EXPECT_TRUE(s.app->notifications().empty());
}

TEST(Setup, WindowTrayAndAutostartOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program path
    std::function<void(SetupRig&)> arrange;
    std::vector<std::string> want_window, want_tray;
    bool main_visible;
    int main_focus;
  } cases[] = {
      {"minimised",
       {"--minimised"},
       nullptr,
       {"window.skipped:--minimised"},
       {"tray.ready"},
       false,
       0},
      {"minimised among others",
       {"--x", "--minimised"},
       nullptr,
       {"window.skipped:--minimised"},
       {"tray.ready"},
       false,
       0},
      {"other letter case", {"--Minimised"}, nullptr, {"window.ready"}, {"tray.ready"}, true, 1},
      {"with a value", {"--minimised=1"}, nullptr, {"window.ready"}, {"tray.ready"}, true, 1},
      {"window fails to show",
       {},
       [](SetupRig& s) { s.main().fail_with("the display went away"); },
       {"window.show.failed: the display went away"},
       {"tray.ready"},
       false,
       0},
      {"no icon",
       {},
       nullptr,
       {"window.ready"},
       {"tray.icon.missing.skipped", "tray.ready"},
       true,
       1},
      // Without a tray a minimised agent could not be reached: the window shows.
      {"tray fails",
       {"--minimised"},
       [](SetupRig& s) { s.app->fail_tray_with("no status notifier host"); },
       {"window.skipped:--minimised"},
       {"tray.failed: no status notifier host"},
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    shell::AppContext context =
        name == "no icon" ? testing::two_window_context() : context_with_icon();
    SetupRig s(context);
    s.env.args.insert(s.env.args.end(), c.args.begin(), c.args.end());
    if (c.arrange) c.arrange(s);
    s.app->use_task_pool();
    setup_app(*s.app, s.env);
    EXPECT_EQ(s.markers(), setup_markers("autostart.off", c.want_window, c.want_tray));
    s.main().fail_with("");
    EXPECT_EQ(s.main().record().visible, c.main_visible);
    EXPECT_EQ(s.main().record().focus_count, c.main_focus);
    EXPECT_EQ(s.tray() != nullptr, c.want_tray == std::vector<std::string>{"tray.ready"});
  }
}

TEST(Setup, NoMainWindow) {
  shell::AppContext context = context_with_icon();
  context.windows.erase(context.windows.begin());  // "update" alone
  SetupRig s(context);
  s.app->use_task_pool();
  setup_app(*s.app, s.env);
  EXPECT_EQ(s.markers(), setup_markers("autostart.off", {"window.missing:main"}, {"tray.ready"}));
  EXPECT_FALSE(s.app->fake_window("update")->record().visible);
}

TEST(Setup, AutostartThatCannotBeReadLeavesTheSettings) {
  SetupRig s;
  AgentSettings stored;
  stored.autostart = true;
  ASSERT_TRUE(save_settings(stored).ok());
  s.autostart.fail(AutostartKey::Run, FakeAutostartStore::Op::Open);
  s.app->use_task_pool();
  setup_app(*s.app, s.env);
  EXPECT_EQ(s.markers(), setup_markers("autostart.read_failed:autostart.registry", {"window.ready"},
                                       {"tray.ready"}));
  EXPECT_TRUE(load_settings().value().autostart);
}

TEST(Setup, AutostartOffIsMirrored) {
  SetupRig s;
  AgentSettings stored;
  stored.autostart = true;
  ASSERT_TRUE(save_settings(stored).ok());
  s.app->use_task_pool();
  setup_app(*s.app, s.env);
  EXPECT_EQ(s.markers()[3], "autostart.off");
  EXPECT_FALSE(load_settings().value().autostart);
}

TEST(TrayMenu, HoldsTheFourItemsInOrderWithTheirLabels) {
  const TrayLabels en{"Open Fennowick", "Start tracking", "Stop tracking", "Quit Fennowick"};
  const auto menu = build_tray_menu(en);
  ASSERT_EQ(menu.size(), 4u);
  const std::pair<const char*, const char*> want[] = {{"show", "Open Fennowick"},
                                                      {"start", "Start tracking"},
                                                      {"stop", "Stop tracking"},
                                                      {"quit", "Quit Fennowick"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(menu[i].id, want[i].first);
    EXPECT_EQ(menu[i].label, want[i].second);
  }
}

TEST(TrayMenu, RebuiltInTheLanguageStoredSince) {
  SetupRig s;
  s.app->use_task_pool();
  setup_app(*s.app, s.env);
  ASSERT_TRUE(s.tray());
  EXPECT_EQ(labels_of(s.tray()->menu())[0], "Ouvrir Fennowick");

  AgentSettings stored;
  stored.language = "en";
  ASSERT_TRUE(save_settings(stored).ok());
  post_tray_menu_rebuild(*s.app);
  EXPECT_EQ(labels_of(s.tray()->menu())[0], "Ouvrir Fennowick") << "changed off the main thread";
  EXPECT_EQ(s.app->run_main_jobs(), 1u);
  EXPECT_EQ(labels_of(s.tray()->menu()),
            (std::vector<std::string>{"Open Fennowick", "Start tracking", "Stop tracking",
                                      "Quit Fennowick"}));
  // An unreadable settings file gives the French menu.
  testing::write_file(s.home.settings_file(), "{not json");
  rebuild_tray_menu(*s.app);
  EXPECT_EQ(labels_of(s.tray()->menu())[3], "Quitter Fennowick");
}

TEST(TrayMenu, RebuildWithoutATrayDoesNothing) {
  FakeApp app(testing::two_window_context());
  rebuild_tray_menu(app);
  EXPECT_EQ(app.tray_by_id(TRAY_ID), nullptr);
}

// The menu's items, as the user chooses them; tasks run inline here.
TEST(TrayMenu, ItemsStartTheirTasks) {
  testing::AgentHome home;  // unpaired: a start fails its checks
  testing::TrackerRig rig;
  auto credentials = std::make_shared<testing::MemoryCredentialStore>();
  FakeApp app(testing::two_window_context());
  app.state().manage(std::make_shared<AppState>(rig.tracker));
  auto events = [&] { return app.fake_window("main")->record().emitted.size(); };

  on_tray_menu_event(app, "show", credentials);
  EXPECT_TRUE(app.fake_window("main")->record().visible);
  EXPECT_EQ(app.fake_window("main")->record().focus_count, 1);
  EXPECT_EQ(events(), 0u);

  on_tray_menu_event(app, "start", credentials);
  ASSERT_EQ(events(), 1u);
  EXPECT_EQ(app.fake_window("main")->record().emitted[0].event, TRACKER_STATUS_CHANGED);
  on_tray_menu_event(app, "stop", credentials);
  EXPECT_EQ(events(), 2u);
  EXPECT_TRUE(app.notifications().empty()) << "nothing started, nothing stopped";

  for (const char* other : {"Show", "quit ", "", "hide"})
    on_tray_menu_event(app, other, credentials);
  EXPECT_EQ(events(), 2u);
  EXPECT_FALSE(app.exit_code().has_value());

  on_tray_menu_event(app, "quit", credentials);
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_EQ(events(), 2u);
}

TEST(WindowEvents, ACloseRequestHidesAndKeepsTheWindow) {
  FakeApp app(testing::two_window_context());
  for (const char* label : {"main", "update"}) {
    auto w = app.fake_window(label);
    ASSERT_TRUE(w->show().ok());
    shell::WindowEvent close(shell::WindowEventKind::CloseRequested);
    on_window_event(*w, close);
    EXPECT_TRUE(close.close_prevented()) << label;
    EXPECT_FALSE(w->record().visible) << label;
    EXPECT_FALSE(w->record().closed) << label;

    ASSERT_TRUE(w->show().ok());
    for (auto kind : {shell::WindowEventKind::Focused, shell::WindowEventKind::Unfocused}) {
      shell::WindowEvent other(kind);
      on_window_event(*w, other);
      EXPECT_FALSE(other.close_prevented());
      EXPECT_TRUE(w->record().visible);
    }
  }
  // Through the window's own close, as the frame's button does.
  auto main = app.fake_window("main");
  main->on_close_requested = [&] {
    shell::WindowEvent e(shell::WindowEventKind::CloseRequested);
    on_window_event(*main, e);
    return e.close_prevented();
  };
  ASSERT_TRUE(main->close().ok());
  EXPECT_NE(app.window("main"), nullptr);
  EXPECT_FALSE(main->record().visible);
}

TEST(SecondInstance, ShowsTheMainWindowThenHidesItWhenMinimised) {
  struct Case {
    std::vector<std::string> args;
    bool visible;
  } cases[] = {
      {{PROGRAM}, true},
      {{PROGRAM, "--minimised"}, false},
      {{PROGRAM, "--minimised", "--minimised"}, false},
      {{PROGRAM, "--Minimised"}, true},
      {{PROGRAM, "--minimised=1"}, true},
      {{}, true},
  };
  for (const Case& c : cases) {
    FakeApp app(testing::two_window_context());
    on_second_instance(app, c.args, "/somewhere");
    const auto main = app.fake_window("main")->record();
    EXPECT_EQ(main.visible, c.visible) << c.args.size();
    EXPECT_EQ(main.focus_count, 1) << "shown and focused first";
    EXPECT_FALSE(app.fake_window("update")->record().visible);
  }
  // Without a main window nothing happens.
  shell::AppContext only_update = testing::two_window_context();
  only_update.windows.erase(only_update.windows.begin());
  FakeApp app(only_update);
  on_second_instance(app, {PROGRAM, "--minimised"}, "/");
  EXPECT_FALSE(app.fake_window("update")->record().visible);
}

}  // namespace
}  // namespace fw
