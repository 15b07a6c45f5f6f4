#pragma once
// The agent's per-user folders. Everything lives below the roaming application
// data folder, in "Fennowick/desktop-agent": "config" (settings.json), "data"
// (the spool, the instance lock, capture files, downloaded installers) and
// "logs" beside them (startup.log, frontend.log). The local application data
// folder is not used, but it must resolve like the roaming one, so that both
// are available or neither.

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

}  // namespace fw
