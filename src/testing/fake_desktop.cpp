#include "testing/fake_desktop.hpp"

#include <algorithm>

#include "util/log.hpp"

namespace fw::testing {

void FakeForegroundSource::set_window(platform::ForegroundWindow w) {
  MutexLock lock(mu_);
  window_ = std::move(w);
}

void FakeForegroundSource::set_window(std::string app_name, std::string title) {
  platform::ForegroundWindow w;
  w.app_name = std::move(app_name);
  w.title = std::move(title);
  w.process_path = "/usr/bin/" + w.app_name;
  w.pid = 4242;
  set_window(std::move(w));
}

void FakeForegroundSource::set_failure(Error e) {
  MutexLock lock(mu_);
  window_.reset();
  failure_ = std::move(e);
}

int FakeForegroundSource::calls() const {
  MutexLock lock(mu_);
  return calls_;
}

Result<platform::ForegroundWindow> FakeForegroundSource::foreground_window() {
  MutexLock lock(mu_);
  ++calls_;
  if (window_) return *window_;
  return failure_;
}

void FakeIdleSource::set_idle_ms(uint64_t ms) {
  MutexLock lock(mu_);
  idle_ms_ = ms;
  failure_.reset();
}

void FakeIdleSource::set_failure(Error e) {
  MutexLock lock(mu_);
  failure_ = std::move(e);
}

Result<uint64_t> FakeIdleSource::idle_milliseconds() {
  MutexLock lock(mu_);
  if (failure_) return *failure_;
  return idle_ms_;
}

void FakeAddressBar::set_text(std::optional<std::string> text) {
  MutexLock lock(mu_);
  text_ = std::move(text);
}

int FakeAddressBar::calls() const {
  MutexLock lock(mu_);
  return calls_;
}

std::optional<std::string> FakeAddressBar::address_bar_text() {
  MutexLock lock(mu_);
  ++calls_;
  return text_;
}

void FakeInputListener::set_start_result(Status s) {
  MutexLock lock(mu_);
  result_ = std::move(s);
}

int FakeInputListener::starts() const {
  MutexLock lock(mu_);
  return starts_;
}

std::shared_ptr<platform::ActivityCounters> FakeInputListener::counters() const {
  MutexLock lock(mu_);
  return counters_;
}

void FakeInputListener::play(uint64_t keystrokes, uint64_t mouse_events) {
  MutexLock lock(mu_);
  if (!counters_) return;
  counters_->keystrokes.fetch_add(keystrokes);
  counters_->mouse_events.fetch_add(mouse_events);
}

Status FakeInputListener::start(std::shared_ptr<platform::ActivityCounters> counters) {
  MutexLock lock(mu_);
  ++starts_;
  if (!result_.ok()) {
    log::activity().warn("input listener not started: {}", result_.error().display());
    return result_;
  }
  counters_ = std::move(counters);
  return ok_status();
}

}  // namespace fw::testing
