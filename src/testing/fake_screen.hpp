#pragma once
// A screen-capture facility for tests: monitors scripted by the test, each
// showing a known picture, with failures and unplugging on request. Safe to
// drive from the test thread while a loop captures on another.

#include <optional>
#include <string>
#include <vector>

#include "platform/screen.hpp"
#include "util/thread_annotations.hpp"

namespace fw::testing {

class FakeScreen : public platform::Screen {
 public:
  /// Adds a monitor at the end of the list. Unless set_picture says otherwise
  /// it shows pattern(width, height, its position when added).
  void add_monitor(platform::Monitor monitor);
  /// From now on monitors() fails with this text (nullopt: it works again).
  void fail_monitor_list(std::optional<std::string> error);
  /// From now on captures of the named monitor fail with this text (nullopt:
  /// they work again).
  void fail_capture(const std::string& name, std::optional<std::string> error);
  /// The monitor is unplugged: it leaves the list and capturing it fails.
  void unplug(const std::string& name);
  /// The monitor is unplugged just after the next monitors() call, which
  /// still lists it: a monitor that goes away between listing and capture.
  void unplug_after_next_list(const std::string& name);
  /// The picture that captures of the named monitor return, as given (its
  /// sizes and buffer need not agree: a facility that breaks its contract).
  void set_picture(const std::string& name, platform::RgbaImage picture);
  /// How many captures of the named monitor were asked for, failed ones too.
  int capture_count(const std::string& name) const;

  /// The default picture: every channel, alpha included, varies with x, y
  /// and the seed, so that a mix-up of channels, rows or monitors shows.
  static platform::RgbaImage pattern(uint32_t width, uint32_t height, uint32_t seed);

  Result<std::vector<platform::Monitor>> monitors() override;
  /// Fails for a monitor that is not (or no longer) plugged in, for a scripted
  /// failure, and for a zero-sized monitor, as the real facility does.
  Result<platform::RgbaImage> capture(const platform::Monitor& monitor) override;

 private:
  struct Entry {
    platform::Monitor monitor;
    platform::RgbaImage picture;
    std::optional<std::string> capture_error;
    bool plugged = true;
    bool unplug_after_list = false;
    int captures = 0;
  };
  Entry* find(const std::string& name) REQUIRES(mu_);

  mutable Mutex mu_;
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  std::optional<std::string> list_error_ GUARDED_BY(mu_);
};

}  // namespace fw::testing
