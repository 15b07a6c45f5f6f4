#include "tracking/upload_pass.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "testing/eventually.hpp"
#include "testing/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/request_gate.hpp"
#include "testing/spool_rows.hpp"
#include "testing/sync_rig.hpp"
#include "testing/tracker_rig.hpp"
#include "testing/upload_fixture.hpp"
#include "tracking/background_sync.hpp"
#include "tracking/capture_loop.hpp"
#include "tracking/session.hpp"
#include "tracking/sync_loop.hpp"

namespace fw::tracking {
namespace {

using namespace std::chrono_literals;
using testing::ENTRIES;
using testing::FakeService;
using testing::LogCapture;
using testing::Reply;
using testing::RequestGate;
using testing::TrackerRig;

const std::string TRACKER = "fennowick_desktop_agent_lib::tracker: ";

// An upload that waits in its first request to POST /time-entries until the
// test opens the gate, beside a tracker whose capture loop the test drives.
class BlockedPass : public ::testing::Test {
 protected:
  BlockedPass() : gate(fake, "POST", ENTRIES) {
    auto started = fake.start();
    EXPECT_TRUE(started.ok()) << started.error().display();
  }
  ~BlockedPass() override {
    gate.open();
    for (auto* t : {&first, &second})
      if (t->joinable()) t->join();
  }

  const std::string& workspace() const { return fake.config().workspace_id; }

  void queue(const std::string& id) {
    testing::QueuedSegment row;
    row.id = id;
    row.workspace_id = workspace();
    row.project_id = testing::PROJECT;
    row.window_title = "queued " + id;
    row.created_at = ++created;
    testing::HeldSpool spool(*rig.tracker);
    testing::queue_row(*spool, row);
  }

  int64_t rows_with_id(const std::string& id) {
    return rig.query("SELECT COUNT(*) FROM pending_segments WHERE id = '" + id + "'");
  }

  // The session's sync loop (same signal and policy cell as `capture`).
  SyncSession sync_session(const CaptureSession& capture) const {
    SyncSession s;
    s.context = testing::paired_context(fake);
    s.period = sync_interval(10);
    s.shutdown = capture.shutdown;
    s.app_usage = capture.app_usage;
    return s;
  }

  // Runs `work` on the test's own thread within a time limit; a thread that
  // waits behind the held request fails the test (the gate is opened so that
  // it can end).
  void within_limit(const char* what, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(testing::PATIENCE) != std::future_status::ready) {
      ADD_FAILURE() << what << " waited behind the request held at the gate";
      gate.open();
    }
    done.get();
  }

  FakeService fake;
  RequestGate gate;
  TrackerRig rig;
  LogCapture logs;
  int64_t created = 0;
  std::thread first, second;
};

TEST_F(BlockedPass, CaptureAndStatusGoOnWhileThePassWaitsAndThePassSettlesItsRows) {
  queue("a");
  queue("b");
  CaptureSession capture = rig.begin_session(workspace());
  CaptureLoop loop(*rig.tracker, capture);
  loop.begin();
  SyncLoop sync(*rig.tracker, sync_session(capture));
  first = std::thread([&] { sync.pass(); });
  gate.await_held(1);

  within_limit("the capture loop", [&] {
    rig.window->set_window("Editor", "draft");
    loop.tick();
    rig.clock.advance(10s);
    loop.tick();
    // The window changes: the draft segment closes and is written.
    rig.window->set_window("Editor", "mail");
    rig.clock.advance(10s);
    loop.tick();
    rig.clock.advance(10s);
    loop.tick();  // 30 s since the loop began: the checkpoint is written
    const StatusSnapshot polled = rig.tracker->status();
    EXPECT_EQ(polled.current_window, "mail");
    EXPECT_EQ(polled.pending_count, 3u);
  });
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE window_title = 'draft'"), 1);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint WHERE window_title = 'mail'"),
            1);

  gate.open();
  first.join();
  // The pass sent the two rows of its batch and deleted them by their ids;
  // the segment written meanwhile waits for the next pass.
  EXPECT_EQ(fake.time_entries().size(), 2u);
  EXPECT_EQ(rows_with_id("a") + rows_with_id("b"), 0);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 1);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  const StatusSnapshot after = rig.tracker->status();
  EXPECT_EQ(after.last_sync_uploaded, 2u);
  EXPECT_EQ(after.pending_count, 1u);
  EXPECT_EQ(after.sync_state, SyncState::Pending);
}

TEST_F(BlockedPass, ARowDeletedWhileItsRequestWaitsStaysDeleted) {
  struct Case {
    const char* name;
    Reply answer;
    bool pass_keeps_sending;  // the next row is sent
  };
  const std::vector<Case> cases = {
      {"accepted", Reply::json(201, {{"id", "entry"}}), true},
      {"refused", Reply::json(409, {{"message", "Project is archived"}}), true},
      {"retry", Reply::json(500, {{"message", "down"}}), false},
      {"no answer", Reply::drop(), false},
  };
  CaptureSession capture = rig.begin_session(workspace());
  SyncLoop sync(*rig.tracker, sync_session(capture));
  size_t held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = std::string(c.name) + "-sent";
    const std::string next = std::string(c.name) + "-next";
    queue(sent);
    queue(next);
    const size_t posts_before = fake.requests_to("POST", ENTRIES).size();
    gate.close();
    fake.reply_once("POST", ENTRIES, c.answer);
    first = std::thread([&] { sync.pass(); });
    gate.await_held(1);
    rig.exec("DELETE FROM pending_segments WHERE id = '" + sent + "'");
    gate.open();
    first.join();
    ++held;

    EXPECT_EQ(rows_with_id(sent), 0) << "nothing brings the row back";
    EXPECT_EQ(fake.requests_to("POST", ENTRIES).size() - posts_before,
              c.pass_keeps_sending ? 2u : 1u);
    EXPECT_EQ(rows_with_id(next), c.pass_keeps_sending ? 0 : 1);
    EXPECT_FALSE(logs.contains("sync drain failed")) << logs.dump();
    EXPECT_FALSE(rig.tracker->status().last_error);
    rig.exec("DELETE FROM pending_segments");
  }
  EXPECT_EQ(held, cases.size());
}

TEST_F(BlockedPass, TwoPassesNeverOverlap) {
  queue("a");
  queue("b");
  CaptureSession capture = rig.begin_session(workspace());
  SyncLoop sync(*rig.tracker, sync_session(capture));
  first = std::thread([&] { sync.pass(); });
  gate.await_held(1);

  // The stop's kind of pass over the same queue, while the first waits.
  const server::SyncContext context = testing::paired_context(fake);
  second = std::thread([&] { (void)final_flush_pass(*rig.tracker, context); });
  // Had it not waited for the first, it would have sent row "a" again by now.
  EXPECT_FALSE(fake.wait_for_requests(fake.request_count() + 1, 300ms));

  gate.open();
  first.join();
  second.join();
  // Every row was sent once: the second pass found the queue empty.
  const auto posts = fake.requests_to("POST", ENTRIES);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0].json()["sourceRef"], posts[1].json()["sourceRef"]);
  EXPECT_TRUE(logs.contains("info " + TRACKER + "final flush: 0 uploaded, 0 pending"))
      << logs.dump();
}

TEST_F(BlockedPass, AStopWaitsForTheRequestInFlightOnlyAndItsFinalFlushSendsTheRest) {
  queue("a");
  queue("b");
  queue("c");
  SessionPlan plan;
  plan.workspace_id = workspace();
  plan.assignment = {testing::PROJECT, std::nullopt, "", false};
  plan.capture_interval_seconds = 2;
  plan.sync_interval_seconds = 10;
  plan.sync_context = testing::paired_context(fake);
  const size_t waits = rig.clock.waits_begun();
  auto started = start_session(*rig.tracker, plan);
  ASSERT_TRUE(started.ok() && *started);
  ASSERT_TRUE(rig.clock.await_waits_begun(waits + 6));
  rig.clock.advance(10s);  // the sync loop's first pass
  gate.await_held(1);

  std::atomic<bool> stopped{false};
  first = std::thread([&] {
    EXPECT_EQ(stop_session(*rig.tracker), StopOutcome::Stopped);
    stopped = true;
  });
  // The stop has ended the session at once; it now waits for the pass's
  // request in flight, and nothing else.
  within_limit("the status poll", [&] {
    while (rig.tracker->status().running) std::this_thread::yield();
  });
  EXPECT_FALSE(stopped);

  gate.open();
  first.join();
  wait_for_final_flush(*rig.tracker);
  // The pass sent "a" and no more; the final flush sent "b" and "c".
  EXPECT_EQ(fake.requests_to("POST", ENTRIES).size(), 3u);
  EXPECT_TRUE(logs.contains("info " + TRACKER + "sync: 1 uploaded, 2 pending")) << logs.dump();
  EXPECT_TRUE(logs.contains("info " + TRACKER + "final flush: 2 uploaded, 0 pending"))
      << logs.dump();
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 0);
}

TEST_F(BlockedPass, ABackgroundCycleSendsNothingMoreOnceASessionStarts) {
  queue("a");
  queue("b");
  BackgroundSyncSources sources;
  sources.settings = [&]() -> Result<BackgroundSyncSettings> {
    return BackgroundSyncSettings{fake.base_url(), workspace(), testing::PROJECT};
  };
  sources.token = [&]() -> Result<std::optional<std::string>> {
    return std::optional<std::string>(fake.config().token);
  };
  BackgroundSync background(*rig.tracker, sources);
  first = std::thread([&] { (void)background.wake(); });
  gate.await_held(1);

  // A session starts meanwhile; its sync loop owns the uploads from now on.
  rig.tracker->tracking_active = true;
  gate.open();
  first.join();
  EXPECT_EQ(fake.requests_to("POST", ENTRIES).size(), 1u);
  EXPECT_EQ(rows_with_id("a"), 0);
  EXPECT_EQ(rows_with_id("b"), 1);
  EXPECT_TRUE(logs.contains("info " + TRACKER + "background sync: 1 segment(s) uploaded"))
      << logs.dump();
}

}  // namespace
}  // namespace fw::tracking
