// The RFC 3339 reader on any bytes. An instant it accepts must read back from
// both texts the agent writes for it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto t = fw::time::parse_rfc3339(text);
  if (!t) return 0;
  if (fw::time::parse_rfc3339(fw::time::rfc3339_utc_z(*t)) != t) __builtin_trap();
  if (fw::time::parse_rfc3339(fw::time::rfc3339_utc_offset(*t)) != t) __builtin_trap();
  return 0;
}
