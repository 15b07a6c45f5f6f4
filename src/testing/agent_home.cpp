#include "testing/agent_home.hpp"

#include <sstream>

namespace fw::testing {

AgentHome::AgentHome() {
  env_.set("HOME", (root() / "home").string());
  env_.set("XDG_CONFIG_HOME", roaming().string());
  env_.set("XDG_DATA_HOME", (root() / "local").string());
  env_.set("XDG_CACHE_HOME", (root() / "cache").string());
  // The agent's single-instance socket and tray icon live here: agents of
  // other tests must not find this one.
  std::filesystem::create_directories(runtime_folder());
  std::filesystem::permissions(runtime_folder(), std::filesystem::perms::owner_all);
  env_.set("XDG_RUNTIME_DIR", runtime_folder().string());
}

std::vector<std::string> AgentHome::startup_markers() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(startup_log()));
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

}  // namespace fw::testing
