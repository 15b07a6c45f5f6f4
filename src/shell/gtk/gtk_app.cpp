#include "shell/gtk/gtk_app.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "shell/instance_guard.hpp"
#include "util/catching.hpp"
#include "util/durable_file.hpp"
#include "util/log.hpp"
#include "util/private_files.hpp"

namespace fw::shell {

Result<std::unique_ptr<Application>> build_application(AppContext context, AppHooks hooks,
                                                       std::shared_ptr<ManagedState> state) {
  if (!state) state = std::make_shared<ManagedState>();
  auto app =
      std::make_unique<gtk::GtkShellApp>(std::move(context), std::move(hooks), std::move(state));
  FW_TRY_STATUS(app->init());
  return std::unique_ptr<Application>(std::move(app));
}

namespace gtk {

std::string gerror_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

namespace {

// WebKit's UI process runs a thread that reads /proc/meminfo and the
// cgroup's memory files every few seconds, a byte per read, to tell its web
// processes when the system runs short of memory, and each web process reads
// all of its /proc/self/smaps every 30 s. For two small pages that sit hidden
// all day this was most of what the idle agent cost, and it grew with the
// machine's load. With this variable set (to any value) WebKit does neither.
constexpr const char* NO_MEMORY_MONITOR = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
// Should a web process measure its own memory all the same, it does so
// this rarely (seconds).
constexpr double MEMORY_CHECK_SECONDS = 600;
// True once the agent set NO_MEMORY_MONITOR itself (not the user).
std::atomic<bool> monitor_quieted_here{false};

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason,
                 const std::string& mime, std::string body, const AppContext& context) {
  gsize size = body.size();
  auto* bytes = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(size), [](gpointer) {});
  // The stream holds the bytes without copying them; the string is deleted
  // when the stream is finalised (its data's destroy function).
  g_object_set_data_full(G_OBJECT(stream), "fw-bytes", bytes,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  for (const Header& h : page_headers(context, ORIGIN))
    soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

GtkShellApp::GtkShellApp(AppContext context, AppHooks hooks, std::shared_ptr<ManagedState> state)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      state_(std::move(state)),
      bridge_(*this, hooks_.invoke_handler) {}

void GtkShellApp::quiet_memory_monitor() {
  // Left as it is when the environment has it already: WebKit takes any
  // value for "off", and a user's choice is theirs.
  if (g_getenv(NO_MEMORY_MONITOR)) return;
  if (g_setenv(NO_MEMORY_MONITOR, "1", FALSE)) monitor_quieted_here = true;
}

Status GtkShellApp::init() {
  // Before GTK starts threads of its own that might read the environment.
  quiet_memory_monitor();
  if (!gtk_init_check(nullptr, nullptr)) return Error::msg("cannot open the display");
  if (!notify_is_initted() && !notify_init(context_.product_name.c_str())) {
    log::root().warn("desktop notifications are unavailable");
  }
  if (context_.default_window_icon) {
    const Image& img = *context_.default_window_icon;
    if (img.width == 0 || img.height == 0 ||
        img.rgba.size() != size_t{img.width} * img.height * 4) {
      return Error::msg("the default window icon has a wrong size");
    }
    GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
    icon_ =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width),
                                  static_cast<int>(img.height), static_cast<int>(img.width * 4));
    g_bytes_unref(bytes);
  }

  // Website data (the pages' local storage) lives in folders of the
  // application's own.
  std::string data = std::string(g_get_user_data_dir()) + "/" + context_.identifier + "/webkit";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + context_.identifier + "/webkit";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // A rare look at the web process's own memory is enough for two small
  // pages of our own. The network process is given no such settings: it has
  // no memory timer unless it is given some (through
  // webkit_website_data_manager_set_memory_pressure_settings, whatever their
  // interval).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, MEMORY_CHECK_SECONDS);
  web_context_ =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(
      web_context_, SCHEME,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShellApp*>(self)->serve(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_local(security, SCHEME);
  return {};
}

GtkShellApp::~GtkShellApp() {
  // Waiting callers learn that the loop has ended; then the tasks finish.
  // The task pool, destroyed last of the members, waits for the tasks.
  main_.shutdown();
  instance_.reset();
  trays_.clear();
  for (auto& [label, w] : windows_) w->destroy();
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
  if (icon_) g_object_unref(icon_);
  if (loop_) g_main_loop_unref(loop_);
}

void GtkShellApp::serve(WebKitURISchemeRequest* request) {
  bool finished = false;
  run_catching(log::root(), "serving a page file", [&] {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    if (uri && path && std::string_view(uri).rfind(OWN_PREFIX, 0) == 0 && context_.assets) {
      asset = context_.assets->find(path);
    }
    if (!asset) {
      log::root().debug("pages: not found: {}", uri ? uri : "");
      finish_with(request, 404, "Not Found", "text/plain; charset=utf-8", "", context_);
    } else {
      finish_with(request, 200, "OK", asset->mime_type, std::move(asset->bytes), context_);
    }
    finished = true;
  });
  // Every request is answered, or the page would wait for it for ever.
  if (!finished) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the file could not be served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

int GtkShellApp::run(int argc, char** argv) {
  InstanceClaim claim =
      claim_instance(context_, hooks_, argc, argv, [this](platform::InstanceMessage m) {
        main_.post([this, m = std::move(m)]() mutable {
          if (hooks_.on_second_instance)
            hooks_.on_second_instance(*this, std::move(m.args), std::move(m.cwd));
        });
      });
  if (claim.handed_over) return 0;
  instance_ = std::move(claim.server);

  // One web content process serves every window: a process of its own per
  // view cost tens of megabytes and its own wake-ups while hidden.
  WebKitWebView* first = nullptr;
  for (const auto& spec : context_.windows) {
    auto w = std::make_shared<GtkWebWindow>(*this, spec);
    windows_.emplace(spec.label, w);
    w->create(first);
    if (!first) first = w->view();
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (hooks_.setup) {
    main_.post([this] { run_catching(log::root(), "setup", [this] { hooks_.setup(*this); }); });
  }
  g_main_loop_run(loop_);
  // Windows go before the loop's end is reported, so nothing shows any more.
  for (auto& [label, w] : windows_) w->destroy();
  windows_.clear();
  trays_.clear();
  main_.shutdown();
  return exit_code_;
}

namespace {

// Looks a window or tray up on the main thread, where the maps live.
template <typename Base, typename Map>
std::shared_ptr<Base> find_on_main(MainThread& main, Map& map, std::string_view key) {
  auto found = main.call<std::shared_ptr<Base>>(
      [&map, k = std::string(key)]() -> Result<std::shared_ptr<Base>> {
        auto it = map.find(k);
        if (it == map.end()) return std::shared_ptr<Base>();
        return std::shared_ptr<Base>(it->second);
      });
  return found.ok() ? *found : nullptr;
}

}  // namespace

std::shared_ptr<Window> GtkShellApp::window(std::string_view label) {
  return find_on_main<Window>(main_, windows_, label);
}

std::vector<std::string> GtkShellApp::window_labels() {
  auto labels = main_.call<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  });
  return labels.ok() ? *labels : std::vector<std::string>{};
}

void GtkShellApp::forget_window(const std::string& label) { windows_.erase(label); }

Result<std::string> GtkShellApp::write_tray_icon() {
  if (!icon_) return Error::msg("no default window icon");
  // A runtime folder shared with other users (mode 1777, say) lets them make
  // the icon's folder first, or put a link under the icon's name to one of
  // this user's files, which writing the icon would overwrite.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const bool runtime_private = runtime && runtime[0] == '/' && check_private_folder(runtime).ok();
  const std::filesystem::path folder =
      std::filesystem::path(runtime_private ? runtime : g_get_user_cache_dir()) /
      context_.identifier;
  FW_TRY_STATUS(ensure_private_folder(folder));
  const std::filesystem::path path = folder / "tray-icon.png";
  std::filesystem::path temp = path;
  temp += ".tmp";
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(icon_, &png, &size, "png", &error, nullptr))
    return Error::msg(gerror_text(error)).context("writing {}", path.string());
  auto written = replace_file_durably(path, temp, std::string_view(png, size), 0600);
  g_free(png);
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return std::move(written).error().error.context("writing {}", path.string());
  }
  return path.string();
}

Result<std::shared_ptr<Tray>> GtkShellApp::create_tray(TraySpec spec) {
  return main_.call<std::shared_ptr<Tray>>(
      [this, spec = std::move(spec)]() mutable -> Result<std::shared_ptr<Tray>> {
        if (trays_.count(spec.id)) return Error::fmt("tray {} exists already", spec.id);
        std::optional<std::string> icon_path;
        if (auto written = write_tray_icon(); written.ok()) {
          icon_path = std::move(*written);
        } else {
          // The tray still works without its picture.
          log::root().warn("tray icon not written: {}", written.error().display());
        }
        auto tray = std::make_shared<GtkTray>(*this, spec);
        FW_TRY_STATUS(tray->create(icon_path));
        trays_.emplace(spec.id, tray);
        return std::shared_ptr<Tray>(tray);
      });
}

std::shared_ptr<Tray> GtkShellApp::tray_by_id(std::string_view id) {
  return find_on_main<Tray>(main_, trays_, id);
}

Status GtkShellApp::notify(std::string_view title, std::string_view body) {
  std::string t(title), b(body);
  return main_.call_status([t, b]() -> Status {
    if (!notify_is_initted()) return Error::msg("desktop notifications are unavailable");
    NotifyNotification* n =
        notify_notification_new(t.c_str(), b.empty() ? nullptr : b.c_str(), nullptr);
    GError* error = nullptr;
    gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) return Error::msg(gerror_text(error)).context("showing a notification");
    return {};
  });
}

Status GtkShellApp::open_url(std::string_view url) {
  if (!is_openable_url(url)) return Error::msg("only http and https addresses can be opened");
  std::string u(url);
  GError* error = nullptr;
  // GIO's launcher is thread-safe; it starts the user's default browser.
  // The memory monitor's variable is the agent's own tuning: a browser built
  // on WebKitGTK must not inherit it.
  GAppLaunchContext* launch = g_app_launch_context_new();
  if (monitor_quieted_here) g_app_launch_context_unsetenv(launch, NO_MEMORY_MONITOR);
  const bool launched = g_app_info_launch_default_for_uri(u.c_str(), launch, &error);
  g_object_unref(launch);
  if (!launched) return Error::msg(gerror_text(error)).context("opening {}", u);
  return {};
}

void GtkShellApp::run_on_main_thread(std::function<void()> job) {
  if (!main_.post(std::move(job)))
    log::root().debug("main-thread job dropped: the application has ended");
}

void GtkShellApp::spawn(std::function<void()> task) {
  if (!pool_.spawn(std::move(task))) log::root().warn("task dropped: the application is ending");
}

void GtkShellApp::exit(int code) {
  main_.post([this, code] {
    exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  });
}

}  // namespace gtk
}  // namespace fw::shell
