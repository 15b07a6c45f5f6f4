#include "tracking/app_usage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "spool/local_db.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace fw::tracking {
namespace {

using std::chrono::seconds;

ClosedSegment segment(std::optional<std::string> app, std::optional<std::string> title,
                      std::optional<std::string> domain) {
  ClosedSegment s;
  s.app_name = std::move(app);
  s.window_title = std::move(title);
  s.domain = std::move(domain);
  s.started_at = WallTime(seconds(1767323045));
  s.ended_at = WallTime(seconds(1767323105));
  s.duration_seconds = 60;
  s.samples = 6;
  s.active_samples = 3;
  return s;
}

TEST(FilterAppUsage, AppliesThePolicy) {
  const AppUsagePolicy all{true, true, true, false};
  const AppUsagePolicy titles_only{true, false, true, false};
  const AppUsagePolicy domains_only{true, true, false, false};
  const AppUsagePolicy off{false, true, true, true};
  const AppUsagePolicy names_only{};
  struct Case {
    const char* name;
    ClosedSegment seg;
    AppUsagePolicy policy;
    std::optional<AppUsageObservation> want;
  } cases[] = {
      {"spans off", segment("Browser", "t", "a.example"), off, std::nullopt},
      {"no app name", segment(std::nullopt, "t", "a.example"), all, std::nullopt},
      {"blank app name", segment(" \t\u3000", "t", "a.example"), all, std::nullopt},
      {"everything allowed", segment("  Browser ", " Docs ", "a.example"), all,
       AppUsageObservation{"Browser", " Docs ", "a.example"}},
      {"titles only", segment("Browser", " Docs ", "a.example"), titles_only,
       AppUsageObservation{"Browser", " Docs ", std::nullopt}},
      {"domains only", segment("Browser", "Docs", "a.example"), domains_only,
       AppUsageObservation{"Browser", std::nullopt, "a.example"}},
      {"domains allowed, none seen", segment("Browser", "Docs", std::nullopt), domains_only,
       AppUsageObservation{"Browser", std::nullopt, std::nullopt}},
      {"names only by default", segment("Browser", "Docs", "a.example"), names_only,
       AppUsageObservation{"Browser", std::nullopt, std::nullopt}},
      {"password manager", segment("KeePassXC", "Vault", "vault.example"), all,
       AppUsageObservation{"KeePassXC", std::nullopt, std::nullopt}},
      {"password manager in capitals", segment(" 1PASSWORD 8 ", "Vault", "x.example"), all,
       AppUsageObservation{"1PASSWORD 8", std::nullopt, std::nullopt}},
      {"password manager with a Kelvin sign", segment("\u212AeePass", "Vault", "x.example"), all,
       AppUsageObservation{"\u212AeePass", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_app_usage(c.seg, c.policy), c.want) << c.name;
}

TEST(PasswordManagers, EveryFragment) {
  for (const char* name :
       {"1Password", "Bitwarden", "keepass", "KeePassXC", "Trousseau", "my bitwarden helper"})
    EXPECT_TRUE(is_password_manager(name)) << name;
  for (const char* name : {"Password Safe", "Keep", "Bit warden", "Text Editor"})
    EXPECT_FALSE(is_password_manager(name)) << name;
}

TEST(ActivityLevel, PercentRoundedTwice) {
  struct Case {
    uint32_t samples, active;
    int64_t level;
  } cases[] = {
      {3, 1, 33},
      {3, 2, 67},
      {8, 1, 13},
      {5, 5, 100},
      {4, 0, 0},
      {0, 0, 0},
      {101, 51, 51},
      {200, 1, 1},
      {400, 1, 0},
      {std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max(), 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(activity_level(c.samples, c.active), c.level) << c.active << "/" << c.samples;
}

TEST(PolicyCell, ExchangeGivesThePreviousSwitches) {
  AppUsagePolicyCell cell;
  EXPECT_EQ(cell.get(), (AppUsagePolicy{true, false, false, false}));
  const AppUsagePolicy next{true, true, false, true};
  EXPECT_EQ(cell.exchange(next), AppUsagePolicy{});
  EXPECT_EQ(cell.get(), next);
  EXPECT_TRUE(next.wants_domains());
  EXPECT_TRUE(next.wants_input());
  EXPECT_FALSE((AppUsagePolicy{false, true, true, true}).wants_input());
}

using Spool = testing::TempSpool;

TEST(EnqueueAppUsage, OneRowPerSpanWithItsOwnIdAndKey) {
  Spool s;
  const SessionAssignment a{"proj", "task", "ignored here", true};
  ClosedSegment seg = segment("Browser", "own title", "own.example");
  seg.keystroke_count = 12;
  seg.mouse_event_count = 34;
  const AppUsageObservation obs{"Browser", "Docs", std::nullopt};
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    auto key = enqueue_app_usage(s->conn(), "ws", a, seg, obs);
    ASSERT_TRUE(key.ok()) << key.error().display();
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_app_usage WHERE id <> idempotency_key"), 3);
  EXPECT_EQ(s.count("SELECT COUNT(DISTINCT id) FROM pending_app_usage"), 3);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_app_usage WHERE workspace_id = 'ws' AND "
                    "started_at = 1767323045 AND ended_at = 1767323105 AND app_name = 'Browser' "
                    "AND window_title = 'Docs' AND domain IS NULL AND project_id = 'proj' AND "
                    "task_id = 'task' AND time_entry_id IS NULL AND billable = 1 AND "
                    "keystroke_count = 12 AND mouse_event_count = 34 AND activity_level = 50 "
                    "AND attempt_count = 0 AND last_error IS NULL"),
            3);
}

TEST(EnqueueAppUsage, CountsBeyondTheSignedRangeAreClamped) {
  Spool s;
  ClosedSegment seg = segment("Editor", std::nullopt, std::nullopt);
  seg.keystroke_count = std::numeric_limits<uint64_t>::max();
  seg.mouse_event_count = uint64_t{1} << 63;
  ASSERT_TRUE(enqueue_app_usage(s->conn(), "ws", {}, seg, {"Editor", {}, {}}).ok());
  EXPECT_EQ(s.count("SELECT keystroke_count FROM pending_app_usage"),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s.count("SELECT mouse_event_count FROM pending_app_usage"),
            std::numeric_limits<int64_t>::max());
}

TEST(EnqueueAppUsage, FailureIsReturned) {
  Spool s;
  ASSERT_TRUE(s->conn().exec("DROP TABLE pending_app_usage").ok());
  auto key = enqueue_app_usage(s->conn(), "ws", {}, segment("Editor", {}, {}), {"Editor", {}, {}});
  ASSERT_FALSE(key.ok());
  EXPECT_NE(key.error().display().find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace fw::tracking
