// The screenshot policy's reader on any bytes. A policy it accepts holds
// exactly what the JSON says, field by field; its JSON form reads back equal;
// the loop's settings made from it never go below the shortest interval; and
// an application named exactly as an excluded entry is left out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.hpp"
#include "server/screenshot_config.hpp"
#include "tracking/screenshot_loop.hpp"
#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace {

using fw::server::AgentScreenshotConfig;

nlohmann::json to_json(const AgentScreenshotConfig& c) {
  return {{"enabled", c.enabled},
          {"intervalSeconds", c.interval_seconds},
          {"jpegQuality", c.jpeg_quality},
          {"captureAllMonitors", c.capture_all_monitors},
          {"onlyWhileTimerRunning", c.only_while_timer_running},
          {"blur", c.blur},
          {"excludedApps", c.excluded_apps},
          {"notificationEnabled", c.notification_enabled}};
}

// The boolean under key, or `fallback` when the key is absent.
bool flag(const nlohmann::json& doc, const char* key, bool fallback) {
  auto it = doc.find(key);
  if (it == doc.end()) return fallback;
  FUZZ_CHECK(it->is_boolean());
  return it->get<bool>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto config = fw::server::parse_screenshot_config(body);
  if (!config.ok()) {
    FUZZ_CHECK(!config.error().display().empty());
    return 0;
  }
  FUZZ_CHECK(std::memchr(data, 0, size) == nullptr);

  // What the JSON library itself reads from the same text.
  const auto doc = fw::json::parse_strict(body);
  FUZZ_CHECK(doc.ok() && doc->is_object());
  FUZZ_CHECK(config->enabled == flag(*doc, "enabled", !config->enabled));
  FUZZ_CHECK(config->capture_all_monitors ==
             flag(*doc, "captureAllMonitors", !config->capture_all_monitors));
  FUZZ_CHECK(config->only_while_timer_running ==
             flag(*doc, "onlyWhileTimerRunning", !config->only_while_timer_running));
  FUZZ_CHECK(config->blur == flag(*doc, "blur", false));
  FUZZ_CHECK(config->notification_enabled == flag(*doc, "notificationEnabled", true));
  const auto& interval = doc->at("intervalSeconds");
  FUZZ_CHECK(interval.is_number_unsigned() && interval.get<uint64_t>() == config->interval_seconds);
  const auto& quality = doc->at("jpegQuality");
  FUZZ_CHECK(quality.is_number_unsigned() && quality.get<uint64_t>() == config->jpeg_quality);
  const auto apps = doc->find("excludedApps");
  if (apps == doc->end()) {
    FUZZ_CHECK(config->excluded_apps.empty());
  } else {
    FUZZ_CHECK(apps->is_array() && apps->size() == config->excluded_apps.size());
    for (size_t i = 0; i < apps->size(); ++i) {
      FUZZ_CHECK((*apps)[i].is_string() &&
                 (*apps)[i].get<std::string>() == config->excluded_apps[i]);
      FUZZ_CHECK(fw::text::is_valid_utf8(config->excluded_apps[i]));
    }
  }

  const auto again = fw::server::parse_screenshot_config(to_json(*config).dump());
  FUZZ_CHECK(again.ok() && *again == *config);

  const fw::tracking::ScreenshotSettings settings = fw::tracking::screenshot_settings_from(*config);
  FUZZ_CHECK(settings.interval_seconds >= fw::tracking::MIN_SCREENSHOT_INTERVAL_SECONDS);
  FUZZ_CHECK(settings.interval_seconds == config->interval_seconds ||
             config->interval_seconds < fw::tracking::MIN_SCREENSHOT_INTERVAL_SECONDS);
  for (const std::string& app : config->excluded_apps) {
    if (fw::text::trim(app).empty()) continue;
    fw::tracking::ForegroundSample sample;
    sample.app_name = app;
    FUZZ_CHECK(fw::tracking::excluded_by(sample, config->excluded_apps));
  }
  return 0;
}
