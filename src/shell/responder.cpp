#include "shell/responder.hpp"

#include <atomic>

#include "util/log.hpp"

namespace fw::shell {

struct Responder::State {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : state_(std::make_unique<State>()) {
  state_->deliver = std::move(deliver);
}

Responder::~Responder() {
  if (pending()) answer(Reply::failure(DROPPED_TEXT));
}

Responder::Responder(Responder&& other) noexcept : state_(std::move(other.state_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (pending()) answer(Reply::failure(DROPPED_TEXT));
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Responder::resolve(nlohmann::ordered_json value) {
  return answer(Reply::success(std::move(value)));
}

bool Responder::reject(std::string text) { return answer(Reply::failure(std::move(text))); }

bool Responder::pending() const { return state_ && !state_->answered.load(); }

bool Responder::answer(Reply reply) {
  if (!state_ || state_->answered.exchange(true)) return false;
  auto deliver = std::move(state_->deliver);
  if (!deliver) return true;
  try {
    deliver(std::move(reply));
  } catch (const std::exception& e) {
    log::root().error("delivering a command answer failed: {}", e.what());
  } catch (...) {
    // The destructor answers too: nothing may leave it.
    log::root().error("delivering a command answer failed");
  }
  return true;
}

}  // namespace fw::shell
