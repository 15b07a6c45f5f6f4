#include "core/commands.hpp"

#include <array>

#include "core/app_state.hpp"
#include "core/pairing.hpp"
#include "core/service_commands.hpp"
#include "core/settings_commands.hpp"
#include "core/token_store.hpp"
#include "core/tracking_control.hpp"
#include "core/update_commands.hpp"
#include "tracking/tracker_state.hpp"
#include "util/json_strict.hpp"

namespace fw {
namespace {

using Json = nlohmann::json;

// What a body gets: the application, the call's arguments and the services.
struct CallContext {
  shell::App& app;
  const Json& args;
  const CommandServices& services;
  std::string_view command;
};

// The argument's value, or nullptr when the key is absent.
const Json* find_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Error missing_argument(std::string_view key, std::string_view command) {
  return Error::msg(invalid_args_text(
      key, command, fmt::format("command {} missing required key {}", command, key)));
}

Error wrong_type(std::string_view key, std::string_view command, const Json& value,
                 std::string_view expected) {
  return Error::msg(invalid_args_text(
      key, command,
      fmt::format("invalid type: {}, expected {}", unexpected_value_text(value), expected)));
}

// A float as the argument errors write it: the shortest text that reads
// back as the same number, with ".0" on whole numbers.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

// A body's answer: its JSON, or the error whose outermost phrase the page
// receives.
using Answer = Result<nlohmann::ordered_json>;

Answer from_status(Status status) {
  if (!status.ok()) return std::move(status).error();
  return nlohmann::ordered_json(nullptr);
}

template <typename T>
Answer from_result(Result<T> result) {
  if (!result.ok()) return std::move(result).error();
  return nlohmann::ordered_json(std::move(result).value());
}

// Runs a body on the managed AppState, or on its tracker. The state is
// registered before the application is built, so a body always finds it.
template <typename Body>
Answer with_state(const CallContext& c, Body&& body) {
  const std::shared_ptr<AppState> state = c.app.state().get<AppState>();
  if (!state) return Error::msg("the agent's state is not registered");
  return body(*state);
}

template <typename Body>
Answer with_tracker(const CallContext& c, Body&& body) {
  return with_state(c, [&](AppState& state) { return body(*state.tracker); });
}

// Each body reads its arguments in the order of the command's table row; the
// first one that fails to read is the answer, and the work never starts.

Answer cmd_stop_body(const CallContext& c) {
  return with_tracker(c, [&](tracking::Tracker& t) -> Answer {
    stop_tracking(t, c.app);
    return nlohmann::ordered_json(nullptr);
  });
}

Answer cmd_start_body(const CallContext& c) {
  return with_tracker(c, [&](tracking::Tracker& t) {
    return from_status(start_tracking(t, *c.services.credentials, c.app));
  });
}

Answer cmd_status_body(const CallContext& c) {
  return with_tracker(
      c, [](tracking::Tracker& t) -> Answer { return tracking::status_json(t.status()); });
}

Answer cmd_app_info_body(const CallContext&) { return app_info_json(app_info()); }

Answer cmd_set_token_body(const CallContext& c) {
  FW_TRY(std::string token, text_argument(c.args, "token", c.command));
  const std::shared_ptr<tracking::Tracker> running = agent_tracker(c.app);
  return from_status(cmd_set_token(*c.services.credentials, token, running.get()));
}

Answer cmd_has_token_body(const CallContext& c) {
  return from_result(cmd_has_token(*c.services.credentials));
}

Answer cmd_list_tasks_body(const CallContext& c) {
  FW_TRY(std::string project, text_argument(c.args, "projectId", c.command));
  return cmd_list_tasks(*c.services.credentials, project);
}

Answer cmd_create_task_body(const CallContext& c) {
  FW_TRY(std::string project, text_argument(c.args, "projectId", c.command));
  FW_TRY(std::string name, text_argument(c.args, "name", c.command));
  FW_TRY(auto description, optional_text_argument(c.args, "description", c.command));
  FW_TRY(std::string status, text_argument(c.args, "status", c.command));
  return cmd_create_task(*c.services.credentials, project, name, description, status);
}

Answer cmd_clear_token_body(const CallContext& c) {
  return from_status(cmd_clear_token(*c.services.credentials));
}

Answer cmd_skip_update_body(const CallContext& c) {
  FW_TRY(std::string version, text_argument(c.args, "version", c.command));
  return from_status(cmd_skip_update(c.app, version));
}

Answer cmd_get_settings_body(const CallContext&) { return cmd_get_settings(); }

Answer cmd_account_info_body(const CallContext& c) {
  return cmd_account_info(*c.services.credentials);
}

Answer cmd_log_frontend_body(const CallContext& c) {
  FW_TRY(std::string level, text_argument(c.args, "level", c.command));
  FW_TRY(std::string message, text_argument(c.args, "message", c.command));
  cmd_log_frontend(level, message);
  return nlohmann::ordered_json(nullptr);
}

Answer cmd_set_language_body(const CallContext& c) {
  FW_TRY(std::string language, text_argument(c.args, "language", c.command));
  return from_status(cmd_set_language(c.app, language));
}

Answer cmd_check_update_body(const CallContext& c) {
  return cmd_check_update(c.services.update_check_timeout);
}

Answer cmd_save_settings_body(const CallContext& c) {
  FW_TRY(AgentSettings settings, settings_argument(c.args, "settings", c.command));
  return from_status(cmd_save_settings(settings));
}

Answer cmd_list_projects_body(const CallContext& c) {
  return cmd_list_projects(*c.services.credentials);
}

Answer cmd_get_autostart_body(const CallContext& c) {
  return from_result(cmd_get_autostart(c.services.autostart));
}

Answer cmd_set_autostart_body(const CallContext& c) {
  FW_TRY(bool enabled, bool_argument(c.args, "enabled", c.command));
  return from_result(cmd_set_autostart(c.services.autostart, enabled));
}

Answer cmd_set_assignment_body(const CallContext& c) {
  FW_TRY(auto project, optional_text_argument(c.args, "projectId", c.command));
  FW_TRY(auto task, optional_text_argument(c.args, "taskId", c.command));
  FW_TRY(auto description, optional_text_argument(c.args, "description", c.command));
  FW_TRY(auto billable, optional_bool_argument(c.args, "billable", c.command));
  return from_status(cmd_set_assignment(project, task, description, billable));
}

Answer cmd_pending_update_body(const CallContext& c) {
  return with_state(c, [](AppState& state) -> Answer { return cmd_pending_update(state); });
}

Answer cmd_dismiss_update_body(const CallContext& c) {
  return from_status(cmd_dismiss_update(c.app));
}

Answer cmd_install_update_body(const CallContext& c) {
  FW_TRY(std::string path, text_argument(c.args, "path", c.command));
  return with_state(c, [&](AppState& state) {
    return from_status(cmd_install_update(state, c.app, path, *c.services.clock));
  });
}

Answer cmd_workspace_label_body(const CallContext& c) {
  return cmd_workspace_label(*c.services.credentials);
}

Answer cmd_download_update_body(const CallContext& c) {
  FW_TRY(std::string url, text_argument(c.args, "url", c.command));
  FW_TRY(std::string sha256, text_argument(c.args, "sha256", c.command));
  FW_TRY(auto size, optional_unsigned_argument(c.args, "size", c.command));
  return with_state(c, [&](AppState& state) {
    return from_result(cmd_download_update(state, url, sha256, size, c.services.download_timeout));
  });
}

Answer cmd_show_update_window_body(const CallContext& c) {
  FW_TRY(server::UpdateCheck check, update_check_argument(c.args, "check", c.command));
  return with_state(
      c, [&](AppState& state) { return from_result(cmd_show_update_window(state, c.app, check)); });
}

Answer cmd_today_tracked_seconds_body(const CallContext& c) {
  return from_result(cmd_today_tracked_seconds(*c.services.credentials, *c.services.clock));
}

Answer cmd_import_connection_code_body(const CallContext& c) {
  FW_TRY(std::string code, text_argument(c.args, "code", c.command));
  const std::shared_ptr<tracking::Tracker> running = agent_tracker(c.app);
  return from_status(cmd_import_connection_code(*c.services.credentials, code, running.get()));
}

using Body = Answer (*)(const CallContext&);

struct Command {
  std::string_view name;
  Body body;
};

// The page commands, in the order the handler tests them (shortest name
// first). Only an exact, case-sensitive match counts, so the order changes no
// answer; 28 comparisons that stop at the first differing length or byte are
// nothing next to the task a match starts.
constexpr std::array COMMANDS = {
    Command{"cmd_stop", &cmd_stop_body},
    Command{"cmd_start", &cmd_start_body},
    Command{"cmd_status", &cmd_status_body},
    Command{"cmd_app_info", &cmd_app_info_body},
    Command{"cmd_set_token", &cmd_set_token_body},
    Command{"cmd_has_token", &cmd_has_token_body},
    Command{"cmd_list_tasks", &cmd_list_tasks_body},
    Command{"cmd_clear_token", &cmd_clear_token_body},
    Command{"cmd_create_task", &cmd_create_task_body},
    Command{"cmd_skip_update", &cmd_skip_update_body},
    Command{"cmd_get_settings", &cmd_get_settings_body},
    Command{"cmd_account_info", &cmd_account_info_body},
    Command{"cmd_log_frontend", &cmd_log_frontend_body},
    Command{"cmd_set_language", &cmd_set_language_body},
    Command{"cmd_check_update", &cmd_check_update_body},
    Command{"cmd_save_settings", &cmd_save_settings_body},
    Command{"cmd_list_projects", &cmd_list_projects_body},
    Command{"cmd_get_autostart", &cmd_get_autostart_body},
    Command{"cmd_set_autostart", &cmd_set_autostart_body},
    Command{"cmd_set_assignment", &cmd_set_assignment_body},
    Command{"cmd_pending_update", &cmd_pending_update_body},
    Command{"cmd_dismiss_update", &cmd_dismiss_update_body},
    Command{"cmd_install_update", &cmd_install_update_body},
    Command{"cmd_workspace_label", &cmd_workspace_label_body},
    Command{"cmd_download_update", &cmd_download_update_body},
    Command{"cmd_show_update_window", &cmd_show_update_window_body},
    Command{"cmd_today_tracked_seconds", &cmd_today_tracked_seconds_body},
    Command{"cmd_import_connection_code", &cmd_import_connection_code_body},
};

const Command* find_command(std::string_view name) {
  for (const Command& c : COMMANDS) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string unexpected_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      // Named, never quoted: a page's text may be a token or a connection
      // code sent to the wrong place, and the page shows and logs this error.
      return "string";
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
  }
  return "null";
}

Result<std::string> text_argument(const Json& args, std::string_view key,
                                  std::string_view command) {
  const Json* value = find_argument(args, key);
  if (!value) return missing_argument(key, command);
  if (!value->is_string()) return wrong_type(key, command, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_text_argument(const Json& args, std::string_view key,
                                                          std::string_view command) {
  const Json* value = find_argument(args, key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return wrong_type(key, command, *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> bool_argument(const Json& args, std::string_view key, std::string_view command) {
  const Json* value = find_argument(args, key);
  if (!value) return missing_argument(key, command);
  if (!value->is_boolean()) return wrong_type(key, command, *value, "a boolean");
  return value->get<bool>();
}

Result<std::optional<bool>> optional_bool_argument(const Json& args, std::string_view key,
                                                   std::string_view command) {
  const Json* value = find_argument(args, key);
  if (!value || value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean()) return wrong_type(key, command, *value, "a boolean");
  return std::optional<bool>(value->get<bool>());
}

Result<std::optional<uint64_t>> optional_unsigned_argument(const Json& args, std::string_view key,
                                                           std::string_view command) {
  const Json* value = find_argument(args, key);
  if (!value || value->is_null()) return std::optional<uint64_t>{};
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return Error::msg(invalid_args_text(
        key, command,
        fmt::format("invalid value: {}, expected u64", unexpected_value_text(*value))));
  }
  if (!value->is_number_unsigned()) return wrong_type(key, command, *value, "u64");
  return std::optional<uint64_t>(value->get<uint64_t>());
}

Result<server::UpdateCheck> update_check_argument(const Json& args, std::string_view key,
                                                  std::string_view command) {
  const Json* value = find_argument(args, key);
  if (!value) return missing_argument(key, command);
  if (!value->is_object()) return wrong_type(key, command, *value, "struct UpdateCheck");
  auto check = server::read_update_check(*json::Object::of(*value));
  if (!check.ok()) return Error::msg(invalid_args_text(key, command, check.error().display()));
  return std::move(check).value();
}

Result<AgentSettings> settings_argument(const Json& args, std::string_view key,
                                        std::string_view command) {
  const Json* value = find_argument(args, key);
  if (!value) return missing_argument(key, command);
  if (!value->is_object() && !value->is_array()) {
    return wrong_type(key, command, *value, "struct AgentSettings");
  }
  auto settings = settings_from_json(*value);
  if (!settings.ok()) {
    return Error::msg(invalid_args_text(key, command, settings.error().display()));
  }
  return std::move(settings).value();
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
      Answer answer = body(CallContext{app, owned->args, *shared, owned->name});
      if (answer.ok()) {
        owned->responder.resolve(std::move(answer).value());
      } else {
        owned->responder.reject(answer.error().outermost());
      }
    });
    return true;
  };
}

}  // namespace fw
