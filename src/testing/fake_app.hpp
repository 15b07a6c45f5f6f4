#pragma once
// An application handle without a desktop, for tests of code that drives
// windows, the tray, notifications and events. Everything is recorded;
// run_on_main_thread() queues jobs that the test runs with run_main_jobs();
// spawn() runs tasks at once on the calling thread unless a pool is asked for.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "util/task_pool.hpp"
#include "util/thread_annotations.hpp"

namespace fw::testing {

class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(const shell::WindowSpec& spec);

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status center() override;
  Status close() override;
  Result<bool> is_visible() override;
  Result<double> scale_factor() override;
  Result<shell::PhysicalSize> inner_size() override;
  Status set_size(shell::LogicalSize size) override;
  Status set_min_size(std::optional<shell::LogicalSize> size) override;
  Status emit(std::string_view event, const shell::Json& payload) override;

  struct Emitted {
    std::string event;
    shell::Json payload;
  };
  /// What the window recorded; read under the fake's lock.
  struct Record {
    bool visible = false;
    bool closed = false;
    int focus_count = 0;
    double scale = 1.0;
    shell::LogicalSize size;
    std::optional<shell::LogicalSize> min_size;
    std::vector<Emitted> emitted;
  };
  Record record() const EXCLUDES(mutex_);
  void set_scale(double scale) EXCLUDES(mutex_);
  /// Makes every operation fail with this text ("" to stop).
  void fail_with(std::string text) EXCLUDES(mutex_);
  /// Called by close() before the window goes; returns true to keep it.
  std::function<bool()> on_close_requested;

 private:
  Status check() const REQUIRES(mutex_);
  std::string label_;
  mutable Mutex mutex_;
  Record rec_ GUARDED_BY(mutex_);
  std::string failure_ GUARDED_BY(mutex_);
};

class FakeTray final : public shell::Tray {
 public:
  explicit FakeTray(shell::TraySpec spec) : spec_(std::move(spec)) {}
  const std::string& id() const override { return spec_.id; }
  Status set_menu(std::vector<shell::MenuItem> items) override EXCLUDES(mutex_);
  Status set_tooltip(std::string tooltip) override EXCLUDES(mutex_);
  std::vector<shell::MenuItem> menu() const EXCLUDES(mutex_);
  std::string tooltip() const EXCLUDES(mutex_);
  /// Chooses a menu item as the user would.
  void choose(shell::App& app, const std::string& item_id) const;

 private:
  mutable Mutex mutex_;
  shell::TraySpec spec_ GUARDED_BY(mutex_);
};

/// A context with the agent's two windows, "main" and "update", and nothing
/// else: enough for code that notifies, emits or finds windows.
shell::AppContext two_window_context();

class FakeApp final : public shell::App {
 public:
  /// One FakeWindow per window of the context.
  explicit FakeApp(shell::AppContext context);
  ~FakeApp() override;

  std::shared_ptr<shell::Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  bool has_default_window_icon() const override { return context_.default_window_icon.has_value(); }
  Result<std::shared_ptr<shell::Tray>> create_tray(shell::TraySpec spec) override;
  std::shared_ptr<shell::Tray> tray_by_id(std::string_view id) override;
  Status notify(std::string_view title, std::string_view body) override;
  Status open_url(std::string_view url) override;
  void run_on_main_thread(std::function<void()> job) override;
  void spawn(std::function<void()> task) override;
  void exit(int code) override;
  shell::ManagedState& state() override { return state_; }
  const shell::AppContext& context() const override { return context_; }

  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  /// Runs the queued main-thread jobs (also those they queue); returns how many ran.
  size_t run_main_jobs();
  /// From now on spawn() runs tasks on a real pool instead of inline.
  void use_task_pool();

  struct Notification {
    std::string title, body;
  };
  std::vector<Notification> notifications() const EXCLUDES(mutex_);
  std::vector<std::string> opened_urls() const EXCLUDES(mutex_);
  std::optional<int> exit_code() const EXCLUDES(mutex_);
  /// Makes create_tray fail with this text.
  void fail_tray_with(std::string text) EXCLUDES(mutex_);
  /// Makes notify fail with this text ("" to stop); failed ones are not recorded.
  void fail_notifications_with(std::string text) EXCLUDES(mutex_);

 private:
  shell::AppContext context_;
  shell::ManagedState state_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  mutable Mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeTray>, std::less<>> trays_ GUARDED_BY(mutex_);
  std::deque<std::function<void()>> main_jobs_ GUARDED_BY(mutex_);
  std::vector<Notification> notifications_ GUARDED_BY(mutex_);
  std::vector<std::string> opened_ GUARDED_BY(mutex_);
  std::optional<int> exit_code_ GUARDED_BY(mutex_);
  std::string tray_failure_ GUARDED_BY(mutex_);
  std::string notify_failure_ GUARDED_BY(mutex_);
  std::unique_ptr<TaskPool> pool_;
};

}  // namespace fw::testing
