// The RFC 3339 reader on any bytes. An instant it accepts must read back from
// both texts the agent writes for it, and a second of 60 must be the leap
// second at the end of a UTC day, read as the first second of the next one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "util/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto t = fw::time::parse_rfc3339(text);
  if (!t) return 0;
  FUZZ_CHECK(fw::time::parse_rfc3339(fw::time::rfc3339_utc_z(*t)) == t);
  FUZZ_CHECK(fw::time::parse_rfc3339(fw::time::rfc3339_utc_offset(*t)) == t);
  // An accepted text has its seconds at a fixed place: "YYYY-MM-DDTHH:MM:SS".
  if (text.substr(17, 2) == "60") {
    const int64_t secs = fw::time::unix_seconds(*t);
    FUZZ_CHECK(secs % 86400 == 0);
  }
  return 0;
}
