#pragma once
// Helpers for the programs that drive the real GTK application from outside:
// the GTK layer's tests and the bridge benchmark. They live with the rigs,
// not in shell/gtk: they also build ui's real configuration, of the layer
// above the shell. Each program runs the application on its main thread and
// acts on it from a driver thread of its own, as a user and the pages would.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "shell/gtk/gtk_app.hpp"
#include "testing/eventually.hpp"
#include "ui/app_config.hpp"
#include "ui/embedded_assets.hpp"

namespace fw::shell::gtk {

/// The agent's own application context: its windows, policy, permissions
/// and the embedded pages.
inline AppContext real_context() {
  return ui::build_app_context(ui::embedded_asset_table()).shell_context();
}

/// The window with this label as the GTK layer's own type, or null.
inline std::shared_ptr<GtkWebWindow> web_window(GtkShellApp& app, const std::string& label) {
  return std::dynamic_pointer_cast<GtkWebWindow>(app.window(label));
}

/// Waits until the window's view has finished loading its page (true), or
/// gives false after `limit`. The engine may drop a script sent while it
/// replaces a page, without an answer, so no script is sent before. A load
/// asked for counts as loading at once.
inline bool await_loaded(GtkShellApp& app, GtkWebWindow& w,
                         std::chrono::milliseconds limit = testing::PATIENCE) {
  const auto loading = [&] {
    return app.main()
        .call<bool>([&]() -> Result<bool> { return webkit_web_view_is_loading(w.view()) != 0; })
        .value_or(true);
  };
  return testing::eventually([&] { return !loading(); }, limit);
}

/// Waits until the page in window `label` listens to `event` (true), or
/// gives false after `limit`. A page registers its listeners after it has
/// loaded, and an event sent before reaches no one.
inline bool await_listening(GtkShellApp& app, std::string_view label, std::string_view event,
                            std::chrono::milliseconds limit = testing::PATIENCE) {
  return testing::eventually([&] { return app.bridge().listeners().listens(label, event); }, limit);
}

/// Evaluates `body` in the window's page until its result equals `want`
/// (JSON text) or `limit` has passed, for what the page's own scripts fill in
/// on their own time; gives the last result (or "error: ..."). Call it once
/// the page has loaded (await_loaded).
inline std::string eval_until(GtkWebWindow& w, const std::string& body, const std::string& want,
                              std::chrono::seconds limit = testing::PATIENCE) {
  using namespace std::chrono_literals;
  auto end = std::chrono::steady_clock::now() + limit;
  std::string last;
  while (std::chrono::steady_clock::now() < end) {
    auto r = w.TEST_evaluate(body);
    last = r.ok() ? *r : "error: " + r.error().display();
    if (last == want) return last;
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

/// How long run_driven gives a whole run: the waits inside it end as soon
/// as their state holds, and this ends a run that hangs, with its own
/// message, before ctest's time-out of the test (900 s).
inline constexpr std::chrono::seconds RUN_LIMIT{840};

/// Builds the application and runs it on the calling thread. Once the event
/// loop runs, `drive` is called on a thread of its own (hooks.setup is
/// replaced for this); when it returns, the application exits with 0. A run
/// still going after `limit` is ended with exit code 99, so that a step that
/// hangs fails its program instead of hanging it. Gives the exit code, or
/// the error that kept the application from being built.
inline Result<int> run_driven(AppContext ctx, AppHooks hooks, std::shared_ptr<ManagedState> state,
                              const std::function<void(GtkShellApp&)>& drive,
                              std::chrono::seconds limit) {
  std::thread driver;
  GtkShellApp* shell = nullptr;
  hooks.setup = [&](App& app) {
    driver = std::thread([&] {
      drive(*shell);
      app.exit(0);
    });
  };
  FW_TRY(std::unique_ptr<Application> built,
         build_application(std::move(ctx), std::move(hooks), std::move(state)));
  shell = dynamic_cast<GtkShellApp*>(built.get());
  struct Watchdog {
    App* app;
    long seconds;
    bool fired = false;
  } watchdog{&shell->app(), static_cast<long>(limit.count())};
  const guint source = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watchdog*>(data);
        w->fired = true;
        std::fprintf(stderr, "the run did not finish within %ld s\n", w->seconds);
        w->app->exit(99);
        return G_SOURCE_REMOVE;
      },
      &watchdog);
  char arg0[] = "fennowick";
  char* argv[] = {arg0, nullptr};
  const int code = built->run(1, argv);
  // The source must not outlive the watchdog it points to.
  if (!watchdog.fired) g_source_remove(source);
  if (driver.joinable()) driver.join();
  return code;
}

}  // namespace fw::shell::gtk
