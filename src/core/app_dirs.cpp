#include "core/app_dirs.hpp"

#include "platform/folders.hpp"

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

}  // namespace fw
