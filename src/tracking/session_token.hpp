#pragma once
// The bearer token of a running session. A session starts with the token
// read at its start; pairing again or setting a token while it runs hands
// the new one over (hand_over_token, tracking/session.hpp). So a session
// whose token the service revoked resumes with the one the user paired with
// next, instead of sending the revoked one until it is stopped. The sync
// loop and the screenshot loop take the token afresh for each pass and each
// policy request, the stop's last pass likewise.
//
// The token is a secret: never log it.

#include <cstdint>
#include <string>

#include "server/sync_context.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

class SessionToken {
 public:
  explicit SessionToken(std::string token) : token_(std::move(token)) {}

  /// The current token.
  std::string get() const EXCLUDES(mu_);
  /// How many times the token was replaced since the session began.
  uint64_t generation() const EXCLUDES(mu_);
  /// Replaces the token; false (and nothing counted) when it is the same.
  bool replace(std::string token) EXCLUDES(mu_);

  /// `context` with the current token.
  server::SyncContext apply(server::SyncContext context) const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::string token_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;
};

}  // namespace fw::tracking
