#pragma once
// The GTK 3 + WebKitGTK 4.1 application (internal to src/shell/gtk/). Each
// window is a GtkWindow holding one WebKitWebView with a user-content manager
// of its own, so that a message from a page names its window. The views share
// one web content process: each later view is made related to the first.
// Pages come from the custom scheme "fennowick://localhost/", served from the
// asset source.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/main_thread.hpp"
#include "util/task_pool.hpp"

namespace fw::shell::gtk {

/// The scheme and origin the pages are served from.
inline constexpr const char* SCHEME = "fennowick";
inline constexpr const char* ORIGIN = "fennowick://localhost";
/// Every page address begins with this.
inline constexpr std::string_view OWN_PREFIX = "fennowick://localhost/";
/// Name of the WebKit message handler of the bridge.
inline constexpr const char* BRIDGE_HANDLER = "fennowick";
inline constexpr const char* BRIDGE_SIGNAL = "script-message-with-reply-received::fennowick";

/// The error's message, then frees it ("unknown error" without one).
std::string gerror_text(GError* error);

class GtkShellApp;

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(GtkShellApp& app, const WindowSpec& spec);
  ~GtkWebWindow() override;

  /// Builds the widgets and starts loading the page (main thread). With a
  /// `related` view, the new view runs in that view's web content process
  /// (and web context); its content manager stays its own.
  void create(WebKitWebView* related);
  /// Destroys the widgets (main thread); the handle then reports the window gone.
  void destroy();

  const std::string& label() const override { return spec_.label; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status center() override;
  Status close() override;
  Result<bool> is_visible() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> inner_size() override;
  Status set_size(LogicalSize size) override;
  Status set_min_size(std::optional<LogicalSize> size) override;
  Status emit(std::string_view event, const Json& payload) override;

  /// Runs a script in the page and gives its result as JSON text (tests and
  /// benches). The body may use await; its return value is the result.
  /// A script issued while the view is replacing its page can be dropped
  /// by the engine without an answer, so the wait is bounded by `limit`.
  Result<std::string> TEST_evaluate(const std::string& body,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30));

  /// True when the page shown is one of the application's own.
  bool shows_own_page() const;
  /// The GtkWindow (main thread; tests use it to act as the window frame
  /// would).
  GtkWidget* TEST_widget() const { return window_; }
  /// The web view (main thread; tests also use it to act as a foreign page
  /// would).
  WebKitWebView* view() const { return view_; }

 private:
  Status alive() const;
  /// Runs `act` on the main thread while the window exists; once it is gone
  /// the call fails as alive() does and `act` does not run.
  Status while_alive(std::function<void(GtkWebWindow&)> act);
  void center_now();
  // Moves the shown window up as far as needed for a frame of this client
  // height to end within its monitor's work area.
  void keep_on_screen(int height);
  // The work area of the monitor the window is on (else the primary one).
  std::optional<GdkRectangle> work_area() const;
  void apply_min_size();
  /// Hands the event to the program's window-event hook, if any.
  void report(WindowEvent& event);
  void on_close_requested();
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  GtkShellApp& app_;
  WindowSpec spec_;
  // Main thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::optional<LogicalSize> min_size_;
};

class GtkTray final : public Tray {
 public:
  GtkTray(GtkShellApp& app, TraySpec spec);
  ~GtkTray() override;
  /// Builds the indicator with the icon file, or without a picture of its
  /// own (the icon theme's for the application's identifier) when there is
  /// none (main thread).
  Status create(const std::optional<std::string>& icon_path);

  const std::string& id() const override { return spec_.id; }
  /// The menu shown (main thread; tests choose items from it).
  GtkWidget* TEST_menu_widget() const { return menu_; }
  Status set_menu(std::vector<MenuItem> items) override;
  Status set_tooltip(std::string tooltip) override;

 private:
  void build_menu();
  GtkShellApp& app_;
  TraySpec spec_;
  void* indicator_ = nullptr;  // AppIndicator*
  GtkWidget* menu_ = nullptr;
};

class GtkShellApp final : public Application, public App {
 public:
  GtkShellApp(AppContext context, AppHooks hooks, std::shared_ptr<ManagedState> state);
  ~GtkShellApp() override;
  /// Desktop set-up that can fail (main thread).
  Status init();

  // Application
  App& app() override { return *this; }
  int run(int argc, char** argv) override;

  // App
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  bool has_default_window_icon() const override { return context_.default_window_icon.has_value(); }
  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) override;
  std::shared_ptr<Tray> tray_by_id(std::string_view id) override;
  Status notify(std::string_view title, std::string_view body) override;
  Status open_url(std::string_view url) override;
  void run_on_main_thread(std::function<void()> job) override;
  void spawn(std::function<void()> task) override;
  void exit(int code) override;
  ManagedState& state() override { return *state_; }
  const AppContext& context() const override { return context_; }

  // For the windows.
  MainThread& main() { return main_; }
  Bridge& bridge() { return bridge_; }
  const AppHooks& hooks() const { return hooks_; }
  WebKitWebContext* web_context() const { return web_context_; }
  GdkPixbuf* icon() const { return icon_; }
  void forget_window(const std::string& label);
  /// The page source's answer to one request of the custom scheme.
  void serve(WebKitURISchemeRequest* request);

 private:
  /// Writes the default window icon as "tray-icon.png" for the indicator,
  /// which takes its icon from a file, into a folder that is this user's
  /// alone: "<identifier>" in $XDG_RUNTIME_DIR when that is the user's and
  /// closed to others, else in the user's cache folder; the folder is made
  /// 0700, and refused when it is a link or another user's. The file is new,
  /// renamed into place: a link or a file planted under its name is replaced,
  /// never written through. Gives its path.
  Result<std::string> write_tray_icon();
  /// Turns WebKit's memory-pressure monitor off for this process, unless the
  /// user's environment already says what to do with it.
  static void quiet_memory_monitor();

  AppContext context_;
  AppHooks hooks_;
  std::shared_ptr<ManagedState> state_;
  MainThread main_;
  Bridge bridge_;
  // Main thread only.
  std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<GtkTray>, std::less<>> trays_;
  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  std::unique_ptr<platform::InstanceServer> instance_;
  // Last: destroyed first, so no task outlives what it may use.
  TaskPool pool_{"command-pool"};
};

}  // namespace fw::shell::gtk
