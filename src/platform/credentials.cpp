#include "platform/credentials.hpp"

#include "util/text.hpp"

namespace fw::platform {

Status check_entry_names(std::string_view service, std::string_view user) {
  for (std::string_view name : {service, user}) {
    if (name.empty() || !text::is_valid_utf8(name) || name.find('\0') != std::string_view::npos)
      return Error::msg("a credential entry needs a service and a user of UTF-8 text without NUL")
          .context("{}", OPENING_ENTRY_FAILED);
  }
  return ok_status();
}

}  // namespace fw::platform
