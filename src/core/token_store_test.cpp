#include "core/token_store.hpp"

#include <gtest/gtest.h>

#include "testing/memory_credentials.hpp"
#include "testing/run_program.hpp"
#include "testing/token_entry_lock.hpp"

namespace fw {
namespace {

using platform::TOKEN_SERVICE;
using platform::TOKEN_USER;
using testing::MemoryCredentialStore;

const std::string kTool = std::string(FW_BINARY_DIR) + "/src/credential-tool";

std::optional<std::string> stored(const MemoryCredentialStore& store) {
  return store.secret(TOKEN_SERVICE, TOKEN_USER);
}

TEST(TokenStore, SetHasAndClear) {
  MemoryCredentialStore store;
  EXPECT_FALSE(cmd_has_token(store).value());
  EXPECT_FALSE(load_token(store).value().has_value());

  // Stored exactly as given: blanks kept, no format check.
  ASSERT_TRUE(cmd_set_token(store, " fnwagent:abc ").ok());
  EXPECT_EQ(stored(store), " fnwagent:abc ");
  EXPECT_EQ(load_token(store).value(), " fnwagent:abc ");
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
  EXPECT_EQ(load_token(store).error().outermost(), "opening keyring entry");
  store.fail_entries(std::nullopt);

  store.fail_writes("the collection is locked");
  auto written = cmd_set_token(store, "x");
  EXPECT_EQ(written.error().display(), "storing token in keyring: the collection is locked");
  store.fail_writes(std::nullopt);

  // Reads and deletes answer the store's own description, without a phrase.
  store.fail_reads("secret is not UTF-8 text");
  EXPECT_EQ(load_token(store).error().display(), "secret is not UTF-8 text");
  EXPECT_EQ(cmd_has_token(store).error().display(), "secret is not UTF-8 text");
  store.fail_removes("the daemon went away");
  EXPECT_EQ(cmd_clear_token(store).error().display(), "the daemon went away");
  EXPECT_EQ(stored(store), "fnwagent:old");
}

// The real Secret Service: what this process stores, another finds, and the
// other way round. Runs inside scripts/with-desktop.sh.
TEST(TokenStoreKeyring, TheTokenOutlivesTheProcessThatStoredIt) {
  testing::TokenEntryLock lock;
  // credential-tool COMMAND fennowick-desktop-agent api-bearer-token, in a process of its own.
  auto tool = [](const char* command, const std::string& input = "") {
    return testing::run_program(
        kTool, {kTool, command, std::string(TOKEN_SERVICE), std::string(TOKEN_USER)}, input);
  };
  auto store = platform::system_credential_store();

  ASSERT_TRUE(cmd_set_token(*store, "fnwagent:stored-here \xE2\x80\x94 kept").ok());
  auto other = tool("read");
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out, "fnwagent:stored-here \xE2\x80\x94 kept");

  auto written = tool("write", "fnwagent:stored-there");
  ASSERT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(load_token(*store).value(), "fnwagent:stored-there");
  EXPECT_TRUE(cmd_has_token(*store).value());

  ASSERT_TRUE(cmd_clear_token(*store).ok());
  ASSERT_TRUE(cmd_clear_token(*store).ok());
  EXPECT_EQ(tool("read").exit_code, 1);
  EXPECT_FALSE(cmd_has_token(*store).value());
}

}  // namespace
}  // namespace fw
