#pragma once
// Pairing the agent with a workspace by a connection code: a JSON object,
// copied from the service's web application, holding the API base URL, the
// workspace id and a bearer token. Importing one checks it whole before
// anything is stored, then stores the token and writes the address and the
// workspace into the settings.
//
// The token and the settings must name the same server: a token left stored
// beside settings that still name the previous server would be sent there. So
// when the settings cannot be read or saved after the new token was stored,
// the previous token is put back (or the new one removed when there was none).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"
#include "util/result.hpp"

namespace fw::tracking {
class Tracker;
}  // namespace fw::tracking

namespace fw {

/// The checked content of a connection code, each text trimmed.
struct ConnectionCode {
  std::string api_base_url;  ///< http:// or https://, ends with "/api", no trailing "/"
  std::string workspace_id;  ///< a UUID in text form
  std::string token;         ///< TOKEN_PREFIX and at least one more character

  bool operator==(const ConnectionCode&) const = default;
};

/// True when the text is five groups of 8, 4, 4, 4 and 12 hexadecimal digits
/// (either case) joined by "-". Version and variant digits are not checked.
bool is_uuid(std::string_view text);

/// The trimmed text of `key` in a connection code object, or the message that
/// tells the user what is wrong with it (missing or null, not text, blank).
Result<std::string> required_code_text(const nlohmann::json& object, std::string_view key);

/// Checks a pasted connection code. The error's only phrase is the message for
/// the page (see the pairing tests for every one of them).
Result<ConnectionCode> parse_connection_code(std::string_view code);

/// Command body: checks the code, stores its token, then points the settings
/// at its address and workspace (clearing project, task and description when
/// the workspace changes) and appends "connection_code.imported" to the
/// start-up log. Errors: the check's message; "could not store the token: {}"
/// with the store's outermost phrase; the settings' outermost phrase when they
/// cannot be read or saved (the previous token is then restored). Once
/// paired, the new token goes to the running session of `running` (if
/// given) when it sends to the code's server and workspace
/// (tracking::hand_over_token).
Status cmd_import_connection_code(const platform::CredentialStore& store, std::string_view code,
                                  tracking::Tracker* running = nullptr);

}  // namespace fw
