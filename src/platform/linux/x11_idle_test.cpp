#include "platform/linux/x11_idle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/desktop/x11_fixture.hpp"

namespace fw::platform::x11 {
namespace {

using X11IdleTest = testing::X11Fixture;

TEST_F(X11IdleTest, GrowsWithoutInputAndDropsOnInput) {
  X11Idle idle(conn_);
  // The server's idle clock cannot be driven from here: wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto before = idle.idle_milliseconds();
  ASSERT_TRUE(before.ok()) << before.error().display();
  EXPECT_GE(*before, 1000u);

  x().key(38, true);
  x().key(38, false);
  x().sync();
  auto after = idle.idle_milliseconds();
  ASSERT_TRUE(after.ok()) << after.error().display();
  EXPECT_LT(*after, *before);
}

class X11IdleWithoutScreenSaverTest : public testing::X11Fixture {
 protected:
  std::vector<std::string> server_args() const override {
    return {"-extension", "MIT-SCREEN-SAVER"};
  }
};

TEST_F(X11IdleWithoutScreenSaverTest, FailsClearly) {
  X11Idle idle(conn_);
  auto got = idle.idle_milliseconds();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().display().find("MIT-SCREEN-SAVER"), std::string::npos);
}

}  // namespace
}  // namespace fw::platform::x11
