#pragma once
// Starting the agent with the user's session. The store (platform/
// autostart_store.hpp) is authoritative; the settings' `autostart` field is
// only its mirror, kept by mirror_autostart. Every decision lives here: the
// states, how the stored command line is matched against the running
// program, the read-back after a change and the mirroring.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart_store.hpp"
#include "util/result.hpp"

namespace fw {

enum class AutostartState : uint8_t { On, Off, DisabledInWindows, Unsupported };
enum class AutostartError : uint8_t { Unsupported, Registry, NotApplied };

/// "on", "off", "disabled_in_windows", "unsupported".
std::string_view autostart_state_text(AutostartState state);
/// "autostart.unsupported", "autostart.registry", "autostart.not_applied".
std::string_view autostart_error_key(AutostartError error);

using AutostartResult = Result<AutostartState, AutostartError>;

/// The name of the agent's entry in the store.
inline constexpr std::string_view AUTOSTART_NAME = "Fennowick";

/// The command line the agent stores: "\"<program>\" --minimised".
std::string autostart_command_line(std::string_view program_path);
/// The 12-byte approval value that means "enabled": 02 and eleven zeros.
std::vector<uint8_t> startup_approved_enabled();

/// True when the stored command line starts the program (see the matching
/// rules in autostart.cpp: quoted or bare program, white space, letter case
/// and "/" versus "\" ignored).
bool command_line_starts(std::string_view command_line, std::string_view program_path);

/// Where autostart lives and which program is running.
struct AutostartEnv {
  platform::AutostartStore* store = nullptr;
  std::function<Result<std::filesystem::path>()> program_path;
};
/// The desktop's store with the running program's path.
AutostartEnv default_autostart_env();

/// The state for a program path: both values read; Registry on any failure
/// other than not found, or when the command line is not a text value.
AutostartResult read_autostart_state(platform::AutostartStore& store,
                                     std::string_view program_path);
/// The state of the running program (Registry when its path is unknown).
AutostartResult autostart_state(const AutostartEnv& env);

/// Turns autostart on or off, reads the state back and mirrors it into the
/// settings. On failure the state is read once more and mirrored when that
/// works; the error is the failed step's. Logs "autostart.set {}" (info) or
/// "autostart.set failed: {}" (warn).
AutostartResult set_autostart(const AutostartEnv& env, bool enabled);

/// Keeps the settings' `autostart` equal to the state (true only for On).
/// Unsupported, or settings that cannot be read, change nothing; an equal
/// value is not written again; a failed save is logged at warn as
/// "autostart mirror not saved: {}". Never fails.
void mirror_autostart(AutostartState state);

/// The bodies of the pages' two commands: the state's text, or the error's
/// key as the error text. Getting neither writes nor mirrors.
Result<std::string> cmd_get_autostart(const AutostartEnv& env);
Result<std::string> cmd_set_autostart(const AutostartEnv& env, bool enabled);

}  // namespace fw
