#include "core/app_dirs.hpp"

#include <gtest/gtest.h>

#include "testing/agent_home.hpp"

namespace fw {
namespace {

TEST(AppDirs, LiveBelowTheRoamingFolder) {
  testing::AgentHome home;
  const auto dirs = app_dirs();
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(dirs->config_folder, home.roaming() / "Fennowick/desktop-agent/config");
  EXPECT_EQ(dirs->data_folder, home.roaming() / "Fennowick/desktop-agent/data");
  EXPECT_EQ(logs_folder(*dirs), home.roaming() / "Fennowick/desktop-agent/logs");
  EXPECT_TRUE(require_app_dirs().ok());
  EXPECT_FALSE(std::filesystem::exists(home.app_folder()));  // resolving creates nothing
}

TEST(AppDirs, BothBaseFoldersMustResolve) {
  struct Case {
    bool config, data;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    testing::AgentHome home;
    home.env().set("HOME", "relative");
    if (!c.config) home.env().unset("XDG_CONFIG_HOME");
    if (!c.data) home.env().unset("XDG_DATA_HOME");
    EXPECT_FALSE(app_dirs().has_value()) << c.config << c.data;
    const auto r = require_app_dirs();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "failed to resolve OS-specific config dir");
  }
}

}  // namespace
}  // namespace fw
