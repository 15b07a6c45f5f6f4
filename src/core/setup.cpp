#include "core/setup.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "core/background_sync_sources.hpp"
#include "core/notifications.hpp"
#include "core/settings.hpp"
#include "core/startup_log.hpp"
#include "core/texts.hpp"
#include "core/tracking_control.hpp"
#include "tracking/background_sync.hpp"
#include "util/log.hpp"

namespace fw {
namespace {

// True when one of the arguments is exactly --minimised.
bool asks_minimised(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), MINIMISED_ARG) != args.end();
}

// Shows the main window and gives it the focus, ignoring both results.
void show_and_focus(shell::App& app) {
  if (auto window = main_window(app)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

void install_screenshot_notifier(shell::App& app, tracking::Tracker& tracker) {
  // The application lives until the process ends, and the sync loops that
  // call the notifier are stopped before it goes.
  shell::App* handle = &app;
  (void)tracker.screenshot_notifier.set(
      [handle](uint32_t uploaded) { notify_screenshots_synced(*handle, uploaded); });
}

void mirror_autostart_state(const AutostartEnv& env) {
  const AutostartResult state = autostart_state(env);
  if (!state.ok()) {
    append_startup_log(fmt::format("autostart.read_failed:{}", autostart_error_key(state.error())));
    return;
  }
  mirror_autostart(*state);
  append_startup_log(fmt::format("autostart.{}", autostart_state_text(*state)));
}

void show_main_window_unless_minimised(shell::App& app, const std::vector<std::string>& args) {
  if (asks_minimised(args)) {
    append_startup_log(fmt::format("window.skipped:{}", MINIMISED_ARG));
    return;
  }
  auto window = main_window(app);
  if (!window) {
    append_startup_log(fmt::format("window.missing:{}", MAIN_WINDOW));
    return;
  }
  if (Status shown = window->show(); !shown.ok()) {
    append_startup_log(fmt::format("window.show.failed: {}", shown.error().display()));
    return;
  }
  (void)window->set_focus();
  append_startup_log("window.ready");
}

void build_tray(shell::App& app, const SetupEnv& env) {
  if (!app.has_default_window_icon()) {
    append_startup_log("tray.icon.missing.skipped");
    append_startup_log("tray.ready");
    return;
  }
  shell::TraySpec spec;
  spec.id = std::string(TRAY_ID);
  spec.tooltip = std::string(TRAY_TOOLTIP);
  spec.menu = build_tray_menu(texts_for(current_language()).tray);
  spec.on_menu_event = [credentials = env.credentials](shell::App& a, const std::string& id) {
    on_tray_menu_event(a, id, credentials);
  };
  auto tray = app.create_tray(std::move(spec));
  if (!tray.ok()) {
    // Without a tray icon a hidden agent could not be reached at all.
    append_startup_log(fmt::format("tray.failed: {}", tray.error().display()));
    show_and_focus(app);
    return;
  }
  append_startup_log("tray.ready");
}

void spawn_background_sync(shell::App& app, std::shared_ptr<tracking::Tracker> tracker,
                           const SetupEnv& env) {
  if (!tracker || !env.background_stop) {
    log::root().error("background sync not started: no tracker or no stop signal");
    return;
  }
  app.spawn(
      [tracker = std::move(tracker), sources = background_sync_sources(env.credentials),
       stop = env.background_stop] { tracking::background_sync_loop(*tracker, sources, *stop); });
}

}  // namespace

std::vector<shell::MenuItem> build_tray_menu(const TrayLabels& labels) {
  return {{"show", std::string(labels.show)},
          {"start", std::string(labels.start)},
          {"stop", std::string(labels.stop)},
          {"quit", std::string(labels.quit)}};
}

std::shared_ptr<shell::Window> main_window(shell::App& app) { return app.window(MAIN_WINDOW); }

void setup_app(shell::App& app, const SetupEnv& env) {
  append_startup_log("plugins.ready");
  append_startup_log("setup.begin");

  const std::shared_ptr<tracking::Tracker> tracker = agent_tracker(app);
  if (tracker) install_screenshot_notifier(app, *tracker);
  append_startup_log("screenshot_notifier.ready");

  mirror_autostart_state(env.autostart);
  show_main_window_unless_minimised(app, env.args);
  build_tray(app, env);

  append_startup_log("background_sync.spawn");
  spawn_background_sync(app, tracker, env);
  append_startup_log("setup.done");
}

void on_tray_menu_event(shell::App& app, std::string_view item_id,
                        const std::shared_ptr<const platform::CredentialStore>& credentials) {
  if (item_id == "show") {
    show_and_focus(app);
    return;
  }
  const bool start = item_id == "start", stop = item_id == "stop", quit = item_id == "quit";
  if (!start && !stop && !quit) return;
  auto tracker = agent_tracker(app);
  if (!tracker || (start && !credentials)) return;
  app.spawn([&app, tracker, credentials, start, stop] {
    if (start) {
      start_from_tray(*tracker, *credentials, app);
    } else if (stop) {
      stop_from_tray(*tracker, app);
    } else {
      quit_agent(*tracker, app);
    }
  });
}

void rebuild_tray_menu(shell::App& app) {
  auto tray = app.tray_by_id(TRAY_ID);
  if (!tray) return;
  (void)tray->set_menu(build_tray_menu(texts_for(current_language()).tray));
}

void post_tray_menu_rebuild(shell::App& app) {
  shell::App* handle = &app;
  app.run_on_main_thread([handle] { rebuild_tray_menu(*handle); });
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  (void)window.hide();
  event.prevent_close();
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args,
                        const std::string& /*cwd*/) {
  show_and_focus(app);
  if (asks_minimised(args)) {
    if (auto window = main_window(app)) (void)window->hide();
  }
}

}  // namespace fw
