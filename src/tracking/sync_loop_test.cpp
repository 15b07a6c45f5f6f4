#include "tracking/sync_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/log_capture.hpp"
#include "testing/sync_rig.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace fw::tracking {
namespace {

using namespace std::chrono_literals;
using platform::Connectivity;
using server::FailureKind;
using testing::Reply;

using testing::ENTRIES;
using testing::SHOTS;
using testing::USAGE;
using testing::USAGE_SETTINGS;

class SyncLoopTest : public ::testing::Test, public testing::SyncRig {
 protected:
  void SetUp() override {
    session.context = testing::paired_context(fake);
    session.period = sync_interval(15);
    session.shutdown = std::make_shared<ShutdownSignal>();
    session.app_usage = std::make_shared<AppUsagePolicyCell>();
  }

  SyncSession session;
};

TEST(SyncClassification, EveryKindAndStatus) {
  std::atomic<int> asked{0};
  auto answering = [&](Connectivity c) -> platform::ConnectivityProbe {
    return [&asked, c] {
      ++asked;
      return c;
    };
  };
  auto offline = answering(Connectivity::Offline);
  EXPECT_EQ(classify_sync_failure(offline, FailureKind::Http, 401), SyncState::AuthIssue);
  EXPECT_EQ(classify_sync_failure(offline, FailureKind::Http, 500), SyncState::ServerUnavailable);
  EXPECT_EQ(classify_sync_failure(offline, FailureKind::Http, 599), SyncState::ServerUnavailable);
  for (uint16_t status : {302, 408, 429, 600, 499})
    EXPECT_EQ(classify_sync_failure(offline, FailureKind::Http, status), SyncState::Retrying);
  EXPECT_EQ(classify_sync_failure(offline, std::nullopt, 0), SyncState::Retrying);
  EXPECT_EQ(asked.load(), 0);  // only transport failures ask

  EXPECT_EQ(classify_sync_failure(offline, FailureKind::Timeout, 0), SyncState::Offline);
  EXPECT_EQ(classify_sync_failure(offline, FailureKind::Connect, 0), SyncState::Offline);
  EXPECT_EQ(asked.load(), 2);
  for (Connectivity c : {Connectivity::Online, Connectivity::Unknown})
    EXPECT_EQ(classify_sync_failure(answering(c), FailureKind::Connect, 0), SyncState::Retrying);
  platform::ConnectivityProbe throwing = []() -> Connectivity { throw std::runtime_error("no"); };
  EXPECT_EQ(classify_sync_failure(throwing, FailureKind::Timeout, 0), SyncState::Retrying);
  EXPECT_EQ(classify_sync_failure(nullptr, FailureKind::Timeout, 0), SyncState::Retrying);
}

TEST(SyncInterval, AtLeastTenSeconds) {
  EXPECT_EQ(sync_interval(0), 10s);
  EXPECT_EQ(sync_interval(5), 10s);
  EXPECT_EQ(sync_interval(10), 10s);
  EXPECT_EQ(sync_interval(15), 15s);
  EXPECT_EQ(sync_interval(UINT64_MAX), Nanos::max());
}

TEST(SyncBlockedReason, TheFixedText) {
  EXPECT_EQ(text::char_count(BLOCKED_REASON), 144u);
  EXPECT_EQ(BLOCKED_REASON.size(), 153u);
}

// Consecutive failures let 1, 3, 7, 15 and again 15 ticks pass; a pass that
// succeeds returns to a pass on every tick.
TEST_F(SyncLoopTest, BackOffSchedule) {
  queue_segment("stuck");
  fake.reply_always("POST", ENTRIES, Reply::json(503, {}));
  SyncLoop loop(*rig.tracker, session);
  std::vector<int> pass_ticks;
  for (int tick = 1; tick <= 47; ++tick) {
    size_t before = posts(ENTRIES);
    if (tick == 47) fake.clear_replies();
    loop.tick();
    if (posts(ENTRIES) > before) pass_ticks.push_back(tick);
  }
  EXPECT_EQ(pass_ticks, (std::vector<int>{1, 3, 7, 15, 31, 47}));
  EXPECT_EQ(loop.TEST_failure_count(), 0u);
  EXPECT_EQ(loop.TEST_skip_ticks(), 0u);
  EXPECT_EQ(status().sync_state, SyncState::Synced);
  // Every tick passes again.
  for (int tick = 48; tick <= 50; ++tick) {
    queue_segment("next-" + std::to_string(tick));
    loop.tick();
    EXPECT_EQ(status().pending_count, 0u) << tick;
  }
  EXPECT_EQ(posts(ENTRIES), 9u);
  EXPECT_EQ(rig.connectivity_probes.load(), 0);
}

// The service revoked the session's token; a new one handed over ends the
// back-off, and the next tick passes with it.
TEST_F(SyncLoopTest, ANewTokenEndsTheBackOff) {
  queue_segment("s");
  session.token = std::make_shared<SessionToken>(session.context.token);
  const std::string renewed = fake.renew_token();
  SyncLoop loop(*rig.tracker, session);
  loop.tick();
  loop.tick();
  loop.tick();
  EXPECT_EQ(posts(ENTRIES), 2u) << "ticks 1 and 3 passed, both refused";
  EXPECT_EQ(status().sync_state, SyncState::AuthIssue);
  EXPECT_EQ(loop.TEST_skip_ticks(), 3u);
  EXPECT_FALSE(session.token->replace(session.token->get())) << "the same token is no new one";
  loop.tick();
  EXPECT_EQ(posts(ENTRIES), 2u);

  EXPECT_TRUE(session.token->replace(renewed));
  loop.tick();
  const auto sent = fake.requests_to("POST", ENTRIES);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].header("authorization"), "Bearer " + renewed);
  EXPECT_EQ(status().sync_state, SyncState::Synced);
  EXPECT_EQ(status().pending_count, 0u);
  EXPECT_EQ(loop.TEST_failure_count(), 0u);
  EXPECT_EQ(loop.TEST_skip_ticks(), 0u);
}

TEST_F(SyncLoopTest, ClassifiedSegmentFailuresEndThePass) {
  queue_segment("s");
  queue_screenshot("shot");
  queue_app_usage("use");
  struct Case {
    int status;
    SyncState shown;
  };
  for (const Case& c : {Case{401, SyncState::AuthIssue}, Case{503, SyncState::ServerUnavailable},
                        Case{429, SyncState::Retrying}, Case{302, SyncState::Retrying}}) {
    SCOPED_TRACE(c.status);
    fake.reply_once("POST", ENTRIES, Reply::json(c.status, {}));
    SyncLoop loop(*rig.tracker, session);
    loop.pass();
    StatusSnapshot s = status();
    EXPECT_EQ(s.sync_state, c.shown);
    EXPECT_EQ(s.last_sync_failed, 1u);
    EXPECT_EQ(s.pending_count, 1u);
    EXPECT_FALSE(s.last_sync_at.has_value());
    EXPECT_EQ(loop.TEST_failure_count(), 1u);
    EXPECT_EQ(loop.TEST_skip_ticks(), 1u);
  }
  // Neither screenshots nor app usage nor its settings were tried.
  EXPECT_EQ(posts(SHOTS), 0u);
  EXPECT_EQ(posts(USAGE), 0u);
  EXPECT_EQ(gets(USAGE_SETTINGS), 0u);
}

TEST_F(SyncLoopTest, OfflineBackOffProbesEveryTickAndResumesAtOnce) {
  testing::LogCapture logs;
  queue_segment("s");
  rig.connectivity = Connectivity::Offline;
  fake.reply_once("POST", ENTRIES, Reply::drop());
  SyncLoop loop(*rig.tracker, session);
  loop.tick();
  EXPECT_EQ(status().sync_state, SyncState::Offline);
  EXPECT_TRUE(loop.TEST_offline());
  EXPECT_EQ(loop.TEST_skip_ticks(), OFFLINE_SKIP_TICKS);
  EXPECT_EQ(rig.connectivity_probes.load(), 1);  // the classification

  for (int i = 0; i < 5; ++i) loop.tick();
  EXPECT_EQ(rig.connectivity_probes.load(), 6);
  EXPECT_EQ(loop.TEST_skip_ticks(), OFFLINE_SKIP_TICKS - 5);
  rig.connectivity = Connectivity::Unknown;
  loop.tick();
  EXPECT_EQ(loop.TEST_skip_ticks(), OFFLINE_SKIP_TICKS - 6);
  EXPECT_EQ(posts(ENTRIES), 1u);

  rig.connectivity = Connectivity::Online;
  loop.tick();
  EXPECT_TRUE(
      logs.contains("info fennowick_desktop_agent_lib::tracker: sync: Internet is back, "
                    "retrying now"))
      << logs.dump();
  EXPECT_EQ(posts(ENTRIES), 2u);  // on that same tick
  EXPECT_EQ(status().sync_state, SyncState::Synced);
  EXPECT_FALSE(loop.TEST_offline());
  EXPECT_EQ(loop.TEST_failure_count(), 0u);

  // Sixty skipped ticks at most: the pass comes on the 61st without a probe answer.
  fake.reply_once("POST", ENTRIES, Reply::drop());
  rig.connectivity = Connectivity::Offline;
  queue_segment("s2");
  loop.tick();
  rig.connectivity = Connectivity::Unknown;
  for (uint32_t i = 0; i < OFFLINE_SKIP_TICKS; ++i) loop.tick();
  EXPECT_EQ(posts(ENTRIES), 3u);
  loop.tick();
  EXPECT_EQ(posts(ENTRIES), 4u);
}

TEST_F(SyncLoopTest, WhatAPassShows) {
  testing::LogCapture logs;
  SyncLoop loop(*rig.tracker, session);
  // Nothing to do: synced, last_sync_at untouched.
  loop.pass();
  EXPECT_EQ(status().sync_state, SyncState::Synced);
  EXPECT_FALSE(status().last_sync_at.has_value());

  // A refused segment is progress: last_sync_at, blocked count and reason.
  queue_segment("archived", testing::ARCHIVED_PROJECT);
  loop.pass();
  StatusSnapshot s = status();
  EXPECT_EQ(s.last_sync_at, rig.clock.now());
  EXPECT_EQ(s.blocked_count, 1u);
  EXPECT_EQ(s.blocked_reason, std::string(BLOCKED_REASON));
  EXPECT_EQ(s.sync_state, SyncState::Synced);
  EXPECT_EQ(s.spool, (spool::SpoolCounts{0, 1, 0, 0}));

  // Uploads, with the counts of what is left.
  rig.clock.advance(30s);
  session.context.batch_limit = 2;
  SyncLoop small(*rig.tracker, session);
  for (int i = 0; i < 3; ++i) queue_segment("u" + std::to_string(i));
  queue_app_usage("a");
  small.pass();
  s = status();
  EXPECT_EQ(s.last_sync_uploaded, 2u);
  EXPECT_EQ(s.last_sync_failed, 0u);
  EXPECT_EQ(s.pending_count, 1u);
  EXPECT_EQ(s.sync_state, SyncState::Pending);
  EXPECT_EQ(s.last_sync_at, rig.clock.now());
  EXPECT_EQ(s.spool, (spool::SpoolCounts{1, 1, 0, 0}));
  EXPECT_TRUE(
      logs.contains("info fennowick_desktop_agent_lib::tracker: sync: 2 uploaded, 1 pending"))
      << logs.dump();
  EXPECT_TRUE(logs.contains("app usage sync: 1 uploaded, 0 failed, 0 pending")) << logs.dump();

  // A failure shows its counts and the warning line.
  fake.reply_once("POST", ENTRIES, Reply::json(500, {}));
  small.pass();
  EXPECT_TRUE(
      logs.contains("warning fennowick_desktop_agent_lib::tracker: sync: 0 uploaded, 1 "
                    "failed, 1 pending"))
      << logs.dump();
  EXPECT_EQ(status().sync_state, SyncState::ServerUnavailable);
}

TEST_F(SyncLoopTest, ASpoolFailureShowsRetryingAndItsMessageStays) {
  testing::LogCapture logs;
  // An unreadable row that the spool refuses to set aside.
  queue_segment("bad");
  rig.exec("UPDATE pending_segments SET started_at = 'soon'");
  rig.exec(
      "CREATE TRIGGER no_block BEFORE UPDATE OF blocked_reason ON pending_segments BEGIN "
      "SELECT RAISE(ABORT, 'blocked update refused'); END");
  SyncLoop loop(*rig.tracker, session);
  loop.pass();
  EXPECT_EQ(status().sync_state, SyncState::Retrying);
  EXPECT_EQ(status().last_error, "sync: blocked update refused");
  EXPECT_EQ(loop.TEST_failure_count(), 1u);
  EXPECT_EQ(loop.TEST_skip_ticks(), 1u);
  EXPECT_TRUE(
      logs.contains("error fennowick_desktop_agent_lib::tracker: sync drain failed: "
                    "blocked update refused"));

  rig.exec("DELETE FROM pending_segments");
  loop.tick();  // skipped
  loop.tick();
  EXPECT_EQ(status().sync_state, SyncState::Synced);
  EXPECT_EQ(status().last_error, "sync: blocked update refused");
  EXPECT_EQ(loop.TEST_failure_count(), 0u);
}

TEST_F(SyncLoopTest, ScreenshotsAndTheirNotification) {
  std::vector<uint32_t> notified;
  SyncLoop loop(*rig.tracker, session);
  // No notifier installed yet: nothing to call.
  queue_screenshot("a");
  loop.pass();
  EXPECT_EQ(fake.screenshots().size(), 1u);

  ASSERT_TRUE(rig.tracker->screenshot_notifier.set([&](uint32_t n) { notified.push_back(n); }));
  rig.tracker->screenshot_notify = false;
  queue_screenshot("b");
  loop.pass();
  EXPECT_TRUE(notified.empty());

  rig.tracker->screenshot_notify = true;
  queue_screenshot("c");
  queue_screenshot("d");
  loop.pass();
  EXPECT_EQ(notified, std::vector<uint32_t>{2});

  // A classified screenshot failure ends the pass and shows its state.
  queue_screenshot("e");
  queue_app_usage("u");
  fake.reply_once("POST", SHOTS, Reply::json(401, {}));
  loop.pass();
  EXPECT_EQ(status().sync_state, SyncState::AuthIssue);
  EXPECT_EQ(posts(USAGE), 0u);
  EXPECT_EQ(loop.TEST_skip_ticks(), 1u);
  EXPECT_EQ(notified, std::vector<uint32_t>{2});
}

TEST_F(SyncLoopTest, AppUsageSettingsEveryTwentiethPass) {
  testing::LogCapture logs;
  fake.set_app_usage_settings({{"enabled", false}});
  SyncLoop loop(*rig.tracker, session);
  queue_app_usage("u1");
  loop.pass();  // fetches at once
  EXPECT_EQ(gets(USAGE_SETTINGS), 1u);
  EXPECT_FALSE(session.app_usage->get().enabled);
  EXPECT_TRUE(logs.contains("app_usage.config ok enabled=false domains=false titles=false"))
      << logs.dump();
  EXPECT_EQ(posts(USAGE), 0u);  // switched off: the rows stay

  fake.set_app_usage_settings(
      {{"enabled", true}, {"collectDomains", true}, {"collectInputActivity", true}});
  for (int i = 0; i < 19; ++i) loop.pass();
  EXPECT_EQ(gets(USAGE_SETTINGS), 1u);
  EXPECT_EQ(posts(USAGE), 0u);
  loop.pass();  // the 20th after the first
  EXPECT_EQ(gets(USAGE_SETTINGS), 2u);
  EXPECT_EQ(session.app_usage->get(), (AppUsagePolicy{true, true, false, true}));
  EXPECT_TRUE(logs.contains("app_usage.config ok enabled=true domains=true titles=false"));
  EXPECT_EQ(posts(USAGE), 1u);

  // Unchanged settings write no line; a failed fetch keeps the policy.
  logs.clear();
  for (int i = 0; i < 20; ++i) loop.pass();
  EXPECT_FALSE(logs.contains("app_usage.config ok")) << logs.dump();
  fake.reply_once("GET", USAGE_SETTINGS, Reply::json(500, {}));
  for (int i = 0; i < 20; ++i) loop.pass();
  EXPECT_TRUE(
      logs.contains("warning fennowick_desktop_agent_lib::tracker: app_usage.config error: "
                    "GET /app-usage/settings returned HTTP 500 Internal Server Error"))
      << logs.dump();
  EXPECT_EQ(session.app_usage->get(), (AppUsagePolicy{true, true, false, true}));
  // Passes that end at the segments do not count toward the twenty.
  fake.reply_always("POST", ENTRIES, Reply::json(503, {}));
  queue_segment("s");
  const size_t fetched = gets(USAGE_SETTINGS);
  for (int i = 0; i < 25; ++i) loop.pass();
  EXPECT_EQ(gets(USAGE_SETTINGS), fetched);
}

TEST_F(SyncLoopTest, AppUsageFailureBacksOffButTheCountsAreStillShown) {
  SyncLoop loop(*rig.tracker, session);
  queue_app_usage("u");
  fake.reply_once("POST", USAGE, Reply::json(503, {}));
  loop.pass();
  EXPECT_EQ(status().sync_state, SyncState::ServerUnavailable);
  EXPECT_EQ(loop.TEST_skip_ticks(), 1u);
  EXPECT_EQ(status().spool, (spool::SpoolCounts{0, 0, 0, 1}));
}

// The loop on its own thread, on the fake clock: the first pass one period
// after the start, then one per period, and the end at the signal.
TEST_F(SyncLoopTest, RunsOnItsThreadUntilTheSignal) {
  log::configure("debug", "never");
  testing::LogCapture logs;
  queue_segment("first");
  session.period = sync_interval(5);
  std::thread thread([&] { sync_loop(*rig.tracker, session); });
  ASSERT_TRUE(rig.clock.await_waiters(1));
  EXPECT_EQ(fake.request_count(), 0u);  // not at once
  rig.clock.advance(9s);
  ASSERT_TRUE(rig.clock.await_waiters(1));
  EXPECT_EQ(fake.request_count(), 0u);
  rig.clock.advance(1s);
  ASSERT_TRUE(fake.wait_for_requests(1, 10s));
  ASSERT_TRUE(rig.clock.await_waiters(1));
  EXPECT_EQ(status().sync_state, SyncState::Synced);

  EXPECT_EQ(gets(USAGE_SETTINGS), 1u);  // the first full pass fetches the settings
  queue_segment("second");
  rig.clock.advance(10s);
  ASSERT_TRUE(fake.wait_for_requests(3, 10s));
  ASSERT_TRUE(rig.clock.await_waiters(1));
  session.shutdown->trigger();
  thread.join();
  EXPECT_EQ(fake.time_entries().size(), 2u);
  EXPECT_TRUE(logs.contains("debug fennowick_desktop_agent_lib::tracker: sync loop exited"))
      << logs.dump();
  log::configure("info", "never");
}

}  // namespace
}  // namespace fw::tracking
