#pragma once
// The agent's per-user folders. Everything lives below the roaming application
// data folder, in "Fennowick/desktop-agent": "config" (settings.json), "data"
// (the spool, the instance lock, capture files, downloaded installers) and
// "logs" beside them (startup.log, frontend.log). The local application data
// folder is not used, but it must resolve like the roaming one, so that both
// are available or neither.
//
// What these folders hold is the user's alone: the agent creates its folders
// with mode 0700 and its files with 0600, and at start-up narrows those that
// an earlier version (or a wide umask) left readable by others.

#include <filesystem>
#include <optional>

#include "util/result.hpp"

namespace fw {

struct AppDirs {
  std::filesystem::path config_folder;  ///< <roaming>/Fennowick/desktop-agent/config
  std::filesystem::path data_folder;    ///< <roaming>/Fennowick/desktop-agent/data
};

/// The folders, or nothing when the roaming or the local application data
/// folder cannot be resolved. Creates nothing.
std::optional<AppDirs> app_dirs();

/// app_dirs(), or the error "failed to resolve OS-specific config dir".
Result<AppDirs> require_app_dirs();

/// The logs folder: the parent of the data folder, then "logs".
std::filesystem::path logs_folder(const AppDirs& dirs);

/// Clears the group and other permission bits of the agent's folders (the
/// one that holds them, config, data, data/screenshots, data/updates, logs) and of its files in
/// them: settings.json and settings.json.tmp; every file in the data folder whose name begins with
/// "agent.db" (the spool, its journals, its backups and theirs); startup.log and frontend.log.
/// Symbolic links are not followed, and entries of another user or of any other name are left
/// alone; what is missing is skipped. Never fails.
void restrict_agent_files(const AppDirs& dirs) noexcept;

}  // namespace fw
