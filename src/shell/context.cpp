#include "shell/context.hpp"

#include <algorithm>

namespace fw::shell {

bool Permissions::allows(std::string_view window, std::string_view command) const {
  return std::any_of(caps_.begin(), caps_.end(), [&](const Capability& c) {
    return std::find(c.windows.begin(), c.windows.end(), window) != c.windows.end() &&
           std::find(c.commands.begin(), c.commands.end(), command) != c.commands.end();
  });
}

}  // namespace fw::shell
