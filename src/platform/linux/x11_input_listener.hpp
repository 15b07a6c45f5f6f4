#pragma once
// Counts keyboard and mouse input of an X11 desktop through XInput 2 raw
// events (RawKeyPress, RawButtonPress, RawMotion) selected on the root
// window. Raw events reach the listener whichever window has the focus, and
// only their type is looked at. They are selected for the master devices
// only: each physical event is reported once for its slave device and once
// more for the master it drives, so selecting every device would count twice.
// The listener has its own connection and its own thread, "fw-activity"
// (thread names on Linux hold at most 15 characters).

#include <memory>
#include <string>

#include "platform/input_listener.hpp"

namespace fw::platform::x11 {

inline constexpr const char* ACTIVITY_THREAD_NAME = "fw-activity";

class X11InputListener final : public InputListener {
 public:
  /// Listens on the given display ("" for $DISPLAY) once started.
  explicit X11InputListener(std::string display);
  /// See InputListener: connects, checks for XInput 2, selects the raw
  /// events, then hands the connection to a detached thread that counts until
  /// the process ends (or the X connection breaks, which is logged at warn).
  Status start(std::shared_ptr<ActivityCounters> counters) override;

 private:
  const std::string display_;
};

}  // namespace fw::platform::x11
