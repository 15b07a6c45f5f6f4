// The update manifest's reader and checks on any bytes. Whatever they offer
// must be what the download and the page rely on, and an answer must read
// back unchanged from its JSON form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/update_check.hpp"
#include "util/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)fw::server::parse_update_manifest(text);
  for (const bool loopback : {false, true}) {
    const auto check = fw::server::evaluate_manifest(text, "0.1.12", "0.3.0", loopback);
    if (check.status == "available") {
      if (!check.new_version || !fw::semver::parse(*check.new_version)) __builtin_trap();
      if (*check.new_version == "0.3.0") __builtin_trap();
      if (!check.download_url ||
          !fw::server::is_accepted_download_url(*check.download_url, loopback))
        __builtin_trap();
      if (!check.sha256 || !fw::server::is_sha256_hex(*check.sha256)) __builtin_trap();
      for (char c : *check.sha256)
        if (c >= 'A' && c <= 'F') __builtin_trap();
      if (check.size == uint64_t{0} || check.reason) __builtin_trap();
    } else if ((check.status == "error") != check.reason.has_value()) {
      __builtin_trap();
    }
    const auto json = fw::server::serialize_update_check(check);
    const auto plain = fw::json::parse_strict(json.dump());
    if (!plain.ok()) __builtin_trap();
    const auto again = fw::server::read_update_check(*fw::json::Object::of(*plain));
    if (!again.ok() || *again != check) __builtin_trap();
  }
  return 0;
}
