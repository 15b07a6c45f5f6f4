#include "util/result.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace fw {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error::fmt("{} is not positive", v);
  return v;
}

Result<int> doubled(int v) {
  FW_TRY(int x, parse_positive(v));
  return x * 2;
}

Status check(int v) {
  FW_TRY_STATUS(doubled(v).context("doubling {}", v));
  return {};
}

TEST(Result, CarriesValueOrErrorThroughTry) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "-1 is not positive");
}

TEST(Result, ContextPhrasesStackOutermostFirst) {
  auto s = check(0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().outermost(), "doubling 0");
  EXPECT_EQ(s.error().cause(), "0 is not positive");
  EXPECT_EQ(s.error().display(), "doubling 0: 0 is not positive");
  auto wrapped = Error::from_errno(ENOENT).context("reading {}", "/x/settings.json");
  EXPECT_EQ(wrapped.display(), "reading /x/settings.json: No such file or directory");
  EXPECT_TRUE(check(3).ok());
}

TEST(Result, FailureMarkerSelectsTheErrorWhenTypesCoincide) {
  Result<std::string, std::string> r = fail(std::string("broken"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "broken");
  Result<std::string, std::string> good = std::string("fine");
  EXPECT_EQ(good.value(), "fine");
}

}  // namespace
}  // namespace fw
