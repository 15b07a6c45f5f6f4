#include "testing/fake_desktop.hpp"

#include <algorithm>
#include <stdexcept>

#include "util/log.hpp"
#include "util/text.hpp"

namespace fw::testing {
namespace {

// The facilities' contract (platform/foreground.hpp, address_bar.hpp): every
// text they give is valid UTF-8, the real ones repairing the desktop's bytes.
// The fakes keep it, so that no test builds on a text the agent never gets;
// a test that wants bad bytes tests the real facility.
void require_utf8(std::string_view text, const char* what) {
  if (!text::is_valid_utf8(text))
    throw std::invalid_argument(fmt::format("{} must be UTF-8, as the facility promises", what));
}

}  // namespace

void FakeForegroundSource::set_window(platform::ForegroundWindow w) {
  require_utf8(w.title, "FakeForegroundSource: a window's title");
  require_utf8(w.app_name, "FakeForegroundSource: a window's application");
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
  if (text) require_utf8(*text, "FakeAddressBar: the address");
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
