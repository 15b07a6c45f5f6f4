#pragma once
// The command handler of the pages: the web-view application hands it every
// call of a program command (name, JSON arguments, calling window, responder).
// It finds the command by its exact name and starts the command's body as a
// task on the application's pool, so a body that waits (on the network, a
// tracker lock, the credential store) never holds up the windows; the body
// reads its arguments, does its work and answers the page once. A name it
// does not know is declined, and the application answers "Command {} not
// found".
//
// Answers: the body's JSON on success (null for bodies that give nothing); on
// failure the outermost phrase of its error as the text the page's promise
// rejects with. Arguments that are missing or of the wrong JSON type end the
// call before the body runs, with "invalid args `{key}` for command
// `{command}`: {reason}".
//
// Nothing here logs a call's arguments or its reply: some of them carry the
// bearer token or a connection code.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/autostart.hpp"
#include "core/settings.hpp"
#include "platform/credentials.hpp"
#include "server/update_check.hpp"
#include "server/update_download.hpp"
#include "shell/app.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace fw {

/// What the command bodies use besides the managed AppState and the
/// application: the credential store of the bearer token, the autostart
/// store with the running program's path, the clock of today's total and of
/// the exit after an installer has started, and the total time-outs of the
/// update check and the installer download.
struct CommandServices {
  std::shared_ptr<const platform::CredentialStore> credentials;
  AutostartEnv autostart;
  Clock* clock = &system_clock();
  std::chrono::milliseconds update_check_timeout = server::UPDATE_CHECK_TIMEOUT;
  std::chrono::milliseconds download_timeout = server::DOWNLOAD_TIMEOUT;
};

/// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

/// How a wrong value is named in an argument error: "null", "boolean
/// `true`", "integer `7`", "floating point `1.5`", "string", "sequence" or
/// "map". A text is only named, never quoted (it may be a secret).
std::string unexpected_value_text(const nlohmann::json& value);

/// The required text argument `key` of a command's arguments. Errors (the
/// text the page receives): a missing key gives the reason "command {command}
/// missing required key {key}"; any other JSON type, null included, "invalid
/// type: {unexpected_value_text}, expected a string".
Result<std::string> text_argument(const nlohmann::json& args, std::string_view key,
                                  std::string_view command);

/// An optional text argument: a missing key and null both give nothing; any
/// other type than text is refused as for text_argument.
Result<std::optional<std::string>> optional_text_argument(const nlohmann::json& args,
                                                          std::string_view key,
                                                          std::string_view command);

/// The required boolean argument `key`, with the same errors ("expected a
/// boolean").
Result<bool> bool_argument(const nlohmann::json& args, std::string_view key,
                           std::string_view command);

/// An optional boolean argument (missing or null: nothing).
Result<std::optional<bool>> optional_bool_argument(const nlohmann::json& args, std::string_view key,
                                                   std::string_view command);

/// An optional unsigned 64-bit integer argument (missing or null: nothing).
/// Another JSON type gives "invalid type: ..., expected u64"; a negative
/// integer "invalid value: integer `-1`, expected u64".
Result<std::optional<uint64_t>> optional_unsigned_argument(const nlohmann::json& args,
                                                           std::string_view key,
                                                           std::string_view command);

/// An UpdateCheck argument (an object; see server::read_update_check).
/// Another JSON type gives "invalid type: ..., expected struct UpdateCheck";
/// an object that does not read gives the reader's reason, which names the
/// record too ("struct UpdateCheck: missing key \"status\"").
Result<server::UpdateCheck> update_check_argument(const nlohmann::json& args, std::string_view key,
                                                  std::string_view command);

/// A settings record argument, read by the rules of settings.json (an object
/// or a positional array, the same required keys and defaults, no
/// corrections). Another JSON type gives "invalid type: ..., expected struct
/// AgentSettings"; a record that does not read gives the reader's reason.
Result<AgentSettings> settings_argument(const nlohmann::json& args, std::string_view key,
                                        std::string_view command);

/// The handler to register on the application. It runs on the main thread:
/// for a known name it moves the call into a task on app.spawn() and returns
/// true at once; for any other name it returns false and leaves the call.
shell::InvokeHandler make_invoke_handler(CommandServices services);

}  // namespace fw
