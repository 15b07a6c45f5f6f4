#include "core/commands.hpp"

#include <array>

#include "core/app_state.hpp"
#include "core/pairing.hpp"
#include "core/token_store.hpp"
#include "core/tracking_control.hpp"
#include "tracking/tracker_state.hpp"
#include "util/json_strict.hpp"

namespace fw {
namespace {

using Json = nlohmann::json;
using shell::Reply;

// What a body gets: the application, the call's arguments and the services.
struct CallContext {
  shell::App& app;
  const Json& args;
  const CommandServices& services;
  std::string_view command;
};

using Body = Reply (*)(const CallContext&);

// The argument's value, or the error for a missing key.
Result<const Json*> argument(const Json& args, std::string_view key, std::string_view command) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    return Error::msg(invalid_args_text(
        key, command, fmt::format("command {} missing required key {}", command, key)));
  }
  return &*it;
}

Error wrong_type(std::string_view key, std::string_view command, const Json& value,
                 std::string_view expected) {
  return Error::msg(invalid_args_text(
      key, command,
      fmt::format("invalid type: {}, expected {}", fw::json::kind_name(value), expected)));
}

Reply from_status(const Status& status) {
  if (!status.ok()) return Reply::failure(status.error().outermost());
  return Reply::success(nullptr);
}

template <typename T>
Reply from_result(const Result<T>& result) {
  if (!result.ok()) return Reply::failure(result.error().outermost());
  return Reply::success(*result);
}

// Runs a body on the tracker of the managed AppState. The state is
// registered before the application is built, so a body always finds it.
template <typename Body>
Reply with_tracker(const CallContext& c, Body&& body) {
  const std::shared_ptr<tracking::Tracker> tracker = agent_tracker(c.app);
  if (!tracker) return Reply::failure("the agent's state is not registered");
  return body(*tracker);
}

Reply cmd_stop_body(const CallContext& c) {
  return with_tracker(c, [&](tracking::Tracker& t) { return Reply::success(cmd_stop(t, c.app)); });
}

Reply cmd_start_body(const CallContext& c) {
  return with_tracker(c, [&](tracking::Tracker& t) {
    return from_result(cmd_start(t, *c.services.credentials, c.app));
  });
}

Reply cmd_status_body(const CallContext& c) {
  return with_tracker(
      c, [](tracking::Tracker& t) { return Reply::success(tracking::status_json(t.status())); });
}

Reply cmd_set_token_body(const CallContext& c) {
  auto token = text_argument(c.args, "token", c.command);
  if (!token.ok()) return Reply::failure(token.error().outermost());
  return from_status(cmd_set_token(*c.services.credentials, *token));
}

Reply cmd_has_token_body(const CallContext& c) {
  return from_result(cmd_has_token(*c.services.credentials));
}

Reply cmd_clear_token_body(const CallContext& c) {
  return from_status(cmd_clear_token(*c.services.credentials));
}

Reply cmd_get_autostart_body(const CallContext& c) {
  return from_result(cmd_get_autostart(c.services.autostart));
}

Reply cmd_set_autostart_body(const CallContext& c) {
  auto enabled = bool_argument(c.args, "enabled", c.command);
  if (!enabled.ok()) return Reply::failure(enabled.error().outermost());
  return from_result(cmd_set_autostart(c.services.autostart, *enabled));
}

Reply cmd_import_connection_code_body(const CallContext& c) {
  auto code = text_argument(c.args, "code", c.command);
  if (!code.ok()) return Reply::failure(code.error().outermost());
  return from_status(cmd_import_connection_code(*c.services.credentials, *code));
}

struct Command {
  std::string_view name;
  Body body;
};

// The commands whose bodies the agent has; every other name is declined.
// Only an exact, case-sensitive match counts.
constexpr std::array kCommands = {
    Command{"cmd_stop", &cmd_stop_body},
    Command{"cmd_start", &cmd_start_body},
    Command{"cmd_status", &cmd_status_body},
    Command{"cmd_set_token", &cmd_set_token_body},
    Command{"cmd_has_token", &cmd_has_token_body},
    Command{"cmd_clear_token", &cmd_clear_token_body},
    Command{"cmd_get_autostart", &cmd_get_autostart_body},
    Command{"cmd_set_autostart", &cmd_set_autostart_body},
    Command{"cmd_import_connection_code", &cmd_import_connection_code_body},
};

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<std::string> text_argument(const Json& args, std::string_view key,
                                  std::string_view command) {
  FW_TRY(const Json* value, argument(args, key, command));
  if (!value->is_string()) return wrong_type(key, command, *value, "a string");
  return value->get<std::string>();
}

Result<bool> bool_argument(const Json& args, std::string_view key, std::string_view command) {
  FW_TRY(const Json* value, argument(args, key, command));
  if (!value->is_boolean()) return wrong_type(key, command, *value, "a boolean");
  return value->get<bool>();
}

shell::InvokeHandler make_invoke_handler(CommandServices services) {
  auto shared = std::make_shared<const CommandServices>(std::move(services));
  return [shared](shell::App& app, shell::CommandCall& call) {
    const Command* command = find_command(call.name);
    if (!command) return false;
    // The task owns the call; its responder answers once, and answers
    // "the command ended without an answer" by itself if the task dies.
    auto owned = std::make_shared<shell::CommandCall>(std::move(call));
    app.spawn([&app, shared, owned, body = command->body] {
      Reply reply = body(CallContext{app, owned->args, *shared, owned->name});
      if (reply.ok) {
        owned->responder.resolve(std::move(reply.value));
      } else {
        owned->responder.reject(std::move(reply.error));
      }
    });
    return true;
  };
}

}  // namespace fw
