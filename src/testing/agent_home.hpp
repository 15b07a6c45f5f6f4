#pragma once
// A temporary home folder for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR point into a fresh temporary folder while
// it lives, so the agent's per-user folders (and everything it writes there,
// its single-instance socket included) stay inside it.

#include <filesystem>
#include <string>
#include <vector>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace fw::testing {

class AgentHome {
 public:
  AgentHome();

  const std::filesystem::path& root() const { return dir_.path(); }
  /// <root>/config: XDG_CONFIG_HOME, the roaming application data folder.
  std::filesystem::path roaming() const { return root() / "config"; }
  std::filesystem::path app_folder() const { return roaming() / "Fennowick" / "desktop-agent"; }
  std::filesystem::path config_folder() const { return app_folder() / "config"; }
  std::filesystem::path data_folder() const { return app_folder() / "data"; }
  std::filesystem::path logs_folder() const { return app_folder() / "logs"; }
  std::filesystem::path settings_file() const { return config_folder() / "settings.json"; }
  std::filesystem::path startup_log() const { return logs_folder() / "startup.log"; }
  /// <root>/run (mode 0700): XDG_RUNTIME_DIR.
  std::filesystem::path runtime_folder() const { return root() / "run"; }

  /// The lines of startup.log without their time stamps ("db.ready", ...).
  std::vector<std::string> startup_markers() const;

  ScopedEnv& env() { return env_; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace fw::testing
