#include "util/catching.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/log_capture.hpp"
#include "util/log.hpp"

namespace fw {
namespace {

const std::string TRACKER = "fennowick_desktop_agent_lib::tracker: ";

TEST(RunCatching, LogsWhatTheBodyThrowsAndTellsWhetherItReturned) {
  log::configure("info", "never");
  testing::LogCapture logs;
  int calls = 0;
  EXPECT_TRUE(run_catching(log::tracker(), "capture tick", [&] { ++calls; }));
  EXPECT_TRUE(logs.lines().empty()) << logs.dump();

  EXPECT_FALSE(run_catching(log::tracker(), "capture tick", [&] {
    ++calls;
    throw std::runtime_error("disk full");
  }));
  EXPECT_FALSE(run_catching(log::tracker(), "screenshot loop: start", [&] {
    ++calls;
    throw 42;
  }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "error " + TRACKER + "capture tick failed: disk full",
                              "error " + TRACKER + "screenshot loop: start failed",
                          }))
      << logs.dump();
}

}  // namespace
}  // namespace fw
