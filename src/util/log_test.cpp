#include "util/log.hpp"

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace fw::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LevelsByTargetWithLongestPrefix) {
  const std::string_view root = "fennowick_desktop_agent_lib";
  const std::string_view sync = "fennowick_desktop_agent_lib::sync";
  struct Case {
    std::string_view filter, target;
    level_enum want;
  } cases[] = {
      {"", root, spdlog::level::info},
      {"debug", sync, spdlog::level::debug},
      {"WARN", root, spdlog::level::warn},
      {"info,fennowick_desktop_agent_lib::sync=debug", sync, spdlog::level::debug},
      {"info,fennowick_desktop_agent_lib::sync=debug", root, spdlog::level::info},
      {"fennowick_desktop_agent_lib=error", sync, spdlog::level::err},
      {"fennowick_desktop_agent_lib=error,fennowick_desktop_agent_lib::sync=trace", sync,
       spdlog::level::trace},
      // "::syn" is not a path component of "::sync".
      {"fennowick_desktop_agent_lib::syn=off", sync, spdlog::level::info},
      {"fennowick_desktop_agent_lib::sync", sync, spdlog::level::trace},
      {"nonsense, =debug, x=loud", root, spdlog::level::info},
      {"off", root, spdlog::level::off},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_for(c.filter, c.target), c.want) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, ConfigureAppliesToEachLogger) {
  configure("warn,fennowick_desktop_agent_lib::tracker=debug", "never");
  fw::testing::LogCapture capture;
  root().info("hidden");
  root().warn("shown");
  tracker().debug("tracker detail");
  EXPECT_FALSE(capture.contains("hidden"));
  EXPECT_TRUE(capture.contains("warning fennowick_desktop_agent_lib: shown")) << capture.dump();
  EXPECT_TRUE(capture.contains("debug fennowick_desktop_agent_lib::tracker: tracker detail"));
  configure("", "auto");
}

}  // namespace
}  // namespace fw::log
