#include "core/token_store.hpp"

#include "core/settings.hpp"
#include "tracking/session.hpp"

namespace fw {

using platform::Unlock;

Result<std::unique_ptr<platform::CredentialEntry>> token_entry(
    const platform::CredentialStore& store) {
  return store.entry(platform::TOKEN_SERVICE, platform::TOKEN_USER);
}

Status store_token(const platform::CredentialStore& store, std::string_view token, Unlock unlock) {
  FW_TRY(auto entry, token_entry(store));
  return entry->write(token, unlock).context("storing token in keyring");
}

Result<std::optional<std::string>> load_token(const platform::CredentialStore& store,
                                              Unlock unlock) {
  FW_TRY(auto entry, token_entry(store));
  return entry->read(unlock);
}

Result<bool> delete_token(const platform::CredentialStore& store, Unlock unlock) {
  FW_TRY(auto entry, token_entry(store));
  return entry->remove(unlock);
}

Status cmd_set_token(const platform::CredentialStore& store, std::string_view token,
                     tracking::Tracker* running) {
  FW_TRY_STATUS(store_token(store, token, Unlock::MayAsk));
  // A session that the service refused resumes with the new token. The
  // settings say where it is meant for; unreadable ones hand nothing over.
  if (running) {
    auto settings = load_settings();
    if (settings.ok() && settings->workspace_id)
      (void)tracking::hand_over_token(*running, settings->api_base_url, *settings->workspace_id,
                                      std::string(token));
  }
  return ok_status();
}

Status cmd_clear_token(const platform::CredentialStore& store) {
  // Nothing to delete is success too; a token that is there but locked is
  // not deleted, and that is an error.
  FW_TRY(bool removed, delete_token(store, Unlock::MayAsk));
  (void)removed;
  return ok_status();
}

Result<bool> cmd_has_token(const platform::CredentialStore& store) {
  FW_TRY(auto token, load_token(store, Unlock::MayAsk));
  return token.has_value();
}

}  // namespace fw
