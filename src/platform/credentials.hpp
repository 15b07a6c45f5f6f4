#pragma once
// The desktop's store of secrets (the bearer token lives there, never in the
// settings file). An entry is named by a service and a user text; binding an
// entry touches nothing, and each operation asks the store afresh, so a secret
// written by one process is read by the next.
//
// Errors: an entry that cannot be named fails with the outermost phrase
// "opening keyring entry"; every other failure carries the store's own
// description and no phrase of its own, so callers add theirs. "No entry" is
// never an error: read answers nullopt, remove answers false.
//
// The Linux implementation (platform/linux/credentials_secret.cpp) uses the
// Secret Service through libsecret. The in-memory store of the tests lives in
// src/testing/ only; there is no silent fallback to it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace fw::platform {

/// The entry of the bearer token.
inline constexpr std::string_view TOKEN_SERVICE = "fennowick-desktop-agent";
inline constexpr std::string_view TOKEN_USER = "api-bearer-token";

/// The context phrase of a failure to name an entry.
inline constexpr std::string_view OPENING_ENTRY_FAILED = "opening keyring entry";

/// One named entry of a credential store.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  /// The stored secret (possibly empty), or nullopt when there is no entry.
  /// Fails with the store's description when the store cannot be asked or the
  /// stored bytes are not UTF-8 text.
  virtual Result<std::optional<std::string>> read() const = 0;

  /// Creates the entry or replaces its secret. Fails with the store's
  /// description.
  virtual Status write(std::string_view secret) const = 0;

  /// Deletes the entry: true when one was deleted, false when there was none.
  /// Fails with the store's description.
  virtual Result<bool> remove() const = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  /// Binds the entry named by service and user; reads and writes nothing.
  /// Fails (outermost phrase OPENING_ENTRY_FAILED) when either name is empty
  /// or not UTF-8 text without NUL.
  virtual Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                         std::string_view user) const = 0;
};

/// Checks the names of an entry as every store does (see CredentialStore::entry).
Status check_entry_names(std::string_view service, std::string_view user);

/// The desktop session's credential store (the Secret Service on Linux).
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace fw::platform
