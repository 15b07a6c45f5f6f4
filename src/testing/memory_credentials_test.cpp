#include "testing/memory_credentials.hpp"

#include <gtest/gtest.h>

namespace fw::testing {
namespace {

TEST(MemoryCredentialStore, BehavesLikeTheRealStoreAndFailsOnRequest) {
  MemoryCredentialStore store;
  auto a = store.entry(platform::TOKEN_SERVICE, platform::TOKEN_USER);
  auto b = store.entry(platform::TOKEN_SERVICE, platform::TOKEN_USER);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE((*a)->read(platform::Unlock::Never)->has_value());
  ASSERT_TRUE((*a)->write("", platform::Unlock::Never).ok());
  EXPECT_EQ((*b)->read(platform::Unlock::Never)->value_or("missing"), "");
  EXPECT_EQ(store.secret(platform::TOKEN_SERVICE, platform::TOKEN_USER), "");

  store.fail_reads("keyring locked");
  auto failed = (*b)->read(platform::Unlock::Never);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "keyring locked");
  store.fail_reads(std::nullopt);
  store.fail_writes("no space");
  EXPECT_EQ((*a)->write("x", platform::Unlock::Never).error().display(), "no space");
  store.fail_removes("denied");
  EXPECT_EQ((*a)->remove(platform::Unlock::Never).error().display(), "denied");
  store.fail_removes(std::nullopt);
  EXPECT_TRUE((*a)->remove(platform::Unlock::Never).value_or(false));
  EXPECT_FALSE((*a)->remove(platform::Unlock::Never).value_or(true));

  store.fail_entries("no session bus");
  auto refused = store.entry("s", "u");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "opening keyring entry: no session bus");
  store.fail_entries(std::nullopt);
  EXPECT_EQ(store.entry("", "u").error().outermost(), "opening keyring entry");
  EXPECT_EQ(store.operations(), 8);
}

}  // namespace
}  // namespace fw::testing
