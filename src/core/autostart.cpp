#include "core/autostart.hpp"

#include "core/settings.hpp"
#include "platform/current_exe.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace fw {
namespace {

using platform::AutostartKey;
using platform::decode_stored_text;
using platform::encode_stored_text;
using platform::KeyAccess;
using platform::RawValue;
using platform::StoreError;
namespace value_type = platform::value_type;

// Types at or beyond this number are not value types at all.
constexpr uint32_t FIRST_BAD_TYPE = 12;

// Spaces, slashes and letter case do not tell two paths apart here.
std::string normalise(std::string_view s) {
  std::string out = text::to_lower(text::trim(s));
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// True when s begins with a White_Space code point.
bool starts_with_white_space(std::string_view s) {
  size_t pos = 0;
  if (s.empty()) return false;
  auto c = text::decode_one(s, pos);
  return c && text::is_white_space(*c);
}

// The first run of characters that are not white space.
std::string_view first_word(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    auto c = text::decode_one(s, pos);
    if (c && text::is_white_space(*c)) return s.substr(0, at);
  }
  return s;
}

enum class Read { Value, Absent };

// The value of a key, or Absent when the key or the value is not found.
Result<std::pair<Read, RawValue>, AutostartError> read_value(platform::AutostartStore& store,
                                                             AutostartKey key) {
  auto opened = store.open_key(key, KeyAccess::Query);
  if (!opened.ok()) {
    if (opened.error().not_found) return std::pair{Read::Absent, RawValue{}};
    log::root().debug("autostart: opening a key failed: {}", opened.error().detail);
    return AutostartError::Registry;
  }
  auto value = (*opened)->query_value();
  if (!value.ok()) {
    if (value.error().not_found) return std::pair{Read::Absent, RawValue{}};
    log::root().debug("autostart: reading a value failed: {}", value.error().detail);
    return AutostartError::Registry;
  }
  if (value->type >= FIRST_BAD_TYPE) return AutostartError::Registry;
  return std::pair{Read::Value, std::move(value).value()};
}

// Not found counts as done.
bool deleted_or_absent(const platform::StoreResult<void>& r) {
  return r.ok() || r.error().not_found;
}

Status to_status(AutostartError e) { return Error::msg(std::string(autostart_error_key(e))); }

// The change itself (steps that may fail with Registry), without read-back.
Result<bool, AutostartError> apply_change(platform::AutostartStore& store,
                                          const std::string& program, bool enabled) {
  if (enabled) {
    auto run = store.create_key(AutostartKey::Run, KeyAccess::QueryAndSet);
    if (!run.ok()) return AutostartError::Registry;
    if (!(*run)
             ->set_value(value_type::TEXT, encode_stored_text(autostart_command_line(program)))
             .ok()) {
      return AutostartError::Registry;
    }
    auto approval = store.open_key(AutostartKey::StartupApproved, KeyAccess::QueryAndSet);
    if (!approval.ok()) {
      if (approval.error().not_found) return true;
      return AutostartError::Registry;
    }
    auto flag = (*approval)->query_value();
    if (!flag.ok()) {
      if (flag.error().not_found) return true;
      return AutostartError::Registry;
    }
    // Only a disabling flag is replaced; an enabling or empty one stays.
    if (!flag->data.empty() && (flag->data[0] & 1) != 0) {
      if (!(*approval)->set_value(value_type::BINARY, startup_approved_enabled()).ok()) {
        return AutostartError::Registry;
      }
    }
    return true;
  }
  auto run = store.open_key(AutostartKey::Run, KeyAccess::Set);
  if (run.ok()) {
    if (!deleted_or_absent((*run)->delete_value())) return AutostartError::Registry;
  } else if (!run.error().not_found) {
    return AutostartError::Registry;
  }
  auto approval = store.open_key(AutostartKey::StartupApproved, KeyAccess::Set);
  if (!approval.ok()) {
    if (approval.error().not_found) return true;
    return AutostartError::Registry;
  }
  if (!deleted_or_absent((*approval)->delete_value())) return AutostartError::Registry;
  return true;
}

}  // namespace

std::string_view autostart_state_text(AutostartState state) {
  switch (state) {
    case AutostartState::On:
      return "on";
    case AutostartState::Off:
      return "off";
    case AutostartState::DisabledInWindows:
      return "disabled_in_windows";
    case AutostartState::Unsupported:
      return "unsupported";
  }
  return "unsupported";
}

std::string_view autostart_error_key(AutostartError error) {
  switch (error) {
    case AutostartError::Unsupported:
      return "autostart.unsupported";
    case AutostartError::Registry:
      return "autostart.registry";
    case AutostartError::NotApplied:
      return "autostart.not_applied";
  }
  return "autostart.registry";
}

std::string autostart_command_line(std::string_view program_path) {
  return fmt::format("\"{}\" {}", program_path, "--minimised");
}

std::vector<uint8_t> startup_approved_enabled() {
  std::vector<uint8_t> v(12, 0);
  v[0] = 0x02;
  return v;
}

bool command_line_starts(std::string_view command_line, std::string_view program_path) {
  std::string program = normalise(program_path);
  if (program.empty()) return false;
  std::string_view value = text::trim_start(command_line);
  bool quoted = !value.empty() && value.front() == '"';
  std::string_view candidate;
  if (quoted) {
    std::string_view rest = value.substr(1);
    candidate = rest.substr(0, rest.find('"'));
  } else {
    candidate = first_word(value);
  }
  if (normalise(candidate) == program) return true;
  if (quoted) return false;
  // A bare program path that holds spaces, followed by arguments or not.
  std::string whole = normalise(value);
  if (whole == program) return true;
  return whole.size() > program.size() && whole.compare(0, program.size(), program) == 0 &&
         starts_with_white_space(std::string_view(whole).substr(program.size()));
}

AutostartEnv default_autostart_env() {
  static const std::unique_ptr<platform::AutostartStore> store =
      platform::open_autostart_store(std::string(AUTOSTART_NAME));
  return {store.get(), [] { return platform::current_exe_path(); }};
}

AutostartResult read_autostart_state(platform::AutostartStore& store,
                                     std::string_view program_path) {
  auto run = read_value(store, AutostartKey::Run);
  if (!run.ok()) return run.error();
  std::optional<std::string> command;
  if (run->first == Read::Value) {
    uint32_t type = run->second.type;
    if (type != value_type::TEXT && type != value_type::EXPAND_TEXT &&
        type != value_type::MULTI_TEXT) {
      return AutostartError::Registry;
    }
    command = decode_stored_text(run->second.data, type);
  }
  // The approval flag is read, and its errors count, even without a command.
  auto approval = read_value(store, AutostartKey::StartupApproved);
  if (!approval.ok()) return approval.error();
  bool disabled = approval->first == Read::Value && !approval->second.data.empty() &&
                  (approval->second.data[0] & 1) != 0;
  if (!command || !command_line_starts(*command, program_path)) return AutostartState::Off;
  return disabled ? AutostartState::DisabledInWindows : AutostartState::On;
}

AutostartResult autostart_state(const AutostartEnv& env) {
  auto program = env.program_path();
  if (!program.ok()) return AutostartError::Registry;
  return read_autostart_state(*env.store, program->string());
}

AutostartResult set_autostart(const AutostartEnv& env, bool enabled) {
  auto fail = [&](AutostartError error) -> AutostartResult {
    auto now = autostart_state(env);
    if (now.ok()) mirror_autostart(*now);
    log::root().warn("autostart.set failed: {}", autostart_error_key(error));
    return error;
  };
  auto program = env.program_path();
  if (!program.ok()) return fail(AutostartError::Registry);
  std::string path = program->string();
  auto changed = apply_change(*env.store, path, enabled);
  if (!changed.ok()) return fail(changed.error());
  auto state = read_autostart_state(*env.store, path);
  if (!state.ok()) return fail(state.error());
  // Disabling is done when the entry no longer starts us, whatever the flag.
  if ((*state == AutostartState::On) != enabled) return fail(AutostartError::NotApplied);
  mirror_autostart(*state);
  log::root().info("autostart.set {}", autostart_state_text(*state));
  return *state;
}

void mirror_autostart(AutostartState state) {
  if (state == AutostartState::Unsupported) return;
  auto settings = load_settings();
  if (!settings.ok()) return;
  bool wanted = state == AutostartState::On;
  if (settings->autostart == wanted) return;
  auto saved = modify_settings([wanted](AgentSettings& s) -> Status {
    s.autostart = wanted;
    return {};
  });
  if (!saved.ok()) log::root().warn("autostart mirror not saved: {}", saved.error().outermost());
}

Result<std::string> cmd_get_autostart(const AutostartEnv& env) {
  auto state = autostart_state(env);
  if (!state.ok()) return to_status(state.error()).error();
  return std::string(autostart_state_text(*state));
}

Result<std::string> cmd_set_autostart(const AutostartEnv& env, bool enabled) {
  auto state = set_autostart(env, enabled);
  if (!state.ok()) return to_status(state.error()).error();
  return std::string(autostart_state_text(*state));
}

}  // namespace fw
