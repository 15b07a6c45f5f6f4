// The settings parser on any bytes. Settings it accepts are written by the
// agent's own serialiser and must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = fw::parse_settings(text);
  if (!settings.ok()) return 0;
  const auto written = fw::settings_to_text(*settings);
  if (!written.ok()) __builtin_trap();
  const auto again = fw::parse_settings(*written);
  if (!again.ok() || *again != *settings) __builtin_trap();
  return 0;
}
