// These tests use the real Secret Service: run them inside
// scripts/with-desktop.sh, which starts an unlocked gnome-keyring. Without
// one they fail.

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "platform/credentials.hpp"
#include "testing/run_program.hpp"
#include "testing/token_entry_lock.hpp"

namespace fw::platform {
namespace {

using fw::testing::run_program;

const std::string TOOL = std::string(FW_BINARY_DIR) + "/src/credential-tool";
constexpr std::string_view TEST_SERVICE = "fennowick-desktop-agent-test";

// A user name of its own for each test, so that tests running side by side in
// one keyring never meet.
std::string unique_user() {
  std::random_device rd;
  return fmt::format("user-{}-{:08x}", getpid(), rd());
}

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = system_credential_store()->entry(TEST_SERVICE, user);
    ASSERT_TRUE(e.ok()) << e.error().display();
    entry = std::move(e).value();
  }
  void TearDown() override {
    if (entry) (void)entry->remove(Unlock::Never);
  }

  std::string user = unique_user();
  std::unique_ptr<CredentialEntry> entry;
};

TEST_F(SecretStoreTest, WriteReplaceReadAndDelete) {
  auto none = entry->read(Unlock::Never);
  ASSERT_TRUE(none.ok()) << none.error().display();
  EXPECT_FALSE(none->has_value());

  const std::string secrets[] = {"fnwagent:first", " fnwagent:with blanks ", "",
                                 "fnwagent:\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x91"};
  for (const auto& secret : secrets) {
    auto written = entry->write(secret, Unlock::Never);
    ASSERT_TRUE(written.ok()) << written.error().display();
    auto back = entry->read(Unlock::Never);
    ASSERT_TRUE(back.ok()) << back.error().display();
    ASSERT_TRUE(back->has_value()) << "secret '" << secret << "' was not found";
    EXPECT_EQ(**back, secret);
  }

  auto removed = entry->remove(Unlock::Never);
  ASSERT_TRUE(removed.ok()) << removed.error().display();
  EXPECT_TRUE(*removed);
  auto again = entry->remove(Unlock::Never);
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_FALSE(*again);
  auto gone = entry->read(Unlock::Never);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

TEST_F(SecretStoreTest, EntriesAreToldApartByServiceAndUser) {
  auto other = system_credential_store()->entry(TEST_SERVICE, user + "-other");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(entry->write("fnwagent:mine", Unlock::Never).ok());
  auto nothing = (*other)->read(Unlock::Never);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->has_value());
  ASSERT_TRUE((*other)->write("fnwagent:other", Unlock::Never).ok());
  EXPECT_EQ(entry->read(Unlock::Never)->value_or(""), "fnwagent:mine");
  EXPECT_TRUE((*other)->remove(Unlock::Never).value_or(false));
}

TEST_F(SecretStoreTest, StoredBytesThatAreNotUtf8AreAReadFailure) {
  ASSERT_TRUE(entry->write("fnwagent:\xFF\xFE", Unlock::Never).ok());
  auto read = entry->read(Unlock::Never);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().chain().size(), 1u);
  EXPECT_NE(read.error().display().find("UTF-8"), std::string::npos);
}

TEST_F(SecretStoreTest, WhatOneProcessStoresAnotherReads) {
  ASSERT_TRUE(entry->write("fnwagent:from-the-test", Unlock::Never).ok());
  auto read = run_program(TOOL, {TOOL, "read", std::string(TEST_SERVICE), user});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "fnwagent:from-the-test");

  auto write =
      run_program(TOOL, {TOOL, "write", std::string(TEST_SERVICE), user}, "fnwagent:from-the-tool");
  ASSERT_EQ(write.exit_code, 0) << write.err;
  EXPECT_EQ(entry->read(Unlock::Never)->value_or(""), "fnwagent:from-the-tool");

  auto removed = run_program(TOOL, {TOOL, "delete", std::string(TEST_SERVICE), user});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(entry->read(Unlock::Never)->has_value());
  auto missing = run_program(TOOL, {TOOL, "read", std::string(TEST_SERVICE), user});
  EXPECT_EQ(missing.exit_code, 1) << missing.err;
}

// An unreachable store is a failure, never "no entry".
TEST(SecretStore, UnreachableStoreFailsRatherThanFindingNothing) {
  const std::map<std::string, std::optional<std::string>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fennowick-test-bus"}};
  for (std::string_view command : {"read", "write", "delete"}) {
    auto run = run_program(TOOL, {TOOL, std::string(command), std::string(TEST_SERVICE), "u"},
                           "fnwagent:x", no_bus);
    EXPECT_EQ(run.exit_code, 3) << command << ": " << run.err;
    EXPECT_FALSE(run.err.empty()) << command;
  }
}

TEST(SecretStore, EntryNamesMustBeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "api-bearer-token"},
      {"fennowick-desktop-agent", ""},
      {"fennowick-desktop-agent", std::string("a\0b", 3)},
      {"fennowick-\xFF", "api-bearer-token"},
  };
  for (const auto& [service, user] : cases) {
    auto e = system_credential_store()->entry(service, user);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().outermost(), "opening keyring entry");
  }
}

// The token's entry carries exactly the attributes service and user, so that
// other Secret Service clients find it under them.
TEST(SecretStore, TokenEntryIsFoundByItsAttributes) {
  fw::testing::TokenEntryLock lock;
  auto e = system_credential_store()->entry(TOKEN_SERVICE, TOKEN_USER);
  ASSERT_TRUE(e.ok());
  const std::string token = "fnwagent:token-" + unique_user();
  ASSERT_TRUE((*e)->write(token, Unlock::Never).ok());
  auto looked_up = run_program(
      "/usr/bin/secret-tool",
      {"secret-tool", "lookup", "service", "fennowick-desktop-agent", "user", "api-bearer-token"});
  EXPECT_EQ(looked_up.exit_code, 0) << looked_up.err;
  EXPECT_EQ(looked_up.out, token);
  EXPECT_TRUE((*e)->remove(Unlock::Never).value_or(false));
}

}  // namespace
}  // namespace fw::platform
