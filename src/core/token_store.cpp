#include "core/token_store.hpp"

namespace fw {

Result<std::unique_ptr<platform::CredentialEntry>> token_entry(
    const platform::CredentialStore& store) {
  return store.entry(platform::TOKEN_SERVICE, platform::TOKEN_USER);
}

Status store_token(const platform::CredentialStore& store, std::string_view token) {
  FW_TRY(auto entry, token_entry(store));
  return entry->write(token).context("storing token in keyring");
}

Result<std::optional<std::string>> load_token(const platform::CredentialStore& store) {
  FW_TRY(auto entry, token_entry(store));
  return entry->read();
}

Result<bool> delete_token(const platform::CredentialStore& store) {
  FW_TRY(auto entry, token_entry(store));
  return entry->remove();
}

Status cmd_set_token(const platform::CredentialStore& store, std::string_view token) {
  return store_token(store, token);
}

Status cmd_clear_token(const platform::CredentialStore& store) {
  FW_TRY(bool removed, delete_token(store));
  (void)removed;  // nothing to delete is success too
  return ok_status();
}

Result<bool> cmd_has_token(const platform::CredentialStore& store) {
  FW_TRY(auto token, load_token(store));
  return token.has_value();
}

}  // namespace fw
