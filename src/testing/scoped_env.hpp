#pragma once
// Changes environment variables for one scope and puts back what was there
// before (set or unset) when the scope ends. Tests use it to point the agent's
// per-user folders (XDG_CONFIG_HOME, XDG_DATA_HOME, HOME) at a temporary
// folder, so that no test ever touches the real home folder.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  /// Sets one variable until the scope ends.
  ScopedEnv(const std::string& name, const std::string& value) { set(name, value); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  /// Sets a variable until the scope ends.
  ScopedEnv& set(const std::string& name, const std::string& value);
  /// Removes a variable until the scope ends.
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace fw::testing
