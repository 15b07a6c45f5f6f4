#pragma once
// Fakes of the desktop facilities for tests of the code above them: each is
// set up by the test and can be changed while other threads use it. The
// screen's fake is in fake_screen.hpp, included here.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/address_bar.hpp"
#include "platform/foreground.hpp"
#include "platform/idle.hpp"
#include "platform/input_listener.hpp"
#include "testing/fake_screen.hpp"
#include "util/result.hpp"
#include "util/thread_annotations.hpp"

namespace fw::testing {

/// Answers the window it was last given, or the failure it was last given
/// (a failure at first: "no foreground window"). Like the real facility it
/// gives only UTF-8 title and application texts: set_window throws
/// std::invalid_argument for others.
class FakeForegroundSource final : public platform::ForegroundSource {
 public:
  void set_window(platform::ForegroundWindow w);
  /// Shorthand for a window of the given application and title.
  void set_window(std::string app_name, std::string title);
  void set_failure(Error e);
  int calls() const;

  Result<platform::ForegroundWindow> foreground_window() override;

 private:
  mutable Mutex mu_;
  std::optional<platform::ForegroundWindow> window_ GUARDED_BY(mu_);
  Error failure_ GUARDED_BY(mu_) = Error::msg("no foreground window");
  int calls_ GUARDED_BY(mu_) = 0;
};

/// Answers the idle time it was last given (0 ms at first), or a failure.
class FakeIdleSource final : public platform::IdleSource {
 public:
  void set_idle_ms(uint64_t ms);
  void set_idle_seconds(uint64_t s) { set_idle_ms(s * 1000); }
  void set_failure(Error e);

  Result<uint64_t> idle_milliseconds() override;

 private:
  Mutex mu_;
  uint64_t idle_ms_ GUARDED_BY(mu_) = 0;
  std::optional<Error> failure_ GUARDED_BY(mu_);
};

/// Answers the address-bar text it was last given (nothing at first), which
/// must be UTF-8 (set_text throws std::invalid_argument otherwise).
class FakeAddressBar final : public platform::AddressBarSource {
 public:
  void set_text(std::optional<std::string> text);
  int calls() const;

  std::optional<std::string> address_bar_text() override;

 private:
  mutable Mutex mu_;
  std::optional<std::string> text_ GUARDED_BY(mu_);
  int calls_ GUARDED_BY(mu_) = 0;
};

/// An input listener that starts (or fails to, as set) without a thread; the
/// test adds to the counters it was given to play input.
class FakeInputListener final : public platform::InputListener {
 public:
  /// The result of the next start() calls (success at first). A failure is
  /// logged at warn under the activity_capture target, as the real one does.
  void set_start_result(Status s);
  int starts() const;
  /// The counters of the last successful start, or null.
  std::shared_ptr<platform::ActivityCounters> counters() const;
  /// Adds to the counters of the last successful start (as input would).
  void play(uint64_t keystrokes, uint64_t mouse_events);

  Status start(std::shared_ptr<platform::ActivityCounters> counters) override;

 private:
  mutable Mutex mu_;
  Status result_ GUARDED_BY(mu_);
  int starts_ GUARDED_BY(mu_) = 0;
  std::shared_ptr<platform::ActivityCounters> counters_ GUARDED_BY(mu_);
};

}  // namespace fw::testing
