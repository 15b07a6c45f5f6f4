#pragma once
// A screen-capture facility for tests: monitors scripted by the test, each
// showing a known picture, with failures and unplugging on request. Safe to
// drive from the test thread while a loop captures on another.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.hpp"
#include "util/result.hpp"
#include "util/thread_annotations.hpp"

namespace fw::testing {

/// Like the real screen, capture fails for a monitor that is no longer listed
/// (or whose geometry changed), for a zero-sized one and for one beyond 32767
/// pixels a side or 2^26 pixels (for which no picture is ever made).
class FakeScreen final : public platform::Screen {
 public:
  struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
  };
  /// Adds a monitor at the end of the list. It shows pattern(width, height,
  /// its position when added) unless set_picture says otherwise. Its name
  /// must be UTF-8, as the facility promises (std::invalid_argument else).
  void add_monitor(platform::Monitor m);
  /// Adds a monitor filled with one colour.
  void add_monitor(platform::Monitor m, Rgba colour);
  /// Removes the monitor of that name; a later capture of it fails.
  void remove_monitor(const std::string& name);
  /// Removes the monitor just after the next monitors() call, which still
  /// lists it: a monitor that goes away between listing and capture.
  void remove_after_next_list(const std::string& name);
  /// Makes listing fail (or succeed again with nullopt).
  void set_list_failure(std::optional<Error> e);
  /// Makes the capture of one monitor fail (or succeed again with nullopt).
  void set_capture_failure(const std::string& name, std::optional<Error> e);
  /// The picture that captures of the named monitor return, as given: its
  /// sizes and buffer need not agree (a facility that breaks its contract).
  void set_picture(const std::string& name, platform::RgbaImage picture);
  /// Names of the monitors captured so far, in order, failed captures too.
  std::vector<std::string> captured() const;

  /// The default picture: every channel, alpha included, varies with x, y
  /// and the seed, so that a mix-up of channels, rows or monitors shows.
  static platform::RgbaImage pattern(uint32_t width, uint32_t height, uint32_t seed);

  Result<std::vector<platform::Monitor>> monitors() override;
  Result<platform::RgbaImage> capture(const platform::Monitor& monitor) override;

 private:
  struct Entry {
    platform::Monitor monitor;
    platform::RgbaImage picture;
    bool remove_after_list = false;
  };
  Entry* find(const std::string& name) REQUIRES(mu_);

  mutable Mutex mu_;
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  std::optional<Error> list_failure_ GUARDED_BY(mu_);
  std::map<std::string, Error> capture_failures_ GUARDED_BY(mu_);
  std::vector<std::string> captured_ GUARDED_BY(mu_);
};

}  // namespace fw::testing
