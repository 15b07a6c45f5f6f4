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

void FakeScreen::add_monitor(platform::Monitor m, Rgba colour) {
  MutexLock lock(mu_);
  entries_.push_back({std::move(m), colour});
}

void FakeScreen::remove_monitor(const std::string& name) {
  MutexLock lock(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.monitor.name == name; });
}

void FakeScreen::set_list_failure(std::optional<Error> e) {
  MutexLock lock(mu_);
  list_failure_ = std::move(e);
}

void FakeScreen::set_capture_failure(const std::string& name, std::optional<Error> e) {
  MutexLock lock(mu_);
  if (e)
    capture_failures_.insert_or_assign(name, std::move(*e));
  else
    capture_failures_.erase(name);
}

std::vector<std::string> FakeScreen::captured() const {
  MutexLock lock(mu_);
  return captured_;
}

Result<std::vector<platform::Monitor>> FakeScreen::monitors() {
  MutexLock lock(mu_);
  if (list_failure_) return *list_failure_;
  std::vector<platform::Monitor> out;
  for (const auto& e : entries_) out.push_back(e.monitor);
  return out;
}

Result<platform::RgbaImage> FakeScreen::capture(const platform::Monitor& monitor) {
  MutexLock lock(mu_);
  captured_.push_back(monitor.name);
  if (auto f = capture_failures_.find(monitor.name); f != capture_failures_.end()) return f->second;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.monitor.name == monitor.name && e.monitor.x == monitor.x && e.monitor.y == monitor.y &&
           e.monitor.width == monitor.width && e.monitor.height == monitor.height;
  });
  if (it == entries_.end()) return Error::fmt("monitor {} is no longer connected", monitor.name);
  if (monitor.width == 0 || monitor.height == 0)
    return Error::fmt("monitor {} has no area", monitor.name);
  platform::RgbaImage img;
  img.width = monitor.width;
  img.height = monitor.height;
  img.pixels.resize(size_t{monitor.width} * monitor.height * 4);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = it->colour.r;
    img.pixels[i + 1] = it->colour.g;
    img.pixels[i + 2] = it->colour.b;
    img.pixels[i + 3] = it->colour.a;
  }
  return img;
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
