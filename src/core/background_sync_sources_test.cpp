#include "core/background_sync_sources.hpp"

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "testing/agent_home.hpp"
#include "testing/memory_credentials.hpp"

namespace fw {
namespace {

TEST(BackgroundSyncSources, ReadTheSettingsAndTheStoreAfreshEachTime) {
  testing::AgentHome home;
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  auto sources = background_sync_sources(store);

  auto unpaired = sources.settings();
  ASSERT_TRUE(unpaired.ok());
  EXPECT_EQ(unpaired->api_base_url, DEFAULT_API_BASE_URL);
  EXPECT_FALSE(unpaired->workspace_id.has_value());
  EXPECT_FALSE(sources.token().value().has_value());

  AgentSettings s;
  s.api_base_url = "https://t.example/api";
  s.workspace_id = "ws";
  s.default_project_id = " p ";
  ASSERT_TRUE(save_settings(s).ok());
  store->set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, "fnwagent:t");
  auto paired = sources.settings();
  ASSERT_TRUE(paired.ok());
  EXPECT_EQ(paired->api_base_url, "https://t.example/api");
  EXPECT_EQ(paired->workspace_id, "ws");
  EXPECT_EQ(paired->default_project_id, " p ");  // as stored; the pass trims it
  EXPECT_EQ(sources.token().value(), "fnwagent:t");

  testing::write_file(home.settings_file(), "{");
  EXPECT_EQ(sources.settings().error().outermost(), "parsing " + home.settings_file().string());
  store->fail_reads("locked");
  EXPECT_FALSE(sources.token().ok());
}

// The background sync reads the token at every wake: a locked keyring must
// fail the read without ever asking for an unlock (a prompt per wake).
TEST(BackgroundSyncSources, ALockedStoreIsAFailedReadThatNeverAsksForAnUnlock) {
  testing::AgentHome home;
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  store->set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, "fnwagent:t");
  store->set_locked(true);
  auto sources = background_sync_sources(store);
  for (int wake = 0; wake < 3; ++wake) {
    auto token = sources.token();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().display(), platform::KEYRING_LOCKED);
  }
  EXPECT_EQ(store->unlock_requests(), 0);
  store->set_locked(false);
  EXPECT_EQ(sources.token().value(), "fnwagent:t");
}

}  // namespace
}  // namespace fw
