// The connection-code check on any bytes. A code it accepts holds no NUL byte;
// a refusal for bad JSON names a line and a column within the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/pairing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  const auto checked = fw::parse_connection_code(code);
  if (checked.ok()) {
    if (std::memchr(data, 0, size) != nullptr) __builtin_trap();
    return 0;
  }
  const std::string message = checked.error().display();
  size_t line = 0, column = 0;
  if (std::sscanf(message.c_str(), "That is not valid JSON (line %zu, column %zu)", &line,
                  &column) == 2) {
    if (line == 0 || column == 0 || line > size + 1 || column > size + 1) __builtin_trap();
  }
  return 0;
}
