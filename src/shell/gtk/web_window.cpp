#include <algorithm>
#include <cmath>

#include "shell/gtk/gtk_app.hpp"
#include "shell/page_json.hpp"
#include "util/catching.hpp"
#include "util/log.hpp"

namespace fw::shell::gtk {
namespace {

bool is_own_uri(const char* uri) { return uri && std::string_view(uri).rfind(OWN_PREFIX, 0) == 0; }

// Holds what a late answer needs: the reply slot and the page's JS context.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

}  // namespace

GtkWebWindow::GtkWebWindow(GtkShellApp& app, const WindowSpec& spec) : app_(app), spec_(spec) {}

GtkWebWindow::~GtkWebWindow() = default;

void GtkWebWindow::create(WebKitWebView* related) {
  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, BRIDGE_SIGNAL, G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, BRIDGE_HANDLER,
                                                                         nullptr);

  // A related view shares the first view's web process and web context, but
  // given a content manager of its own it keeps it: the message handler
  // still knows which window's page speaks.
  if (related) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                         "user-content-manager", content_, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "user-content-manager", content_, nullptr));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Two small pages need no GPU compositing; without it neither process loads
  // the GL stack (with a software renderer, tens of megabytes each).
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The window holds its own reference: destroy() alone ends it.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  // The label as the X window's role (WM_WINDOW_ROLE), so that the windows of
  // one title can be told apart from outside (session managers, tests).
  gtk_window_set_role(GTK_WINDOW(window_), spec_.label.c_str());
  if (app_.icon()) gtk_window_set_icon(GTK_WINDOW(window_), app_.icon());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(std::lround(spec_.width)),
                              static_cast<int>(std::lround(spec_.height)));
  if (spec_.min_width && spec_.min_height)
    min_size_ = LogicalSize{*spec_.min_width, *spec_.min_height};
  apply_min_size();
  if (spec_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);

  std::string uri = fmt::format("{}{}", OWN_PREFIX, spec_.page);
  webkit_web_view_load_uri(view_, uri.c_str());
  if (spec_.visible) gtk_widget_show(window_);
}

void GtkWebWindow::destroy() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, BRIDGE_HANDLER);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(content_);
  window_ = nullptr;
  view_ = nullptr;
  content_ = nullptr;
  app_.bridge().listeners().clear(spec_.label);
}

Status GtkWebWindow::alive() const {
  if (!window_) return Error::fmt("window {} is gone", spec_.label);
  return {};
}

Status GtkWebWindow::while_alive(std::function<void(GtkWebWindow&)> act) {
  return app_.main().call_status([self = shared_from_this(), act = std::move(act)]() -> Status {
    FW_TRY_STATUS(self->alive());
    act(*self);
    return {};
  });
}

Status GtkWebWindow::show() {
  return while_alive([](GtkWebWindow& w) { gtk_widget_show(w.window_); });
}

Status GtkWebWindow::hide() {
  return while_alive([](GtkWebWindow& w) { gtk_widget_hide(w.window_); });
}

Status GtkWebWindow::set_focus() {
  return while_alive([](GtkWebWindow& w) {
    gtk_window_present(GTK_WINDOW(w.window_));
    gtk_widget_grab_focus(GTK_WIDGET(w.view_));
  });
}

std::optional<GdkRectangle> GtkWebWindow::work_area() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(window_))
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void GtkWebWindow::center_now() {
  auto area = work_area();
  if (!area) return;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  gtk_window_move(GTK_WINDOW(window_), area->x + (area->width - w) / 2,
                  area->y + (area->height - h) / 2);
}

void GtkWebWindow::keep_on_screen(int height) {
  // A hidden window is placed when it is shown.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk || !gtk_widget_get_visible(window_)) return;
  auto area = work_area();
  if (!area) return;
  // The frame is the client area and the decorations of the window manager.
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  const int decorations = std::max(frame.height - h, 0);
  // GTK keeps the window from getting smaller than its minimum.
  if (min_size_) height = std::max(height, static_cast<int>(std::lround(min_size_->height)));
  const int limit = area->y + area->height;
  if (frame.y + height + decorations <= limit) return;
  // A window taller than the work area keeps its top on the screen.
  gtk_window_move(GTK_WINDOW(window_), frame.x, std::max(area->y, limit - height - decorations));
}

Status GtkWebWindow::center() {
  return while_alive([](GtkWebWindow& w) { w.center_now(); });
}

void GtkWebWindow::report(WindowEvent& event) {
  const auto& handler = app_.hooks().on_window_event;
  if (handler) run_catching(log::root(), "window event handler", [&] { handler(*this, event); });
}

void GtkWebWindow::on_close_requested() {
  WindowEvent event(WindowEventKind::CloseRequested);
  report(event);
  if (event.close_prevented()) return;
  auto keep = shared_from_this();
  destroy();
  app_.forget_window(spec_.label);
}

Status GtkWebWindow::close() {
  return while_alive([](GtkWebWindow& w) { w.on_close_requested(); });
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  run_catching(log::root(), "window close",
               [self] { static_cast<GtkWebWindow*>(self)->on_close_requested(); });
  // The close is ours to carry out (or not): GTK must never destroy on its own.
  return TRUE;
}

gboolean GtkWebWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  run_catching(log::root(), "window focus", [event, self] {
    WindowEvent e(event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
    static_cast<GtkWebWindow*>(self)->report(e);
  });
  return FALSE;
}

Result<bool> GtkWebWindow::is_visible() {
  return app_.main().call<bool>([self = shared_from_this()]() -> Result<bool> {
    FW_TRY_STATUS(self->alive());
    return static_cast<bool>(gtk_widget_get_visible(self->window_));
  });
}

Result<double> GtkWebWindow::scale_factor() {
  return app_.main().call<double>([self = shared_from_this()]() -> Result<double> {
    FW_TRY_STATUS(self->alive());
    return static_cast<double>(gtk_widget_get_scale_factor(self->window_));
  });
}

Result<PhysicalSize> GtkWebWindow::inner_size() {
  return app_.main().call<PhysicalSize>([self = shared_from_this()]() -> Result<PhysicalSize> {
    FW_TRY_STATUS(self->alive());
    int w = 0, h = 0;
    // The window holds only the web view: its size is the page's area.
    gtk_window_get_size(GTK_WINDOW(self->window_), &w, &h);
    int scale = gtk_widget_get_scale_factor(self->window_);
    return PhysicalSize{static_cast<uint32_t>(std::max(w, 0) * scale),
                        static_cast<uint32_t>(std::max(h, 0) * scale)};
  });
}

Status GtkWebWindow::set_size(LogicalSize size) {
  return app_.main().call_status([self = shared_from_this(), size]() -> Status {
    FW_TRY_STATUS(self->alive());
    int w = static_cast<int>(std::lround(size.width));
    int h = static_cast<int>(std::lround(size.height));
    if (w <= 0 || h <= 0) return Error::msg("size out of range");
    gtk_window_resize(GTK_WINDOW(self->window_), w, h);
    // A window that grows keeps its bottom on the screen, as when it was
    // placed for a smaller size.
    self->keep_on_screen(h);
    return {};
  });
}

void GtkWebWindow::apply_min_size() {
  GdkGeometry geometry{};
  if (min_size_) {
    geometry.min_width = static_cast<int>(std::lround(min_size_->width));
    geometry.min_height = static_cast<int>(std::lround(min_size_->height));
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  } else {
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(0));
  }
}

Status GtkWebWindow::set_min_size(std::optional<LogicalSize> size) {
  return while_alive([size](GtkWebWindow& w) {
    w.min_size_ = size;
    w.apply_min_size();
  });
}

Status GtkWebWindow::emit(std::string_view event, const Json& payload) {
  if (!is_valid_event_name(event)) return Error::fmt("invalid event name {}", event);
  std::string name(event);
  FW_TRY(std::string script, event_dispatch_script(event, payload));
  return app_.main().call_status([self = shared_from_this(), name, script]() -> Status {
    FW_TRY_STATUS(self->alive());
    // Only pages that listen get the event.
    if (!self->app_.bridge().listeners().listens(self->spec_.label, name)) return {};
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

Result<std::string> GtkWebWindow::TEST_evaluate(const std::string& body,
                                                std::chrono::milliseconds limit) {
  // The result arrives later on the main loop; the caller must not be the
  // main thread, which has to keep running for it.
  if (app_.main().is_current()) return Error::msg("TEST_evaluate() cannot wait on the main thread");
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto result = done->get_future();
  Status posted = app_.main().call_status([self = shared_from_this(), body, done]() -> Status {
    FW_TRY_STATUS(self->alive());
    auto* holder = new std::shared_ptr<std::promise<Result<std::string>>>(done);
    webkit_web_view_call_async_javascript_function(
        self->view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<std::string>>>> p(
              static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), res, &error);
          // A result that cannot be handed over leaves the caller to its limit.
          run_catching(log::root(), "script result", [&] {
            if (!value) {
              (*p)->set_value(Error::msg(gerror_text(error)));
              return;
            }
            char* json = jsc_value_to_json(value, 0);
            std::string text(json ? json : "null");
            g_free(json);
            // Let go of the script's value before the waiter learns the
            // result: once it has it, it may end its run and tear down the
            // view whose JavaScript context the value still points into.
            g_object_unref(value);
            value = nullptr;
            (*p)->set_value(std::move(text));
          });
          if (value) g_object_unref(value);
        },
        holder);
    return {};
  });
  if (!posted.ok()) return std::move(posted).error();
  if (result.wait_for(limit) != std::future_status::ready) {
    return Error::msg("the script did not finish in time");
  }
  return result.get();
}

bool GtkWebWindow::shows_own_page() const {
  return view_ && is_own_uri(webkit_web_view_get_uri(view_));
}

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  // A reply that is never given (the handling failed before it was taken)
  // rejects the page's call when WebKit drops it.
  run_catching(log::root(), "bridge message", [&] {
    auto* w = static_cast<GtkWebWindow*>(self);
    // What enters from the page: JavaScriptCore converts the text to UTF-8
    // only up to a raw lone surrogate and cuts off the rest, and the bridge's
    // strict reader refuses anything that is not UTF-8 and a lone surrogate
    // that JSON.stringify wrote as an escape. Every text a command receives
    // is therefore UTF-8, never repaired here.
    std::string text;
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    MainThread& main = w->app_.main();
    // WebKit's objects are touched, and released, on the main thread only.
    // The answering thread hands its reference over to the job it posts and
    // keeps none: a reference still held there when the job had run would be
    // the last, and the reply and the page's context would be released on
    // that thread (a crash in WebKit, seen under load). A job that never runs
    // (the application ended) releases them when it is destroyed.
    Responder responder([&main, pending = std::move(pending)](Reply answer) mutable {
      main.post([pending = std::move(pending), answer = std::move(answer)] {
        // The answer's texts are written as they are (page_json.hpp).
        const PageReply out = page_reply(answer);
        if (out.ok) {
          JSCValue* v = jsc_value_new_string(pending->context, out.text.c_str());
          webkit_script_message_reply_return_value(pending->reply, v);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(pending->reply, out.text.c_str());
        }
      });
    });
    w->app_.bridge().handle(w->spec_.label, w->shows_own_page(), text, std::move(responder));
  });
  return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  run_catching(log::root(), "page load", [&] {
    auto* w = static_cast<GtkWebWindow*>(self);
    // A new page starts without the listeners of the one before.
    if (event == WEBKIT_LOAD_COMMITTED) w->app_.bridge().listeners().clear(w->spec_.label);
  });
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  bool refused = true;
  const bool decided = run_catching(log::root(), "navigation policy", [&] {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      refused = false;
      return;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // The windows show the application's own pages only; addresses elsewhere
    // go to the default browser through the opener command.
    refused = !is_own_uri(webkit_uri_request_get_uri(request));
    if (refused) {
      log::root().warn("window {}: refused to navigate away from the application's pages",
                       w->spec_.label);
    }
  });
  // A decision that failed refuses too: nothing is let through unchecked.
  if (!decided || refused) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace fw::shell::gtk
