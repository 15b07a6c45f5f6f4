#pragma once
// The agent's side of the web-view application once its event loop runs: the
// setup callback that finishes the start (screenshot notifier, autostart
// mirror, main window, tray, background sync), the tray menu and its handler,
// the rebuild of the menu after a change of language, the window-event
// handler that turns every close into a hide, and the handler of a second
// launch. All of them run on the main thread and do only brief work there;
// tracking start, stop and quit, and the background sync, run as tasks.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/autostart.hpp"
#include "core/texts.hpp"
#include "platform/credentials.hpp"
#include "shell/app.hpp"
#include "util/clock.hpp"

namespace fw {

/// The id of the agent's tray icon and its tooltip.
inline constexpr std::string_view TRAY_ID = "main-tray";
inline constexpr std::string_view TRAY_TOOLTIP = "Fennowick";
/// The label of the main window.
inline constexpr std::string_view MAIN_WINDOW = "main";
/// The command-line argument that keeps the main window hidden at start.
inline constexpr std::string_view MINIMISED_ARG = "--minimised";

/// The menu: items "show", "start", "stop", "quit" in this order, with the
/// labels.
std::vector<shell::MenuItem> build_tray_menu(const TrayLabels& labels);

/// The window labelled "main", or nullptr.
std::shared_ptr<shell::Window> main_window(shell::App& app);

/// What setup_app and the handlers need besides the application and its
/// managed AppState.
struct SetupEnv {
  /// This process's command line, program path first.
  std::vector<std::string> args;
  AutostartEnv autostart;
  /// The token's store: the tray's start and the background sync read it.
  std::shared_ptr<const platform::CredentialStore> credentials;
  /// Ends the background sync; whoever runs the application triggers it once
  /// the event loop has ended, before the application's task pool is joined.
  std::shared_ptr<ShutdownSignal> background_stop;
};

/// The setup callback, once the event loop is ready. Writes to startup.log,
/// in order: "plugins.ready", "setup.begin"; "screenshot_notifier.ready"
/// (the notifier goes into the tracker's slot unless one is there);
/// "autostart.{state}" after mirroring the state into the settings, or
/// "autostart.read_failed:{key}" (settings untouched); for the main window
/// "window.skipped:--minimised" when an argument is exactly --minimised, else
/// "window.missing:main", "window.show.failed: {error}" or (shown and
/// focused) "window.ready"; for the tray "tray.icon.missing.skipped" then
/// "tray.ready" without a default window icon, "tray.ready" once the icon is
/// built, or "tray.failed: {error}" (the main window is then shown and
/// focused, even when started minimised); "background_sync.spawn" (the
/// background sync starts as a task); "setup.done". Never fails.
void setup_app(shell::App& app, const SetupEnv& env);

/// The tray menu's handler: "show" shows and focuses the main window; "start",
/// "stop" and "quit" start the tray's task of that name on the application's
/// pool and return; any other id does nothing.
void on_tray_menu_event(shell::App& app, std::string_view item_id,
                        const std::shared_ptr<const platform::CredentialStore>& credentials);

/// Replaces the tray menu with one in the language now stored (nothing when
/// there is no tray icon; the old menu stays when the new one cannot be set).
/// Main thread only.
void rebuild_tray_menu(shell::App& app);

/// Posts rebuild_tray_menu to the main thread (for a language change made on
/// a worker thread).
void post_tray_menu_rebuild(shell::App& app);

/// The window-event handler of every window: a close request hides the
/// window and keeps it; other events are ignored.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

/// A later launch of the agent: shows and focuses the main window, then hides
/// it again when one of the launch's arguments is exactly --minimised. The
/// working folder is not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace fw
