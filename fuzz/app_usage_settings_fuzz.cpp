// The reader of the workspace's app-usage switches on any bytes. Switches it
// accepts are exactly the booleans the JSON holds under "settings" (absent
// or null: the default), and their own JSON form reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.hpp"
#include "server/app_usage_upload.hpp"
#include "util/json_strict.hpp"

namespace {

// The switch under key: its boolean, or `fallback` when absent or null.
bool switch_in(const nlohmann::json& settings, const char* key, bool fallback) {
  auto it = settings.find(key);
  if (it == settings.end() || it->is_null()) return fallback;
  FUZZ_CHECK(it->is_boolean());
  return it->get<bool>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto switches = fw::server::parse_app_usage_settings(body);
  if (!switches.ok()) {
    FUZZ_CHECK(!switches.error().display().empty());
    return 0;
  }
  FUZZ_CHECK(std::memchr(data, 0, size) == nullptr);

  const auto doc = fw::json::parse_strict(body);
  FUZZ_CHECK(doc.ok() && doc->is_object() && doc->contains("settings"));
  const nlohmann::json& settings = doc->at("settings");
  FUZZ_CHECK(settings.is_object());
  FUZZ_CHECK(switches->enabled == switch_in(settings, "enabled", true));
  FUZZ_CHECK(switches->collect_domains == switch_in(settings, "collectDomains", false));
  FUZZ_CHECK(switches->collect_window_titles == switch_in(settings, "collectWindowTitles", false));
  FUZZ_CHECK(switches->collect_input_activity ==
             switch_in(settings, "collectInputActivity", false));

  const nlohmann::json written = {{"settings",
                                   {{"enabled", switches->enabled},
                                    {"collectDomains", switches->collect_domains},
                                    {"collectWindowTitles", switches->collect_window_titles},
                                    {"collectInputActivity", switches->collect_input_activity}}}};
  const auto again = fw::server::parse_app_usage_settings(written.dump());
  FUZZ_CHECK(again.ok() && *again == *switches);
  return 0;
}
