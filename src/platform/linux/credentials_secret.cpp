// The credential store on Linux: the desktop session's Secret Service
// (gnome-keyring, KeePassXC and the like) through libsecret.
//
// Entries are items of the default collection (the login keyring, which
// persists) under the schema "org.fennowick.DesktopAgent.Credential" with the
// two string attributes "service" and "user". Lookups match the schema name,
// so items that other programs filed under the same attributes are not taken
// for ours. Secrets are stored as "text/plain" values of the exact bytes.

#include <libsecret/secret.h>

#include <cstring>

#include "platform/credentials.hpp"
#include "util/text.hpp"

namespace fw::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v;
    std::memset(&v, 0, sizeof v);
    v.name = "org.fennowick.DesktopAgent.Credential";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Takes ownership of a GError and turns it into the store's description.
Error take_error(GError* error, std::string_view fallback) {
  std::string text =
      error && error->message && *error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return Error::msg(std::move(text));
}

class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  Result<std::optional<std::string>> read() const override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", service_.c_str(), "user", user_.c_str(), nullptr);
    if (error) return take_error(error, "the Secret Service could not be read");
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (!text::is_valid_utf8(secret))
      return Error::msg("the stored secret is not valid UTF-8 text");
    return std::optional<std::string>(std::move(secret));
  }

  Status write(std::string_view secret) const override {
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label = fmt::format("Fennowick desktop agent ({})", user_);
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
        service_.c_str(), "user", user_.c_str(), nullptr);
    secret_value_unref(value);
    if (error || !stored) return take_error(error, "the Secret Service did not store the secret");
    return ok_status();
  }

  Result<bool> remove() const override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                  service_.c_str(), "user", user_.c_str(), nullptr);
    if (error) return take_error(error, "the Secret Service could not delete the secret");
    return removed != FALSE;
  }

 private:
  std::string service_;
  std::string user_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                 std::string_view user) const override {
    FW_TRY_STATUS(check_entry_names(service, user));
    return std::unique_ptr<CredentialEntry>(
        std::make_unique<SecretEntry>(std::string(service), std::string(user)));
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace fw::platform
