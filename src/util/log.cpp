#include "util/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "util/text.hpp"

namespace fw::log {
namespace {

constexpr std::array<std::string_view, 5> NAMES = {
    "fennowick_desktop_agent_lib",
    "fennowick_desktop_agent_lib::tracker",
    "fennowick_desktop_agent_lib::sync",
    "fennowick_desktop_agent_lib::screenshot",
    "fennowick_desktop_agent_lib::activity_capture",
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> console =
      std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  std::array<std::shared_ptr<spdlog::logger>, NAMES.size()> loggers;

  Registry() {
    for (size_t i = 0; i < NAMES.size(); ++i) {
      loggers[i] = std::make_shared<spdlog::logger>(std::string(NAMES[i]), console);
      loggers[i]->set_level(spdlog::level::info);
      loggers[i]->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %^%-5l%$ %n: %v");
      loggers[i]->flush_on(spdlog::level::warn);
    }
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers outlive static destructors
  return *r;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view word) {
  const std::string w = text::ascii_lower(word);
  if (w == "trace") return spdlog::level::trace;
  if (w == "debug") return spdlog::level::debug;
  if (w == "info") return spdlog::level::info;
  if (w == "warn" || w == "warning") return spdlog::level::warn;
  if (w == "error") return spdlog::level::err;
  if (w == "off") return spdlog::level::off;
  return std::nullopt;
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (target.substr(0, directive_target.size()) != directive_target) return false;
  return target.size() == directive_target.size() ||
         target.substr(directive_target.size(), 2) == "::";
}

}  // namespace

spdlog::logger& get(Target t) { return *registry().loggers[static_cast<size_t>(t)]; }

spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
  auto fallback = spdlog::level::info;
  std::optional<spdlog::level::level_enum> matched;
  size_t best = 0;
  while (!filter.empty()) {
    size_t comma = filter.find(',');
    std::string_view item = text::trim_blanks(filter.substr(0, comma));
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string_view name = text::trim_blanks(item.substr(0, eq));
    std::optional<spdlog::level::level_enum> level;
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(item)) {
        fallback = *l;  // a bare level: the default for every target
        continue;
      }
      level = spdlog::level::trace;  // a bare target name enables all of it
    } else {
      level = parse_level(text::trim_blanks(item.substr(eq + 1)));
    }
    if (!level || name.empty()) continue;
    if (covers(name, target) && name.size() >= best) {
      matched = level;
      best = name.size();
    }
  }
  return matched.value_or(fallback);
}

void configure(std::string_view filter, std::string_view style) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (style == "never") {
    r.console->set_color_mode(spdlog::color_mode::never);
  } else if (style == "always") {
    r.console->set_color_mode(spdlog::color_mode::always);
  } else {
    r.console->set_color_mode(spdlog::color_mode::automatic);
  }
  for (size_t i = 0; i < NAMES.size(); ++i) r.loggers[i]->set_level(level_for(filter, NAMES[i]));
}

void init_from_env() {
  const char* filter = std::getenv("FENNOWICK_LOG");
  const char* style = std::getenv("FENNOWICK_LOG_STYLE");
  configure(filter ? filter : "", style ? style : "auto");
}

void add_sink(const spdlog::sink_ptr& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& l : r.loggers) l->sinks().push_back(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& l : r.loggers) {
    auto& sinks = l->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
}

}  // namespace fw::log
