#include "core/app_dirs.hpp"

#include "platform/folders.hpp"
#include "util/private_files.hpp"

namespace fw {

std::optional<AppDirs> app_dirs() {
  const auto local = platform::local_app_data_folder();
  const auto roaming = platform::roaming_app_data_folder();
  if (!local || !roaming) return std::nullopt;
  const auto base = *roaming / "Fennowick" / "desktop-agent";
  return AppDirs{base / "config", base / "data"};
}

Result<AppDirs> require_app_dirs() {
  if (auto dirs = app_dirs()) return *dirs;
  return Error::msg("failed to resolve OS-specific config dir");
}

std::filesystem::path logs_folder(const AppDirs& dirs) {
  return dirs.data_folder.parent_path() / "logs";
}

void restrict_agent_files(const AppDirs& dirs) noexcept {
  namespace fs = std::filesystem;
  try {
    const fs::path logs = logs_folder(dirs);
    for (const fs::path& folder :
         {dirs.data_folder.parent_path(), dirs.config_folder, dirs.data_folder,
          dirs.data_folder / "screenshots", dirs.data_folder / "updates", logs}) {
      (void)restrict_to_owner(folder, EntryKind::Folder);
    }
    for (const fs::path& file :
         {dirs.config_folder / "settings.json", dirs.config_folder / "settings.json.tmp",
          logs / "startup.log", logs / "frontend.log"}) {
      (void)restrict_to_owner(file, EntryKind::RegularFile);
    }
    std::error_code ec;
    for (fs::directory_iterator it(dirs.data_folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with("agent.db"))
        (void)restrict_to_owner(it->path(), EntryKind::RegularFile);
    }
  } catch (...) {
    // Out of memory while building a path: the modes stay as they were.
  }
}

}  // namespace fw
