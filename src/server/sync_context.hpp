#pragma once
// What an upload pass needs besides the database: where the service is, the
// credentials, the workspace, and the limits of one pass. A tracking session
// fills it once at start from the settings and the token; the background sync
// builds its own.
//
// The token is a secret: never log a SyncContext or its token.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace fw::server
