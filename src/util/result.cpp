#include "util/result.hpp"

#include <cstring>

namespace fw {

Error Error::from_errno(int err) {
  return msg(std::error_code(err, std::generic_category()).message());
}

std::string Error::display() const {
  std::string out;
  for (const auto& phrase : chain_) {
    if (!out.empty()) out += ": ";
    out += phrase;
  }
  return out;
}

}  // namespace fw
