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

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/autostart.hpp"
#include "platform/credentials.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace fw {

/// What the command bodies use besides the managed AppState and the
/// application: the credential store of the bearer token and the autostart
/// store with the running program's path.
struct CommandServices {
  std::shared_ptr<const platform::CredentialStore> credentials;
  AutostartEnv autostart;
};

/// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

/// The required text argument `key` of a command's arguments. Errors (the
/// text the page receives): a missing key gives the reason "command {command}
/// missing required key {key}"; any other JSON type, null included, "invalid
/// type: {type}, expected a string".
Result<std::string> text_argument(const nlohmann::json& args, std::string_view key,
                                  std::string_view command);

/// The required boolean argument `key`, with the same errors ("expected a
/// boolean").
Result<bool> bool_argument(const nlohmann::json& args, std::string_view key,
                           std::string_view command);

/// The handler to register on the application. It runs on the main thread:
/// for a known name it moves the call into a task on app.spawn() and returns
/// true at once; for any other name it returns false and leaves the call.
shell::InvokeHandler make_invoke_handler(CommandServices services);

}  // namespace fw
