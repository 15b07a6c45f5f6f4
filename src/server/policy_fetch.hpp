#pragma once
// The one way the agent asks the service for a policy of its workspace (the
// screenshot policy, the app-usage switches): a GET that asks for JSON, with
// the bearer token and x-workspace-id, through a fresh client whose total
// time-out is the context's request time-out. It touches no database.

#include <optional>
#include <string>
#include <string_view>

#include "server/drain_report.hpp"
#include "server/sync_context.hpp"
#include "util/result.hpp"

namespace fw::server {

/// Why a policy could not be fetched, and what kind of failure it was for
/// the background sync's classification: Timeout or Connect when no answer
/// came; none for an unexpected status or an answer that is not the policy.
struct SettingsFetchError {
  Error error;
  std::optional<FailureKind> kind;
};

/// GET {base}{path} as above; the body of an answer whose status is from 200
/// to 299, for the caller to read. Errors (outermost phrase): "building the
/// HTTP client"; "GET {path}" around the client's error when no answer came;
/// "GET {path} returned HTTP {status and reason}" for any other status.
Result<std::string, SettingsFetchError> fetch_policy_body(const SyncContext& context,
                                                          std::string_view path);

}  // namespace fw::server
