#pragma once
// The desktop's store of secrets (the bearer token lives there, never in the
// settings file). An entry is named by a service and a user text; binding an
// entry touches nothing, and each operation asks the store afresh, so a secret
// written by one process is read by the next.
//
// Errors: an entry that cannot be named fails with the outermost phrase
// "opening keyring entry"; every other failure carries the store's own
// description and no phrase of its own, so callers add theirs. "No entry" is
// never an error: read answers nullopt, remove answers false. A locked store
// is never "no entry" either: an operation that cannot reach the entry
// because the store is locked (and stays locked) fails with a description
// that begins with KEYRING_LOCKED.
//
// A desktop store may be locked (the login keyring of an auto-login session
// starts locked). Each operation says whether it may ask the desktop to
// unlock it: only a command the user started may, and it waits for the
// user's answer for a bounded time; background work never opens a prompt.
//
// The Linux implementation (platform/linux/credentials_secret.cpp) uses the
// Secret Service through libsecret. The in-memory store of the tests lives in
// src/testing/ only; there is no silent fallback to it.

#include <chrono>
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

/// The beginning of the description of every failure caused by a locked store.
inline constexpr std::string_view KEYRING_LOCKED = "the keyring is locked";

/// How long an operation that may ask waits for the user to unlock the
/// store at the desktop's prompt.
inline constexpr std::chrono::seconds UNLOCK_WAIT{30};
/// How long any operation waits for the store's own answers, all of its
/// calls together (the time an unlock prompt stays open aside).
inline constexpr std::chrono::seconds ANSWER_WAIT{30};

/// Whether an operation may ask the desktop to unlock a locked store.
enum class Unlock {
  /// A command the user started: the desktop may show its unlock prompt; the
  /// operation waits at most the store's unlock wait for it, then fails.
  MayAsk,
  /// Background work: no prompt is ever opened; a locked store fails at once.
  Never,
};

/// One named entry of a credential store.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  /// The stored secret (possibly empty, always valid UTF-8), or nullopt when
  /// there is no entry. Fails with the store's description when the store
  /// cannot be asked, is locked, or the stored bytes are not UTF-8 text (they
  /// are refused, never repaired: a repaired token would be another token).
  virtual Result<std::optional<std::string>> read(Unlock unlock) const = 0;

  /// Creates the entry or replaces its secret. Fails with the store's
  /// description (a locked store included).
  virtual Status write(std::string_view secret, Unlock unlock) const = 0;

  /// Deletes the entry: true when one was deleted, false when there was none.
  /// Fails with the store's description; an entry that exists but is locked
  /// is a failure, never false, and is not deleted.
  virtual Result<bool> remove(Unlock unlock) const = 0;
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

/// The desktop session's credential store (the Secret Service on Linux),
/// waiting at most UNLOCK_WAIT for an unlock and ANSWER_WAIT for its answers.
std::shared_ptr<CredentialStore> system_credential_store();

/// The same store with another bound on the wait for an unlock (tests, which
/// cannot wait half a minute for a prompt that nobody answers); its answers
/// are waited for as long as by the other.
std::shared_ptr<CredentialStore> TEST_system_credential_store(
    std::chrono::milliseconds unlock_wait);

}  // namespace fw::platform
