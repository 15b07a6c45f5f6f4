#include "util/semver.hpp"

#include <gtest/gtest.h>

namespace fw::semver {
namespace {

TEST(Semver, ReadsOnlyWhatTheStandardAllows) {
  for (const char* good :
       {"0.0.0", "0.1.12", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0-x-y-z.--", "1.0.0-alpha+001", "1.0.0+20130313", "1.0.0+21AF26D3----117B344092BD",
        "1.2.3-rc.1+build.007", "99999999999999999999999.0.0"}) {
    EXPECT_TRUE(parse(good).has_value()) << good;
  }
  for (const char* bad :
       {"",       "1",      "1.2",        "1.2.3.4",   "v1.2.3",    " 1.2.3",     "1.2.3 ",
        "01.2.3", "1.02.3", "1.2.03",     "1.2.3-",    "1.2.3-01",  "1.2.3-a..b", "1.2.3-a.",
        "1.2.3+", "+build", "1.2.3+a..b", "1.2.3+a+b", "1.2.3-a_b", "1.2.3+é",    "-1.2.3",
        "1.-2.3", "1..3",   "a.b.c",      "1.2.3-+x"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
  const auto v = parse("1.20.3-rc.1+build.007").value();
  EXPECT_EQ(v.minor, "20");
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007"}));
}

TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Each is below the next.
  const char* ascending[] = {"0.1.11",
                             "0.1.12-1",
                             "0.1.12-2",
                             "0.1.12-10",
                             "0.1.12-alpha",
                             "0.1.12-alpha.1",
                             "0.1.12-alpha.beta",
                             "0.1.12-beta",
                             "0.1.12-beta.2",
                             "0.1.12-beta.11",
                             "0.1.12-rc.1",
                             "0.1.12",
                             "0.1.12+0",
                             "0.1.12+00",
                             "0.1.12+1",
                             "0.1.12+10",
                             "0.1.12+a",
                             "0.1.12+a.1",
                             "0.1.12+build.7",
                             "0.1.13-beta.1",
                             "0.2.0",
                             "0.10.0",
                             "1.0.0",
                             "9.0.0",
                             "10.0.0",
                             "100000000000000000000.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    for (size_t j = i + 1; j < std::size(ascending); ++j) {
      const auto a = parse(ascending[i]).value(), b = parse(ascending[j]).value();
      EXPECT_EQ(compare(a, b), std::strong_ordering::less) << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << ascending[j];
    }
    const auto a = parse(ascending[i]).value();
    EXPECT_EQ(compare(a, a), std::strong_ordering::equal) << ascending[i];
  }
}

}  // namespace
}  // namespace fw::semver
