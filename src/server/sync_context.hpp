#pragma once
// What an upload pass needs besides the database: where the service is, the
// credentials, the workspace, and the limits of one pass. sync_context_for is
// the one place that makes one: a tracking session at its start, and the
// background sync at each cycle, from the settings and the token.
//
// The token is a secret: never log a SyncContext or its token.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace fw::server {

/// Time-out of each request of an upload pass.
inline constexpr std::chrono::seconds SYNC_REQUEST_TIMEOUT{15};
/// Rows sent in one pass.
inline constexpr int64_t SYNC_BATCH_LIMIT = 50;

struct SyncContext {
  std::string api_base_url;
  std::string token;
  std::string workspace_id;
  /// The project for rows that carry none of their own.
  std::optional<std::string> default_project_id;
  std::chrono::milliseconds request_timeout = SYNC_REQUEST_TIMEOUT;
  int64_t batch_limit = SYNC_BATCH_LIMIT;
};

/// What the settings say about where a pass sends its rows.
struct SyncTarget {
  std::string api_base_url;
  std::string workspace_id;
  /// The project for rows that carry none (a session's is trimmed, the
  /// background's as stored: the segment pass trims it either way).
  std::optional<std::string> default_project_id;
};

/// The context of the passes to `target` with the bearer `token`:
/// SYNC_REQUEST_TIMEOUT per request and SYNC_BATCH_LIMIT rows per pass.
inline SyncContext sync_context_for(SyncTarget target, std::string token) {
  SyncContext context;
  context.api_base_url = std::move(target.api_base_url);
  context.token = std::move(token);
  context.workspace_id = std::move(target.workspace_id);
  context.default_project_id = std::move(target.default_project_id);
  context.request_timeout = SYNC_REQUEST_TIMEOUT;
  context.batch_limit = SYNC_BATCH_LIMIT;
  return context;
}

}  // namespace fw::server
