#pragma once
// The result of one upload pass (segments, screenshots or app usage), which
// the sync loops turn into the state the pages show.

#include <cstdint>
#include <optional>

#include "util/http.hpp"

namespace fw::server {

/// Why an upload pass ended on a failure worth classifying (the pass's own
/// kind, which the sync loops classify; a request's transport failure is
/// http::SendError's, which failure_kind_of turns into one of these).
enum class FailureKind : uint8_t {
  Connect,  ///< the request could not be sent or answered, and it was not a time-out
  Timeout,  ///< the request's time-out expired
  Http,     ///< the server answered with a status that asks for a later retry
};

/// Connect or Timeout for a request that got no answer.
FailureKind failure_kind_of(const http::SendError& error);

struct DrainReport {
  /// The failure that ended the pass; none when no failure ended it.
  std::optional<FailureKind> failure_kind;
  /// The status when failure_kind is Http; 0 otherwise.
  uint16_t http_status = 0;
  /// Rows the server took (duplicates included), now deleted.
  uint32_t uploaded = 0;
  /// Rows whose upload failed and that stay queued (or ran out of attempts).
  uint32_t failed = 0;
  /// Rows of the workspace still queued after the pass (0 for an empty batch).
  uint32_t pending = 0;
  /// Rows deleted without upload because no project could be found.
  uint32_t dropped = 0;
  /// Rows refused by the server in this pass and marked blocked.
  uint32_t newly_blocked = 0;
  /// The pass ended on a failure that the caller classifies; set together
  /// with failure_kind.
  bool needs_classification = false;

  /// The pass ends on a retryable answer with this status (to be classified).
  void end_on_status(int status) {
    failure_kind = FailureKind::Http;
    http_status = static_cast<uint16_t>(status);
    needs_classification = true;
  }
  /// The pass ends on a request that got no answer (to be classified).
  void end_without_answer(const http::SendError& error) {
    failure_kind = failure_kind_of(error);
    needs_classification = true;
  }
  /// The pass ends on an answer that is not the service's (a portal's page):
  /// the service was not reached, as when the connection fails.
  void end_on_foreign_answer() {
    failure_kind = FailureKind::Connect;
    needs_classification = true;
  }

  bool operator==(const DrainReport&) const = default;
};

}  // namespace fw::server
