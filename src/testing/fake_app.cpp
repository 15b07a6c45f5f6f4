#include "testing/fake_app.hpp"

#include "shell/bridge.hpp"
#include "shell/page_json.hpp"

namespace fw::testing {

FakeWindow::FakeWindow(const shell::WindowSpec& spec) : label_(spec.label) {
  MutexLock lock(mutex_);
  rec_.visible = spec.visible;
  rec_.size = {spec.width, spec.height};
  if (spec.min_width && spec.min_height)
    rec_.min_size = shell::LogicalSize{*spec.min_width, *spec.min_height};
}

Status FakeWindow::check() const {
  if (!failure_.empty()) return Error::msg(failure_);
  if (rec_.closed) return Error::fmt("window {} is gone", label_);
  return {};
}

#define FW_FAKE_CHECK()   \
  MutexLock lock(mutex_); \
  FW_TRY_STATUS(check())

Status FakeWindow::show() {
  FW_FAKE_CHECK();
  rec_.visible = true;
  return {};
}
Status FakeWindow::hide() {
  FW_FAKE_CHECK();
  rec_.visible = false;
  return {};
}
Status FakeWindow::set_focus() {
  FW_FAKE_CHECK();
  ++rec_.focus_count;
  return {};
}
Status FakeWindow::center() {
  FW_FAKE_CHECK();
  return {};
}
Status FakeWindow::close() {
  { FW_FAKE_CHECK(); }
  if (on_close_requested && on_close_requested()) return {};
  MutexLock lock(mutex_);
  rec_.closed = true;
  rec_.visible = false;
  return {};
}
Result<bool> FakeWindow::is_visible() {
  FW_FAKE_CHECK();
  return rec_.visible;
}
Result<double> FakeWindow::scale_factor() {
  FW_FAKE_CHECK();
  return rec_.scale;
}
Result<shell::PhysicalSize> FakeWindow::inner_size() {
  FW_FAKE_CHECK();
  return shell::PhysicalSize{static_cast<uint32_t>(rec_.size.width * rec_.scale),
                             static_cast<uint32_t>(rec_.size.height * rec_.scale)};
}
Status FakeWindow::set_size(shell::LogicalSize size) {
  FW_FAKE_CHECK();
  rec_.size = size;
  return {};
}
Status FakeWindow::set_min_size(std::optional<shell::LogicalSize> size) {
  FW_FAKE_CHECK();
  rec_.min_size = size;
  return {};
}
Status FakeWindow::emit(std::string_view event, const shell::Json& payload) {
  FW_FAKE_CHECK();
  // As the real window does, a payload that cannot be written for the page
  // (a text that is not UTF-8) fails the emit.
  if (auto written = shell::event_message_text(event, payload); !written.ok())
    return std::move(written).error();
  rec_.emitted.push_back({std::string(event), payload});
  return {};
}
#undef FW_FAKE_CHECK

FakeWindow::Record FakeWindow::record() const {
  MutexLock lock(mutex_);
  return rec_;
}
void FakeWindow::set_scale(double scale) {
  MutexLock lock(mutex_);
  rec_.scale = scale;
}
void FakeWindow::fail_with(std::string text) {
  MutexLock lock(mutex_);
  failure_ = std::move(text);
}

Status FakeTray::set_menu(std::vector<shell::MenuItem> items) {
  MutexLock lock(mutex_);
  spec_.menu = std::move(items);
  return {};
}
Status FakeTray::set_tooltip(std::string tooltip) {
  MutexLock lock(mutex_);
  spec_.tooltip = std::move(tooltip);
  return {};
}
std::vector<shell::MenuItem> FakeTray::menu() const {
  MutexLock lock(mutex_);
  return spec_.menu;
}
std::string FakeTray::tooltip() const {
  MutexLock lock(mutex_);
  return spec_.tooltip;
}
void FakeTray::choose(shell::App& app, const std::string& item_id) const {
  std::function<void(shell::App&, const std::string&)> handler;
  {
    MutexLock lock(mutex_);
    handler = spec_.on_menu_event;
  }
  if (handler) handler(app, item_id);
}

shell::AppContext two_window_context() {
  shell::AppContext c;
  c.product_name = "Fennowick";
  for (const char* label : {"main", "update"}) {
    shell::WindowSpec w;
    w.label = label;
    c.windows.push_back(w);
  }
  return c;
}

FakeApp::FakeApp(shell::AppContext context) : context_(std::move(context)) {
  for (const auto& spec : context_.windows)
    windows_.emplace(spec.label, std::make_shared<FakeWindow>(spec));
}

FakeApp::~FakeApp() { pool_.reset(); }

std::shared_ptr<shell::Window> FakeApp::window(std::string_view label) {
  return fake_window(label);
}

std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->record().closed) return nullptr;
  return it->second;
}

std::vector<std::string> FakeApp::window_labels() {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) {
    if (!w->record().closed) labels.push_back(label);
  }
  return labels;
}

Result<std::shared_ptr<shell::Tray>> FakeApp::create_tray(shell::TraySpec spec) {
  MutexLock lock(mutex_);
  if (!tray_failure_.empty()) return Error::msg(tray_failure_);
  if (trays_.count(spec.id)) return Error::fmt("tray {} exists already", spec.id);
  auto tray = std::make_shared<FakeTray>(spec);
  trays_.emplace(spec.id, tray);
  return std::shared_ptr<shell::Tray>(tray);
}

std::shared_ptr<shell::Tray> FakeApp::tray_by_id(std::string_view id) {
  MutexLock lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

Status FakeApp::notify(std::string_view title, std::string_view body) {
  MutexLock lock(mutex_);
  if (!notify_failure_.empty()) return Error::msg(notify_failure_);
  notifications_.push_back({std::string(title), std::string(body)});
  return {};
}

Status FakeApp::open_url(std::string_view url) {
  if (!shell::is_openable_url(url)) return Error::fmt("refusing to open {}", url);
  MutexLock lock(mutex_);
  opened_.emplace_back(url);
  return {};
}

void FakeApp::run_on_main_thread(std::function<void()> job) {
  MutexLock lock(mutex_);
  main_jobs_.push_back(std::move(job));
}

size_t FakeApp::run_main_jobs() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(mutex_);
      if (main_jobs_.empty()) return ran;
      job = std::move(main_jobs_.front());
      main_jobs_.pop_front();
    }
    job();
    ++ran;
  }
}

void FakeApp::spawn(std::function<void()> task) {
  if (pool_) {
    pool_->spawn(std::move(task));
  } else {
    task();
  }
}

void FakeApp::use_task_pool() { pool_ = std::make_unique<TaskPool>("fake-app"); }

void FakeApp::exit(int code) {
  MutexLock lock(mutex_);
  exit_code_ = code;
}

std::vector<FakeApp::Notification> FakeApp::notifications() const {
  MutexLock lock(mutex_);
  return notifications_;
}
std::vector<std::string> FakeApp::opened_urls() const {
  MutexLock lock(mutex_);
  return opened_;
}
std::optional<int> FakeApp::exit_code() const {
  MutexLock lock(mutex_);
  return exit_code_;
}
void FakeApp::fail_tray_with(std::string text) {
  MutexLock lock(mutex_);
  tray_failure_ = std::move(text);
}

void FakeApp::fail_notifications_with(std::string text) {
  MutexLock lock(mutex_);
  notify_failure_ = std::move(text);
}

}  // namespace fw::testing
