#pragma once
// Idle time of an X11 desktop, from the MIT-SCREEN-SAVER extension: the
// server's own count of milliseconds since the last input of any device.

#include <memory>

#include "platform/idle.hpp"
#include "platform/linux/xcb_connection.hpp"

namespace fw::platform::x11 {

class X11Idle final : public IdleSource {
 public:
  explicit X11Idle(std::shared_ptr<Connection> conn);
  /// See IdleSource. Fails when the server lacks the extension.
  Result<uint64_t> idle_milliseconds() override;

 private:
  std::shared_ptr<Connection> conn_;
  bool present_ = false;
};

}  // namespace fw::platform::x11
