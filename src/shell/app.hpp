#pragma once
// The web-view application as the agent's core sees it: windows found by
// label, events to the pages, the tray icon and its menu, desktop
// notifications, opening addresses in the default browser, the main thread,
// the managed state and the exit. No desktop type appears here; the GTK 3 +
// WebKitGTK implementation lives in src/shell/gtk/.
//
// Threads: every method may be called from any thread. Calls that touch the
// desktop run on the main thread: from there they run at once, from another
// thread they are posted to it and the caller waits for the result (so never
// call them from a thread that the main thread itself waits for). Callbacks
// given to the application (setup, window events, tray menu, second launch,
// command handler) run on the main thread and must return quickly: lasting
// work goes to spawn().

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/managed_state.hpp"
#include "shell/responder.hpp"
#include "util/result.hpp"

namespace fw::shell {

using Json = nlohmann::json;

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

/// One web-view window. Handles stay valid after the window is gone; their
/// methods then fail with "window {label} is gone".
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  /// Gives the window the keyboard focus (and raises it).
  virtual Status set_focus() = 0;
  virtual Status center() = 0;
  /// Asks to close the window, as its frame's close button does: the
  /// window-event handler sees CloseRequested and may prevent it; otherwise
  /// the window is destroyed.
  virtual Status close() = 0;
  virtual Result<bool> is_visible() = 0;
  /// Physical pixels per logical pixel.
  virtual Result<double> scale_factor() = 0;
  /// The size of the page's area in physical pixels.
  virtual Result<PhysicalSize> inner_size() = 0;
  /// Sets the page area's size in logical pixels.
  virtual Status set_size(LogicalSize size) = 0;
  /// Sets (or, with nothing, removes) the smallest size the user can give it.
  virtual Status set_min_size(std::optional<LogicalSize> size) = 0;
  /// Sends an event to this window's page (to the listeners it registered).
  virtual Status emit(std::string_view event, const Json& payload) = 0;
};

struct MenuItem {
  std::string id;
  std::string label;
};

class App;

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;  ///< plain, enabled items, in this order
  /// Called on the main thread with the chosen item's id.
  std::function<void(App&, const std::string& item_id)> on_menu_event;
};

/// The tray icon (the application's default window icon) with its menu.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  /// Replaces the menu.
  virtual Status set_menu(std::vector<MenuItem> items) = 0;
  virtual Status set_tooltip(std::string tooltip) = 0;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  /// For CloseRequested: keeps the window (the handler usually hides it).
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

/// A call of one of the program's commands from a page.
/// The name and every text of the arguments are valid UTF-8: the bridge's
/// strict reader refuses a page's message that is not.
struct CommandCall {
  std::string name;
  Json args;                 ///< a JSON object
  std::string window_label;  ///< the calling window
  Responder responder;       ///< answers the page, once
};

/// The application handle. It lives until the process ends.
class App {
 public:
  virtual ~App() = default;

  /// The window with this label, or nullptr.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  /// Sends an event to every window whose page listens to it, through each
  /// window's emit() (the window keeps it from a page that does not listen);
  /// the first failure ends it.
  Status emit(std::string_view event, const Json& payload);
  /// Sends an event to one window's page; "no window {label}" when there is
  /// no such window.
  Status emit_to(std::string_view label, std::string_view event, const Json& payload);

  virtual bool has_default_window_icon() const = 0;
  /// Builds the tray icon. One icon per id.
  virtual Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) = 0;
  /// The tray icon with this id, or nullptr.
  virtual std::shared_ptr<Tray> tray_by_id(std::string_view id) = 0;

  /// Shows a desktop notification with the product name as its application.
  virtual Status notify(std::string_view title, std::string_view body) = 0;
  /// Opens an http or https address in the default browser; other schemes
  /// are refused.
  virtual Status open_url(std::string_view url) = 0;

  /// Runs the job on the main thread later (never at once, never waited for).
  virtual void run_on_main_thread(std::function<void()> job) = 0;
  /// Runs the task on the application's task pool, which never starves when
  /// tasks block; nothing escapes a task.
  virtual void spawn(std::function<void()> task) = 0;
  /// Ends the event loop; run() then returns the code.
  virtual void exit(int code) = 0;

  virtual ManagedState& state() = 0;
  virtual const AppContext& context() const = 0;
};

/// The program's command handler: true when it took the call (it then owns
/// call.responder and answers later, usually from a task); false when the
/// name is not one of its commands (the page then gets "Command {} not found").
using InvokeHandler = std::function<bool(App&, CommandCall&)>;

/// The callbacks the program hands to the application.
struct AppHooks {
  /// Enables the single-instance guard: a later launch hands its arguments
  /// (program path first) and working folder to this callback in the running
  /// instance and ends with exit code 0 before showing anything. Both are the
  /// other process's bytes, not necessarily UTF-8 (platform/instance_message.hpp).
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
  /// Where the guard's socket lives when $XDG_RUNTIME_DIR is not set (a
  /// private folder is made inside it).
  std::filesystem::path single_instance_fallback_folder;
  /// Called once on the main thread when the event loop is ready.
  std::function<void(App&)> setup;
  /// Called on the main thread for every window event.
  std::function<void(Window&, WindowEvent&)> on_window_event;
  InvokeHandler invoke_handler;
};

/// A built application, ready to run on the thread that built it.
class Application {
 public:
  virtual ~Application() = default;
  virtual App& app() = 0;
  /// Runs the single-instance guard, creates the windows, calls setup and
  /// runs the event loop until exit(). A second launch returns 0 here after
  /// handing its arguments over. Returns the exit code.
  virtual int run(int argc, char** argv) = 0;
};

/// Builds the application on the calling thread, which becomes its main
/// thread. Fails when the desktop cannot be reached (no display).
Result<std::unique_ptr<Application>> build_application(AppContext context, AppHooks hooks,
                                                       std::shared_ptr<ManagedState> state);

}  // namespace fw::shell
