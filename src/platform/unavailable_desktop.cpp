#include "platform/desktop.hpp"
#include "util/log.hpp"

namespace fw::platform {
namespace {

class UnavailableForeground final : public ForegroundSource {
 public:
  explicit UnavailableForeground(Error reason) : reason_(std::move(reason)) {}
  Result<ForegroundWindow> foreground_window() override { return reason_; }

 private:
  const Error reason_;
};

class UnavailableIdle final : public IdleSource {
 public:
  explicit UnavailableIdle(Error reason) : reason_(std::move(reason)) {}
  Result<uint64_t> idle_milliseconds() override { return reason_; }

 private:
  const Error reason_;
};

class UnavailableScreen final : public Screen {
 public:
  explicit UnavailableScreen(Error reason) : reason_(std::move(reason)) {}
  Result<std::vector<Monitor>> monitors() override { return reason_; }
  Result<RgbaImage> capture(const Monitor&) override { return reason_; }

 private:
  const Error reason_;
};

class UnavailableInput final : public InputListener {
 public:
  explicit UnavailableInput(Error reason) : reason_(std::move(reason)) {}
  Status start(std::shared_ptr<ActivityCounters>) override {
    log::activity().warn("input listener not started: {}", reason_.display());
    return reason_;
  }

 private:
  const Error reason_;
};

}  // namespace

Desktop unavailable_desktop(Error reason) {
  Desktop d;
  d.foreground = std::make_shared<UnavailableForeground>(reason);
  d.idle = std::make_shared<UnavailableIdle>(reason);
  d.address_bar = std::make_shared<NoAddressBar>();
  d.screen = std::make_shared<UnavailableScreen>(reason);
  d.input = std::make_shared<UnavailableInput>(reason);
  d.unavailable = std::move(reason);
  return d;
}

}  // namespace fw::platform
