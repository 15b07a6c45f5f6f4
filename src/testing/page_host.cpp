#include "testing/page_host.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "shell/bridge.hpp"
#include "shell/event_listeners.hpp"
#include "shell/instance_guard.hpp"
#include "shell/page_json.hpp"
#include "testing/fake_app.hpp"
#include "testing/loopback_server.hpp"
#include "util/catching.hpp"
#include "util/log.hpp"
#include "util/task_pool.hpp"
#include "util/thread_annotations.hpp"

namespace fw::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

/// How long an event poll waits before it answers with nothing.
constexpr auto EVENT_POLL = 20s;
/// Events a window keeps for a page that polls late; older ones are dropped.
constexpr size_t MAX_QUEUED_EVENTS = 1000;
/// The longest a bridge call may take (an installer download included).
constexpr auto CALL_LIMIT = 15min;

class HostApp;

// A main thread of the host's own: jobs posted from any thread, run in order
// by the thread in run() until quit.
class JobQueue {
 public:
  /// False once the queue has ended (the job is dropped).
  bool post(std::function<void()> job) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      if (ended_) return false;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
  }
  void quit(int code) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      quit_ = true;
      code_ = code;
    }
    cv_.notify_one();
  }
  /// Runs jobs until quit; gives the exit code. Jobs still queued then are
  /// dropped unrun.
  int run() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(mutex_.native());
    for (;;) {
      while (!quit_ && jobs_.empty()) cv_.wait(lock);
      if (quit_) break;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      run_catching(log::root(), "main-thread job", job);
      job = nullptr;
      lock.lock();
    }
    ended_ = true;
    auto dropped = std::move(jobs_);
    lock.unlock();
    return code_;
  }
  bool is_current() const { return std::this_thread::get_id() == owner_.load(); }
  void set_owner() { owner_.store(std::this_thread::get_id()); }
  /// Runs the job on the main thread and waits for it (at once when already
  /// there).
  void call(const std::function<void()>& job) {
    if (is_current()) {
      job();
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    if (!post([job, done] {
          job();
          done->set_value();
        })) {
      return;
    }
    finished.wait();
  }

 private:
  Mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  bool quit_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
  int code_ GUARDED_BY(mutex_) = 0;
  std::atomic<std::thread::id> owner_;
};

class PageWindow final : public shell::Window {
 public:
  PageWindow(HostApp& app, const shell::WindowSpec& spec);

  const std::string& label() const override { return spec_.label; }
  const shell::WindowSpec& spec() const { return spec_; }
  Status show() override {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    visible_ = true;
    return {};
  }
  Status hide() override {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    visible_ = false;
    return {};
  }
  Status set_focus() override {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    visible_ = true;
    ++focus_count_;
    return {};
  }
  Status center() override {
    MutexLock lock(mutex_);
    return alive();
  }
  Status close() override;
  Result<bool> is_visible() override {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    return visible_;
  }
  Result<double> scale_factor() override {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    return 1.0;
  }
  Result<shell::PhysicalSize> inner_size() override {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    return shell::PhysicalSize{static_cast<uint32_t>(size_.width),
                               static_cast<uint32_t>(size_.height)};
  }
  Status set_size(shell::LogicalSize size) override {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    size_ = size;
    return {};
  }
  Status set_min_size(std::optional<shell::LogicalSize> size) override {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    min_size_ = size;
    return {};
  }
  Status emit(std::string_view event, const shell::Json& payload) override;

  /// The page was loaded anew: its listeners and waiting events go.
  void page_loaded();
  /// The events after `after`, waiting up to `limit` for one.
  json events_after(uint64_t after, std::chrono::milliseconds limit);
  json describe();
  void destroy();

 private:
  Status alive() const REQUIRES(mutex_) {
    if (gone_) return Error::fmt("window {} is gone", spec_.label);
    return {};
  }
  HostApp& app_;
  const shell::WindowSpec spec_;
  mutable Mutex mutex_;
  std::condition_variable changed_;  // waited on with mutex_.native()
  bool gone_ GUARDED_BY(mutex_) = false;
  bool visible_ GUARDED_BY(mutex_) = false;
  int focus_count_ GUARDED_BY(mutex_) = 0;
  shell::LogicalSize size_ GUARDED_BY(mutex_);
  std::optional<shell::LogicalSize> min_size_ GUARDED_BY(mutex_);
  uint64_t next_seq_ GUARDED_BY(mutex_) = 1;
  std::deque<std::pair<uint64_t, std::string>> events_ GUARDED_BY(mutex_);
};

class HostApp final : public shell::Application, public shell::App {
 public:
  HostApp(PageHostOptions options, shell::AppContext context, shell::AppHooks hooks,
          std::shared_ptr<shell::ManagedState> state)
      : options_(std::move(options)),
        context_(std::move(context)),
        hooks_(std::move(hooks)),
        state_(std::move(state)),
        bridge_(*this, hooks_.invoke_handler) {}
  ~HostApp() override {
    stop_server();
    jobs_.quit(0);
  }

  // Application
  App& app() override { return *this; }
  int run(int argc, char** argv) override;

  // App
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    return find_window(label);
  }
  std::vector<std::string> window_labels() override {
    MutexLock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }
  bool has_default_window_icon() const override { return context_.default_window_icon.has_value(); }
  Result<std::shared_ptr<shell::Tray>> create_tray(shell::TraySpec spec) override {
    MutexLock lock(mutex_);
    if (trays_.count(spec.id)) return Error::fmt("tray {} exists already", spec.id);
    if (!context_.default_window_icon) return Error::msg("no default window icon");
    auto tray = std::make_shared<FakeTray>(spec);
    trays_.emplace(spec.id, tray);
    return std::shared_ptr<shell::Tray>(tray);
  }
  std::shared_ptr<shell::Tray> tray_by_id(std::string_view id) override {
    MutexLock lock(mutex_);
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second;
  }
  Status notify(std::string_view title, std::string_view body) override {
    MutexLock lock(mutex_);
    notifications_.push_back({{"title", std::string(title)}, {"body", std::string(body)}});
    return {};
  }
  Status open_url(std::string_view url) override {
    if (!shell::is_openable_url(url))
      return Error::msg("only http and https addresses can be opened");
    // No browser is started: the test reads what would have been opened.
    MutexLock lock(mutex_);
    opened_urls_.emplace_back(url);
    return {};
  }
  void run_on_main_thread(std::function<void()> job) override {
    if (!jobs_.post(std::move(job)))
      log::root().debug("main-thread job dropped: the application has ended");
  }
  void spawn(std::function<void()> task) override {
    if (!pool_.spawn(std::move(task))) log::root().warn("task dropped: the application is ending");
  }
  void exit(int code) override { jobs_.quit(code); }
  shell::ManagedState& state() override { return *state_; }
  const shell::AppContext& context() const override { return context_; }

  shell::Bridge& bridge() { return bridge_; }
  const shell::AppHooks& hooks() const { return hooks_; }
  JobQueue& jobs() { return jobs_; }
  void forget_window(const std::string& label) {
    MutexLock lock(mutex_);
    windows_.erase(label);
  }

 private:
  std::shared_ptr<PageWindow> find_window(std::string_view label) {
    MutexLock lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  Status start_server();
  void stop_server();
  void serve_file(const httplib::Request& req, httplib::Response& res);
  void serve_bridge(const httplib::Request& req, httplib::Response& res);
  void serve_events(const httplib::Request& req, httplib::Response& res);
  void serve_state(httplib::Response& res);
  void serve_tray(const httplib::Request& req, httplib::Response& res);
  void serve_close(const httplib::Request& req, httplib::Response& res);
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_.load()); }

  PageHostOptions options_;
  shell::AppContext context_;
  shell::AppHooks hooks_;
  std::shared_ptr<shell::ManagedState> state_;
  shell::Bridge bridge_;
  JobQueue jobs_;
  Mutex mutex_;
  std::map<std::string, std::shared_ptr<PageWindow>, std::less<>> windows_ GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<FakeTray>, std::less<>> trays_ GUARDED_BY(mutex_);
  json notifications_ GUARDED_BY(mutex_) = json::array();
  std::vector<std::string> opened_urls_ GUARDED_BY(mutex_);
  std::unique_ptr<platform::InstanceServer> instance_;
  std::unique_ptr<httplib::Server> server_;
  std::thread server_thread_;
  // Written once the server runs, read by its workers: the page that asks
  // learnt the port from what the host printed, a way round that the
  // threads' own synchronisation does not show.
  std::atomic<int> port_{0};
  std::atomic<bool> ending_{false};
  // Last: destroyed first, so no task outlives what it may use.
  TaskPool pool_{"command-pool"};
};

PageWindow::PageWindow(HostApp& app, const shell::WindowSpec& spec) : app_(app), spec_(spec) {
  MutexLock lock(mutex_);
  visible_ = spec.visible;
  size_ = {spec.width, spec.height};
  if (spec.min_width && spec.min_height)
    min_size_ = shell::LogicalSize{*spec.min_width, *spec.min_height};
}

Status PageWindow::close() {
  {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
  }
  // As in the GTK layer: the window-event hook runs on the main thread and
  // may keep the window.
  bool kept = false;
  app_.jobs().call([&] {
    shell::WindowEvent event(shell::WindowEventKind::CloseRequested);
    if (app_.hooks().on_window_event)
      run_catching(log::root(), "window event",
                   [&] { app_.hooks().on_window_event(*this, event); });
    kept = event.close_prevented();
  });
  if (kept) return {};
  destroy();
  app_.forget_window(spec_.label);
  return {};
}

void PageWindow::destroy() {
  {
    MutexLock lock(mutex_);
    gone_ = true;
    visible_ = false;
  }
  changed_.notify_all();
}

Status PageWindow::emit(std::string_view event, const shell::Json& payload) {
  if (!shell::is_valid_event_name(event)) return Error::fmt("invalid event name {}", event);
  FW_TRY(std::string message, shell::event_message_text(event, payload));
  {
    MutexLock lock(mutex_);
    FW_TRY_STATUS(alive());
    // Only pages that listen get the event.
    if (!app_.bridge().listeners().listens(spec_.label, event)) return {};
    events_.emplace_back(next_seq_++, std::move(message));
    while (events_.size() > MAX_QUEUED_EVENTS) events_.pop_front();
  }
  changed_.notify_all();
  return {};
}

void PageWindow::page_loaded() {
  app_.bridge().listeners().clear(spec_.label);
  MutexLock lock(mutex_);
  events_.clear();
}

json PageWindow::events_after(uint64_t after,
                              std::chrono::milliseconds limit) NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock lock(mutex_.native());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!gone_ && (events_.empty() || events_.back().first <= after)) {
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  json out = json::array();
  for (const auto& [seq, text] : events_)
    if (seq > after) out.push_back({{"seq", seq}, {"text", text}});
  return out;
}

json PageWindow::describe() {
  MutexLock lock(mutex_);
  json min = min_size_ ? json{{"width", min_size_->width}, {"height", min_size_->height}} : json();
  return {{"visible", visible_},
          {"focusCount", focus_count_},
          {"size", {{"width", size_.width}, {"height", size_.height}}},
          {"minSize", min}};
}

// The label in a path "/prefix/<label>".
std::string path_label(const httplib::Request& req) {
  return req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
}

void HostApp::serve_file(const httplib::Request& req, httplib::Response& res) {
  std::optional<shell::Asset> asset;
  if (context_.assets) asset = context_.assets->find(req.path);
  // The same headers as the GTK layer's scheme answers: the pages run
  // under the agent's own policy.
  for (const shell::Header& h : shell::page_headers(context_, origin()))
    res.set_header(h.name, h.value);
  res.set_header("Cache-Control", "no-store");
  if (!asset) {
    res.status = 404;
    res.set_content("", "text/plain; charset=utf-8");
    return;
  }
  for (const auto& spec : context_.windows) {
    if (req.path == "/" + spec.page) {
      if (auto w = find_window(spec.label)) w->page_loaded();
    }
  }
  res.status = 200;
  res.set_content(std::move(asset->bytes), asset->mime_type);
}

void HostApp::serve_bridge(const httplib::Request& req, httplib::Response& res) {
  const std::string label = path_label(req);
  if (!find_window(label)) {
    res.status = 404;
    res.set_content(fmt::format("no window {}", label), "text/plain; charset=utf-8");
    return;
  }
  // A call counts as coming from one of our pages only when the browser
  // says it comes from our origin; any other caller is refused by the bridge
  // as a foreign page is in the GTK layer.
  const bool own_page = req.get_header_value("Origin") == origin();
  auto answer = std::make_shared<std::promise<shell::Reply>>();
  auto answered = answer->get_future();
  shell::Responder responder([answer](shell::Reply reply) { answer->set_value(std::move(reply)); });
  auto shared = std::make_shared<shell::Responder>(std::move(responder));
  const bool posted = jobs_.post([this, label, own_page, body = req.body, shared] {
    bridge_.handle(label, own_page, body, std::move(*shared));
  });
  // A job that never runs drops its responder, which rejects the call.
  if (!posted) shared.reset();
  // Waited in slices, so that a host that is ending does not keep its
  // workers (and its stop) waiting for a task that outlives the loop.
  const auto deadline = std::chrono::steady_clock::now() + CALL_LIMIT;
  while (answered.wait_for(200ms) != std::future_status::ready) {
    if (ending_.load() || std::chrono::steady_clock::now() > deadline) {
      res.status = 503;
      res.set_content("the call was not answered", "text/plain; charset=utf-8");
      return;
    }
  }
  // Always 200 with the reply in an envelope: a rejection is the page's
  // business, not a failed request the browser would report.
  // The answer is written as the GTK layer writes it (shell::page_reply).
  shell::PageReply out = shell::page_reply(answered.get());
  const json envelope = out.ok ? json{{"ok", true}, {"reply", std::move(out.text)}}
                               : json{{"ok", false}, {"error", std::move(out.text)}};
  res.status = 200;
  // A refusal's text goes to WebKit as a C string, unwritten by the shell;
  // this stand-in must put it into JSON, and an error text can quote a file
  // name in any bytes, so only here its bad bytes become U+FFFD.
  res.set_content(envelope.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json");
}

void HostApp::serve_events(const httplib::Request& req, httplib::Response& res) {
  auto w = find_window(path_label(req));
  if (!w) {
    res.status = 404;
    return;
  }
  uint64_t after = 0;
  try {
    if (req.has_param("after")) after = std::stoull(req.get_param_value("after"));
  } catch (const std::exception&) {
    res.status = 400;
    res.set_content("after: not a number", "text/plain; charset=utf-8");
    return;
  }
  res.set_content(w->events_after(after, EVENT_POLL).dump(), "application/json");
}

void HostApp::serve_state(httplib::Response& res) {
  std::vector<std::shared_ptr<PageWindow>> windows;
  std::vector<std::shared_ptr<FakeTray>> trays;
  json state;
  {
    MutexLock lock(mutex_);
    for (const auto& [label, w] : windows_) windows.push_back(w);
    for (const auto& [id, t] : trays_) trays.push_back(t);
    state["notifications"] = notifications_;
    state["openedUrls"] = opened_urls_;
  }
  state["windows"] = json::object();
  for (const auto& w : windows) state["windows"][w->label()] = w->describe();
  state["trays"] = json::array();
  for (const auto& t : trays) {
    json menu = json::array();
    for (const auto& item : t->menu()) menu.push_back({{"id", item.id}, {"label", item.label}});
    state["trays"].push_back({{"id", t->id()}, {"tooltip", t->tooltip()}, {"menu", menu}});
  }
  res.set_content(state.dump(), "application/json");
}

void HostApp::serve_tray(const httplib::Request& req, httplib::Response& res) {
  const std::string item = path_label(req);
  std::shared_ptr<FakeTray> tray;
  {
    MutexLock lock(mutex_);
    for (const auto& [id, t] : trays_) {
      for (const auto& entry : t->menu())
        if (entry.id == item) tray = t;
    }
  }
  if (!tray) {
    res.status = 404;
    res.set_content(fmt::format("no tray item {}", item), "text/plain; charset=utf-8");
    return;
  }
  if (!jobs_.post([this, tray, item] { tray->choose(*this, item); })) {
    res.status = 503;
    return;
  }
  res.status = 204;
}

void HostApp::serve_close(const httplib::Request& req, httplib::Response& res) {
  auto w = find_window(path_label(req));
  if (!w) {
    res.status = 404;
    return;
  }
  // close() waits for the main thread, so it runs on a thread of its own.
  std::thread([w] { (void)w->close(); }).detach();
  res.status = 204;
}

Status HostApp::start_server() {
  server_ = std::make_unique<httplib::Server>();
  httplib::Server& s = *server_;
  // Two pages each keep an event poll open while their calls run.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_tcp_nodelay(true);
  s.set_read_timeout(60s);
  s.set_write_timeout(60s);
  s.Post(R"(/__bridge/([A-Za-z0-9_-]+))",
         [this](const httplib::Request& req, httplib::Response& res) { serve_bridge(req, res); });
  s.Get(R"(/__events/([A-Za-z0-9_-]+))",
        [this](const httplib::Request& req, httplib::Response& res) { serve_events(req, res); });
  s.Get("/__host/state",
        [this](const httplib::Request&, httplib::Response& res) { serve_state(res); });
  s.Post(R"(/__host/tray/([A-Za-z0-9_-]+))",
         [this](const httplib::Request& req, httplib::Response& res) { serve_tray(req, res); });
  s.Post(R"(/__host/close/([A-Za-z0-9_-]+))",
         [this](const httplib::Request& req, httplib::Response& res) { serve_close(req, res); });
  s.Get(".*",
        [this](const httplib::Request& req, httplib::Response& res) { serve_file(req, res); });
  FW_TRY(const int port, serve_on_loopback(s, options_.port, server_thread_));
  port_.store(port);
  return {};
}

void HostApp::stop_server() {
  ending_.store(true);
  if (!server_) return;
  server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
  server_.reset();
}

int HostApp::run(int argc, char** argv) {
  jobs_.set_owner();
  shell::InstanceClaim claim =
      shell::claim_instance(context_, hooks_, argc, argv, [this](platform::InstanceMessage m) {
        jobs_.post([this, m = std::move(m)]() mutable {
          if (hooks_.on_second_instance)
            hooks_.on_second_instance(*this, std::move(m.args), std::move(m.cwd));
        });
      });
  if (claim.handed_over) return 0;
  instance_ = std::move(claim.server);

  {
    MutexLock lock(mutex_);
    for (const auto& spec : context_.windows)
      windows_.emplace(spec.label, std::make_shared<PageWindow>(*this, spec));
  }
  if (Status started = start_server(); !started.ok()) {
    log::root().error("page host: {}", started.error().display());
    return 1;
  }
  if (options_.on_listening) options_.on_listening(origin());
  if (hooks_.setup) {
    jobs_.post([this] { run_catching(log::root(), "setup", [this] { hooks_.setup(*this); }); });
  }
  const int code = jobs_.run();
  // The windows go first, so polls answer and nothing shows any more.
  std::vector<std::shared_ptr<PageWindow>> windows;
  {
    MutexLock lock(mutex_);
    for (const auto& [label, w] : windows_) windows.push_back(w);
    windows_.clear();
    trays_.clear();
  }
  for (const auto& w : windows) w->destroy();
  stop_server();
  instance_.reset();
  return code;
}

}  // namespace

Result<std::unique_ptr<shell::Application>> build_page_host(
    PageHostOptions options, shell::AppContext context, shell::AppHooks hooks,
    std::shared_ptr<shell::ManagedState> state) {
  if (!state) state = std::make_shared<shell::ManagedState>();
  return std::unique_ptr<shell::Application>(std::make_unique<HostApp>(
      std::move(options), std::move(context), std::move(hooks), std::move(state)));
}

}  // namespace fw::testing
