#pragma once
// The bearer token that authenticates the agent to the service. It lives in
// the desktop's credential store under one fixed entry (platform::TOKEN_SERVICE
// and TOKEN_USER), never in settings.json, and is read afresh by everyone who
// needs it, so a change reaches the next request without any reload.
//
// Every function takes the credential store explicitly: the agent passes the
// desktop's (platform::system_credential_store()), tests an in-memory one.
// Never log the token or put it into an error text.
//
// The store may be locked. The token commands are started by the user and may
// ask the desktop to unlock it (waiting a bounded time); everyone else says
// whether they may (background work never does). A locked store is an error
// (see platform::KEYRING_LOCKED), never "no token".

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"
#include "util/result.hpp"

namespace fw::tracking {
class Tracker;
}  // namespace fw::tracking

namespace fw {

/// What the service puts in front of every agent token it issues.
inline constexpr std::string_view TOKEN_PREFIX = "fnwagent:";

/// Binds the token's entry; reads and writes nothing. Fails with the outermost
/// phrase "opening keyring entry".
Result<std::unique_ptr<platform::CredentialEntry>> token_entry(
    const platform::CredentialStore& store);

/// Creates or replaces the token. Errors: "opening keyring entry", or
/// "storing token in keyring" around the store's reason.
Status store_token(const platform::CredentialStore& store, std::string_view token,
                   platform::Unlock unlock);

/// The stored token (possibly empty), or nullopt when none is stored. Errors:
/// "opening keyring entry", or the store's own description without a phrase
/// (a locked store included).
Result<std::optional<std::string>> load_token(const platform::CredentialStore& store,
                                              platform::Unlock unlock);

/// Deletes the token: true when one was deleted, false when there was none.
/// Errors as load_token's; a token that is stored but locked is an error.
Result<bool> delete_token(const platform::CredentialStore& store, platform::Unlock unlock);

/// Command body: stores the text exactly as given (no trimming, no check; an
/// empty text is stored as an empty secret). Once stored, the token goes to
/// the running session of `running` (if given) when the settings name the
/// server and workspace that session sends to (tracking::hand_over_token).
Status cmd_set_token(const platform::CredentialStore& store, std::string_view token,
                     tracking::Tracker* running = nullptr);

/// Command body: deletes the token; no token counts as success, a locked
/// one is the store's error.
Status cmd_clear_token(const platform::CredentialStore& store);

/// Command body: whether a token is stored (an empty one counts). A store that
/// cannot be read (a locked one included) is an error, never false.
Result<bool> cmd_has_token(const platform::CredentialStore& store);

}  // namespace fw
