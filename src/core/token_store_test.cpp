#include "core/token_store.hpp"

#include <gtest/gtest.h>

#include "core/background_sync_sources.hpp"
#include "testing/desktop/private_keyring.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/run_program.hpp"
#include "testing/token_entry_lock.hpp"

namespace fw {
namespace {

using platform::TOKEN_SERVICE;
using platform::TOKEN_USER;
using testing::MemoryCredentialStore;

const std::string TOOL = std::string(FW_BINARY_DIR) + "/src/credential-tool";

std::optional<std::string> stored(const MemoryCredentialStore& store) {
  return store.secret(TOKEN_SERVICE, TOKEN_USER);
}

TEST(TokenStore, SetHasAndClear) {
  MemoryCredentialStore store;
  EXPECT_FALSE(cmd_has_token(store).value());
  EXPECT_FALSE(load_token(store, platform::Unlock::Never).value().has_value());

  // Stored exactly as given: blanks kept, no format check.
  ASSERT_TRUE(cmd_set_token(store, " fnwagent:abc ").ok());
  EXPECT_EQ(stored(store), " fnwagent:abc ");
  EXPECT_EQ(load_token(store, platform::Unlock::Never).value(), " fnwagent:abc ");
  EXPECT_TRUE(cmd_has_token(store).value());

  // An empty token is a token.
  ASSERT_TRUE(cmd_set_token(store, "").ok());
  EXPECT_EQ(stored(store), "");
  EXPECT_TRUE(cmd_has_token(store).value());

  ASSERT_TRUE(cmd_clear_token(store).ok());
  EXPECT_FALSE(stored(store).has_value());
  EXPECT_FALSE(cmd_has_token(store).value());
  // Nothing to clear is success too.
  ASSERT_TRUE(cmd_clear_token(store).ok());
}

TEST(TokenStore, FailuresKeepTheirPhrases) {
  MemoryCredentialStore store;
  store.set_secret(TOKEN_SERVICE, TOKEN_USER, "fnwagent:old");

  store.fail_entries("no session bus");
  EXPECT_EQ(cmd_set_token(store, "x").error().outermost(), "opening keyring entry");
  EXPECT_EQ(cmd_has_token(store).error().outermost(), "opening keyring entry");
  EXPECT_EQ(cmd_clear_token(store).error().outermost(), "opening keyring entry");
  EXPECT_EQ(load_token(store, platform::Unlock::Never).error().outermost(),
            "opening keyring entry");
  store.fail_entries(std::nullopt);

  store.fail_writes("the collection is locked");
  auto written = cmd_set_token(store, "x");
  EXPECT_EQ(written.error().display(), "storing token in keyring: the collection is locked");
  store.fail_writes(std::nullopt);

  // Reads and deletes answer the store's own description, without a phrase.
  store.fail_reads("secret is not UTF-8 text");
  EXPECT_EQ(load_token(store, platform::Unlock::Never).error().display(),
            "secret is not UTF-8 text");
  EXPECT_EQ(cmd_has_token(store).error().display(), "secret is not UTF-8 text");
  store.fail_removes("the daemon went away");
  EXPECT_EQ(cmd_clear_token(store).error().display(), "the daemon went away");
  EXPECT_EQ(stored(store), "fnwagent:old");
}

// A locked store is an error for every token command, never "no token" or
// "cleared", and the commands (which the user starts) may ask for an unlock.
TEST(TokenStore, ALockedStoreFailsEveryCommandAndKeepsTheToken) {
  MemoryCredentialStore store;
  store.set_secret(TOKEN_SERVICE, TOKEN_USER, "fnwagent:kept");
  store.set_locked(true);

  auto has = cmd_has_token(store);
  ASSERT_FALSE(has.ok());
  EXPECT_EQ(has.error().outermost(), platform::KEYRING_LOCKED);
  auto cleared = cmd_clear_token(store);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().outermost(), platform::KEYRING_LOCKED);
  auto set = cmd_set_token(store, "fnwagent:new");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().display(), "storing token in keyring: the keyring is locked");
  EXPECT_EQ(store.unlock_requests(), 3);

  store.set_locked(false);
  EXPECT_EQ(stored(store), "fnwagent:kept");
  EXPECT_TRUE(cmd_has_token(store).value());
}

// The real Secret Service: what this process stores, another finds, and the
// other way round. Runs inside scripts/with-desktop.sh.
TEST(TokenStoreKeyring, TheTokenOutlivesTheProcessThatStoredIt) {
  testing::TokenEntryLock lock;
  // credential-tool COMMAND fennowick-desktop-agent api-bearer-token, in a process of its own.
  auto tool = [](const char* command, const std::string& input = "") {
    return testing::run_program(
        TOOL, {TOOL, command, std::string(TOKEN_SERVICE), std::string(TOKEN_USER)}, input);
  };
  auto store = platform::system_credential_store();

  ASSERT_TRUE(cmd_set_token(*store, "fnwagent:stored-here \xE2\x80\x94 kept").ok());
  auto other = tool("read");
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out, "fnwagent:stored-here \xE2\x80\x94 kept");

  auto written = tool("write", "fnwagent:stored-there");
  ASSERT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(load_token(*store, platform::Unlock::Never).value(), "fnwagent:stored-there");
  EXPECT_TRUE(cmd_has_token(*store).value());

  ASSERT_TRUE(cmd_clear_token(*store).ok());
  ASSERT_TRUE(cmd_clear_token(*store).ok());
  EXPECT_EQ(tool("read").exit_code, 1);
  EXPECT_FALSE(cmd_has_token(*store).value());
}

// The token commands and the background sync on the real Secret Service with
// its collection locked, in a desktop of its own where nobody answers the
// unlock prompt: errors within the wait, and the token is still there once
// the collection is unlocked.
TEST(TokenStoreKeyring, ALockedKeyringIsNeverNoTokenAndKeepsTheToken) {
  if (!testing::in_private_keyring()) return testing::expect_passes_in_private_keyring();
  // A short wait for the prompt that nobody answers; the store's answers
  // get as long as the agent gives them.
  std::shared_ptr<platform::CredentialStore> store =
      platform::TEST_system_credential_store(std::chrono::milliseconds(1500));
  // The calls that prompt nobody wait as long as the keyring needs: its
  // first call starts the collection, which takes longer than the short wait
  // on a loaded machine.
  std::shared_ptr<platform::CredentialStore> patient =
      platform::TEST_system_credential_store(std::chrono::seconds(60));
  ASSERT_TRUE(cmd_set_token(*patient, "fnwagent:paired").ok());
  ASSERT_TRUE(testing::lock_default_collection().ok());

  auto sources = background_sync_sources(patient);
  auto background = sources.token();
  ASSERT_FALSE(background.ok());
  EXPECT_EQ(background.error().display(), platform::KEYRING_LOCKED);
  EXPECT_FALSE(testing::unlock_prompter_started());

  auto has = cmd_has_token(*store);
  ASSERT_FALSE(has.ok()) << "has_token answered " << *has;
  EXPECT_TRUE(has.error().outermost().starts_with(platform::KEYRING_LOCKED))
      << has.error().display();
  auto cleared = cmd_clear_token(*store);
  ASSERT_FALSE(cleared.ok());
  EXPECT_TRUE(cleared.error().outermost().starts_with(platform::KEYRING_LOCKED))
      << cleared.error().display();
  auto set = cmd_set_token(*store, "fnwagent:other");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().outermost(), "storing token in keyring");
  EXPECT_TRUE(set.error().display().starts_with("storing token in keyring: the keyring is locked"))
      << set.error().display();

  ASSERT_TRUE(testing::unlock_default_collection().ok());
  EXPECT_EQ(load_token(*patient, platform::Unlock::Never).value(), "fnwagent:paired");
  EXPECT_EQ(sources.token().value(), "fnwagent:paired");
  ASSERT_TRUE(cmd_clear_token(*patient).ok());
  EXPECT_FALSE(cmd_has_token(*patient).value());
}

}  // namespace
}  // namespace fw
