#include "core/service_context.hpp"

#include "core/settings.hpp"
#include "core/token_store.hpp"

namespace fw {

Result<server::ApiContext> load_api_context(const platform::CredentialStore& store) {
  auto settings = load_settings();
  if (!settings.ok()) return Error::msg(settings.error().outermost());
  if (!settings->workspace_id) return Error::msg("agent not paired (no workspace_id in settings)");
  // The page asks for these on its own (its loads and timers), not the user:
  // a locked store fails them without a prompt.
  auto token = load_token(store, platform::Unlock::Never);
  if (!token.ok()) return Error::msg(token.error().outermost());
  if (!token->has_value()) return Error::msg("agent not paired (no bearer in keyring)");
  return server::ApiContext{std::move(settings->api_base_url), std::move(*settings->workspace_id),
                            std::move(**token)};
}

Result<std::unique_ptr<http::Client>> interactive_client() {
  auto client = http::make_request_client();
  if (!client.ok()) return Error::msg(client.error().display());
  return std::move(client).value();
}

Result<json::Value> api_get_json(const platform::CredentialStore& store, std::string_view path,
                                 server::AnswerLimit limit) {
  FW_TRY(server::ApiContext context, load_api_context(store));
  FW_TRY(auto client, interactive_client());
  return server::get_json(*client, context, path, limit);
}

}  // namespace fw
