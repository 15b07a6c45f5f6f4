// The strict JSON reader on any bytes. What it accepts must hold no NUL byte
// and must read back to the same value from its own serialisation; what it
// refuses it says in UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "util/json_strict.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = fw::json::parse_strict(text);
  if (!value.ok()) {
    // Error texts reach the pages and the logs.
    if (!fw::text::is_valid_utf8(value.error().display())) __builtin_trap();
    return 0;
  }
  if (std::memchr(data, 0, size) != nullptr) __builtin_trap();
  const auto again = fw::json::parse_strict(value->dump());
  if (!again.ok() || *again != *value) __builtin_trap();
  return 0;
}
