#include "shell/context.hpp"

#include <algorithm>
#include <string>

namespace fw::shell {

bool Permissions::allows(std::string_view window, std::string_view command) const {
  return std::any_of(caps_.begin(), caps_.end(), [&](const Capability& c) {
    return std::find(c.windows.begin(), c.windows.end(), window) != c.windows.end() &&
           std::find(c.commands.begin(), c.commands.end(), command) != c.commands.end();
  });
}

std::vector<Header> page_headers(const AppContext& context, std::string_view origin) {
  return {{"Content-Security-Policy", context.content_security_policy},
          {"Access-Control-Allow-Origin", std::string(origin)},
          {"X-Content-Type-Options", "nosniff"}};
}

}  // namespace fw::shell
