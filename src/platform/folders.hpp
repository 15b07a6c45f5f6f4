#pragma once
// The per-user base folders that the agent's own folders live under. On Linux
// they follow the XDG base-directory rules: the roaming application data
// folder is $XDG_CONFIG_HOME, the local one $XDG_DATA_HOME, each only when it
// is an absolute path, else ~/.config and ~/.local/share below $HOME (which
// must be absolute too). Nothing is created.

#include <filesystem>
#include <optional>

namespace fw::platform {

/// The folder for per-user settings that follow the user: $XDG_CONFIG_HOME,
/// else $HOME/.config; nothing when neither resolves.
std::optional<std::filesystem::path> roaming_app_data_folder();

/// The folder for per-user data that stays on this machine: $XDG_DATA_HOME,
/// else $HOME/.local/share; nothing when neither resolves.
std::optional<std::filesystem::path> local_app_data_folder();

}  // namespace fw::platform
