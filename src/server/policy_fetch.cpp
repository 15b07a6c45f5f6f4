#include "server/policy_fetch.hpp"

#include "server/api.hpp"
#include "util/http.hpp"

namespace fw::server {

Result<std::string, SettingsFetchError> fetch_policy_body(const SyncContext& context,
                                                          std::string_view path) {
  auto client = http::make_policy_client(context.request_timeout);
  if (!client.ok())
    return SettingsFetchError{std::move(client).error().context("{}", http::CLIENT_BUILD_FAILED),
                              std::nullopt};
  auto answer =
      (*client)->send(json_get(context.api_base_url, path, context.token, context.workspace_id));
  if (!answer.ok())
    return SettingsFetchError{answer.error().to_error().context("GET {}", path),
                              failure_kind_of(answer.error())};
  if (!answer->success())
    return SettingsFetchError{
        Error::fmt("GET {} returned HTTP {}", path, http::status_text(answer->status)),
        std::nullopt};
  return std::move(answer->body);
}

}  // namespace fw::server
