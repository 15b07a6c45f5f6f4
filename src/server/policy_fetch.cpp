#include "server/policy_fetch.hpp"

#include "server/answers.hpp"
#include "server/service_requests.hpp"
#include "util/http.hpp"

namespace fw::server {

Result<std::string, SettingsFetchError> fetch_policy_body(const SyncContext& context,
                                                          std::string_view path,
                                                          std::string_view unreadable) {
  auto client = http::make_policy_client(context.request_timeout);
  if (!client.ok())
    return SettingsFetchError{std::move(client).error().context("{}", http::CLIENT_BUILD_FAILED),
                              std::nullopt};
  http::Request request = json_get(context.api_base_url, path, context.token, context.workspace_id);
  request.max_body = POLICY_ANSWER.max_body;
  auto answer = (*client)->send(request);
  if (!answer.ok())
    return SettingsFetchError{answer.error().to_error().context("GET {}", path),
                              failure_kind_of(answer.error())};
  if (!answer->success())
    return SettingsFetchError{
        Error::fmt("GET {} returned HTTP {}", path, http::status_text(answer->status)),
        FailureKind::Http, static_cast<uint16_t>(answer->status)};
  if (Status readable = readable_answer(*answer, POLICY_ANSWER); !readable.ok()) {
    // A page that is not the service's stands for a service that was not
    // reached; a policy beyond its limit is one the agent cannot read.
    std::optional<FailureKind> kind;
    if (foreign_answer(*answer)) kind = FailureKind::Connect;
    return SettingsFetchError{std::move(readable).error().context("{}", unreadable), kind};
  }
  return std::move(answer->body);
}

}  // namespace fw::server
