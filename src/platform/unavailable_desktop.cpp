#include "platform/desktop.hpp"
#include "util/log.hpp"

namespace fw::platform {
namespace {

// Every facility of a desktop that could not be reached, failing with the
// one reason.
class Unavailable final : public ForegroundSource,
                          public IdleSource,
                          public Screen,
                          public InputListener {
 public:
  explicit Unavailable(Error reason) : reason_(std::move(reason)) {}

  Result<ForegroundWindow> foreground_window() override { return reason_; }
  Result<uint64_t> idle_milliseconds() override { return reason_; }
  Result<std::vector<Monitor>> monitors() override { return reason_; }
  Result<RgbaImage> capture(const Monitor&) override { return reason_; }
  Status start(std::shared_ptr<ActivityCounters>) override {
    log::activity().warn("input listener not started: {}", reason_.display());
    return reason_;
  }

 private:
  const Error reason_;
};

}  // namespace

Desktop unavailable_desktop(Error reason) {
  const auto facilities = std::make_shared<Unavailable>(reason);
  Desktop d;
  d.foreground = facilities;
  d.idle = facilities;
  d.address_bar = std::make_shared<NoAddressBar>();
  d.screen = facilities;
  d.input = facilities;
  d.unavailable = std::move(reason);
  return d;
}

}  // namespace fw::platform
