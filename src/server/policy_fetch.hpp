#pragma once
// The one way the agent asks the service for a policy of its workspace (the
// screenshot policy, the app-usage switches): a GET that asks for JSON, with
// the bearer token and x-workspace-id, through a fresh client whose total
// time-out is the context's request time-out. It touches no database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/drain_report.hpp"
#include "server/sync_context.hpp"
#include "util/result.hpp"

namespace fw::server {

/// Why a policy could not be fetched, and what kind of failure it was for
/// the background sync's classification: Timeout or Connect when no answer
/// came, or none that can be the service's; Http with its status for an
/// answer that is no success; none for an answer that is not the policy.
struct SettingsFetchError {
  Error error;
  std::optional<FailureKind> kind;
  /// The status when kind is Http; 0 otherwise.
  uint16_t http_status = 0;
};

/// GET {base}{path} as above; the body of an answer whose status is from 200
/// to 299 and that can be the service's JSON within POLICY_ANSWER
/// (server/answers), for the caller to parse. Errors (outermost phrase):
/// "building the HTTP client"; "GET {path}" around the client's error when
/// no answer came; "GET {path} returned HTTP {status and reason}" for any
/// other status; `unreadable` (the caller's phrase for a policy it cannot
/// read) around "not an answer of the service (...)", kind Connect, or
/// around "the answer is larger than 64 KiB", no kind.
Result<std::string, SettingsFetchError> fetch_policy_body(const SyncContext& context,
                                                          std::string_view path,
                                                          std::string_view unreadable);

}  // namespace fw::server
