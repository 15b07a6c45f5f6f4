#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace fw::uuid {
namespace {

TEST(Uuid, LayoutOfVersion7) {
  // The example of RFC 9562, appendix A.6.
  const auto t = *time::parse_rfc3339("2022-02-22T19:22:22Z");
  EXPECT_EQ(v7_from(t, {0x0C, 0xC3, 0x18, 0xC4, 0xDC, 0x0C, 0x0C, 0x07, 0x39, 0x8F}),
            "017f22e2-79b0-7cc3-98c4-dc0c0c07398f");
  // Version and variant bits override whatever the random bytes held.
  EXPECT_EQ(
      v7_from(time::TimePoint{}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
      "00000000-0000-7fff-bfff-ffffffffffff");
  // Before 1970 the time bits are zero.
  EXPECT_EQ(v7_from(*time::parse_rfc3339("1969-01-01T00:00:00Z"), {}),
            "00000000-0000-7000-8000-000000000000");
}

TEST(Uuid, NewIdsAreUniqueAndCarryTheTime) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto before = std::chrono::floor<std::chrono::milliseconds>(time::now().time_since_epoch());
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_v7();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  const auto after = std::chrono::floor<std::chrono::milliseconds>(time::now().time_since_epoch());
  for (const auto& id : seen) {
    const uint64_t ms = std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
    EXPECT_GE(ms, static_cast<uint64_t>(before.count()));
    EXPECT_LE(ms, static_cast<uint64_t>(after.count()));
  }
}

}  // namespace
}  // namespace fw::uuid
