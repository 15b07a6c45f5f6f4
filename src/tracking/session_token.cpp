#include "tracking/session_token.hpp"

#include <utility>

namespace fw::tracking {

std::string SessionToken::get() const {
  MutexLock lock(mu_);
  return token_;
}

uint64_t SessionToken::generation() const {
  MutexLock lock(mu_);
  return generation_;
}

bool SessionToken::replace(std::string token) {
  MutexLock lock(mu_);
  if (token == token_) return false;
  token_ = std::move(token);
  ++generation_;
  return true;
}

server::SyncContext SessionToken::apply(server::SyncContext context) const {
  context.token = get();
  return context;
}

}  // namespace fw::tracking
