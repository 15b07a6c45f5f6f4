#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"

namespace fw::platform {
namespace {

TEST(Folders, FollowTheBaseDirectoryRules) {
  struct Case {
    const char* home;
    const char* config;
    const char* data;
    std::optional<std::string> roaming, local;
  } cases[] = {
      {"/h", nullptr, nullptr, "/h/.config", "/h/.local/share"},
      {"/h", "/c", "/d", "/c", "/d"},
      {"/h", "relative/c", "", "/h/.config", "/h/.local/share"},  // relative or empty: ignored
      {nullptr, "/c", nullptr, "/c", std::nullopt},
      {nullptr, nullptr, "/d", std::nullopt, "/d"},
      {"relative/home", nullptr, nullptr, std::nullopt, std::nullopt},
      {"", nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    const auto put = [&env](const char* name, const char* value) {
      if (value) {
        env.set(name, value);
      } else {
        env.unset(name);
      }
    };
    put("HOME", c.home);
    put("XDG_CONFIG_HOME", c.config);
    put("XDG_DATA_HOME", c.data);
    const auto roaming = roaming_app_data_folder();
    const auto local = local_app_data_folder();
    EXPECT_EQ(roaming ? std::optional(roaming->string()) : std::nullopt, c.roaming)
        << (c.home ? c.home : "-") << " " << (c.config ? c.config : "-");
    EXPECT_EQ(local ? std::optional(local->string()) : std::nullopt, c.local)
        << (c.home ? c.home : "-") << " " << (c.data ? c.data : "-");
  }
}

}  // namespace
}  // namespace fw::platform
