#pragma once
// Standard Base64 (RFC 4648: "+" and "/", padded with "=").

#include <string>
#include <string_view>

namespace fw::base64 {

/// The Base64 text of the bytes; 4 characters for every 3 bytes begun.
std::string encode(std::string_view bytes);

}  // namespace fw::base64
