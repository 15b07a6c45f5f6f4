#include "tracking/session.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "testing/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/spool_rows.hpp"
#include "testing/sync_rig.hpp"
#include "testing/tracker_rig.hpp"
#include "testing/upload_fixture.hpp"
#include "tracking/background_sync.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace fw::tracking {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using std::chrono::seconds;
using testing::FakeService;
using testing::LogCapture;
using testing::Reply;
using testing::TrackerRig;

const std::string TRACKER = "fennowick_desktop_agent_lib::tracker: ";
const std::string& WEBSITE = testing::PROJECT;
const std::string& INTERNAL = testing::INTERNAL_PROJECT;

/// Stops the session and waits for its last upload pass, whose outcome the
/// tests look at.
StopOutcome stop_and_flush(Tracker& tracker) {
  const StopOutcome outcome = stop_session(tracker);
  wait_for_final_flush(tracker);
  return outcome;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure("info,fennowick_desktop_agent_lib::tracker=debug", "never");
    ASSERT_TRUE(fake.start().ok());
    fake.add_task(WEBSITE, {{"id", "task-7"}, {"name", "Write"}});
    fake.add_task(INTERNAL, {{"id", "task-7"}, {"name", "Write"}});
    // Screenshots stay off unless a test turns them on.
    fake.set_screenshot_config({{"enabled", false},
                                {"intervalSeconds", 60},
                                {"jpegQuality", 60},
                                {"captureAllMonitors", true},
                                {"onlyWhileTimerRunning", true}});
    rig.window->set_window("Editor", "notes.txt");
  }
  void TearDown() override { log::configure("", "auto"); }

  SessionPlan plan(const std::string& project = WEBSITE) const {
    SessionPlan p;
    p.workspace_id = fake.config().workspace_id;
    p.assignment = {project, "task-7", "  writing  ", true};
    p.capture_interval_seconds = 2;
    p.idle_threshold_seconds = 300;
    p.sync_interval_seconds = 10;
    p.screenshots.enabled = false;
    p.sync_context = testing::paired_context(fake, project);
    return p;
  }

  /// Starts a session and waits until its three loops wait for their first
  /// real tick (each has consumed its immediate one).
  void start(SessionPlan p) {
    const size_t before = rig.clock.waits_begun();
    auto started = start_session(*rig.tracker, std::move(p));
    ASSERT_TRUE(started.ok()) << started.error().display();
    ASSERT_TRUE(*started);
    ASSERT_TRUE(rig.clock.await_waits_begun(before + 6));
  }

  /// Moves the clock on by one capture interval and waits for the capture
  /// tick (the sync loop's first tick is due only after 10 s).
  void capture_tick() {
    const size_t before = rig.clock.waits_begun();
    rig.clock.advance(2s);
    ASSERT_TRUE(rig.clock.await_waits_begun(before + 1));
  }

  /// Puts an open segment of `length` into the running session, as capture
  /// ticks would have (under `id` when given).
  void open_segment(seconds length, const std::string& id = "") {
    rig.put_open_segment(length, [&](OpenSegment& seg) {
      if (!id.empty()) seg.id = id;
      seg.samples = 3;
      seg.active_samples = 2;
    });
  }

  void write_checkpoint(const std::string& id, int64_t started, int64_t ended) {
    rig.exec(fmt::format(
        "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, project_id, task_id, "
        "description, billable, started_at, ended_at, app_name, window_title, "
        "duration_seconds, updated_at) VALUES (1, '{}', '{}', '{}', NULL, NULL, 0, {}, {}, "
        "'Editor', 'notes.txt', {}, strftime('%s','now'))",
        id, fake.config().workspace_id, WEBSITE, started, ended, ended - started));
  }

  /// The spool refuses every segment row ("disk says no") until the trigger
  /// "refuse" is dropped.
  void refuse_segments() {
    rig.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON pending_segments BEGIN SELECT RAISE(ABORT, 'disk "
        "says no'); END");
  }

  int64_t count(const std::string& table) { return rig.query("SELECT COUNT(*) FROM " + table); }

  // Destroyed in the reverse order: the tracker first, which waits for the
  // last pass of a stopped session, while the fake it talks to and the
  // capture it logs into still stand.
  LogCapture logs;
  FakeService fake;
  TrackerRig rig;
};

TEST_F(SessionTest, StartRecordsTheSessionAndASecondStartChangesNothing) {
  rig.tracker->screenshot_notify = false;
  start(plan());
  {
    testing::HeldState held(*rig.tracker);
    const TrackerState& s = *held;
    EXPECT_TRUE(s.status.running);
    EXPECT_EQ(s.status.started_at, rig.clock.now());
    EXPECT_EQ(s.workspace_id, fake.config().workspace_id);
    EXPECT_EQ(s.assignment, (SessionAssignment{WEBSITE, "task-7", "  writing  ", true}));
    ASSERT_TRUE(s.session);
    const SessionParts& parts = *s.session;
    ASSERT_TRUE(parts.sync_context);
    EXPECT_EQ(parts.sync_context->batch_limit, 50);
    EXPECT_EQ(parts.sync_context->default_project_id, WEBSITE);
    ASSERT_TRUE(parts.app_usage);
    EXPECT_EQ(parts.app_usage->get(), (AppUsagePolicy{true, false, false, false}));
    EXPECT_FALSE(parts.shutdown->triggered());
    EXPECT_TRUE(parts.capture_task && parts.sync_task && parts.screenshot_task);
  }
  EXPECT_TRUE(rig.tracker->tracking_active.load());
  EXPECT_EQ(
      logs.count("info " + TRACKER + "tracker started for workspace " + fake.config().workspace_id),
      1u);
  // The screenshot loop asked for its policy with a batch-of-one copy of the
  // session's credentials; notifications follow the answer.
  EXPECT_EQ(fake.requests_to("GET", "/api/screenshots/agent-config").size(), 1u);
  EXPECT_TRUE(rig.tracker->screenshot_notify.load());

  SessionPlan other = plan(INTERNAL);
  other.workspace_id = "another";
  auto again = start_session(*rig.tracker, other);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_EQ(held->workspace_id, fake.config().workspace_id);
    EXPECT_EQ(held->assignment.project_id, WEBSITE);
  }
  EXPECT_EQ(logs.count("tracker started"), 1u);
  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
}

TEST_F(SessionTest, StopWithoutASessionDoesNothing) {
  EXPECT_EQ(stop_session(*rig.tracker), StopOutcome::NothingRan);
  EXPECT_TRUE(logs.lines().empty()) << logs.dump();
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SessionTest, StopWritesTheLastSegmentClearsTheCheckpointAndUploads) {
  start(plan());
  open_segment(12s, "01890000-0000-7000-8000-00000000c0de");
  const int64_t began = time::unix_seconds(rig.clock.now() - 12s);
  write_checkpoint("01890000-0000-7000-8000-00000000c0de", began, began + 10);

  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
  EXPECT_EQ(count("open_segment_checkpoint"), 0);
  // The segment went up in the final pass under its own id, the one its
  // checkpoint carried; its app-usage span stays for the sync loop of a
  // later session.
  const auto entries = fake.time_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["sourceRef"], "01890000-0000-7000-8000-00000000c0de");
  EXPECT_EQ(entries[0]["projectId"], WEBSITE);
  EXPECT_EQ(entries[0]["taskId"], "task-7");
  EXPECT_EQ(entries[0]["description"], "writing");
  EXPECT_EQ(count("pending_segments"), 0);
  EXPECT_EQ(count("pending_app_usage"), 1);

  testing::HeldState held(*rig.tracker);
  const TrackerState& s = *held;
  EXPECT_FALSE(s.status.running);
  EXPECT_FALSE(s.status.started_at);
  EXPECT_FALSE(s.workspace_id);
  // The loops, their signal, the upload context and the policy cell went with
  // the session.
  EXPECT_FALSE(s.session);
  EXPECT_FALSE(s.open_segment);
  EXPECT_FALSE(rig.tracker->tracking_active.load());
  EXPECT_EQ(s.status.sync_state, SyncState::Synced);
  EXPECT_EQ(s.status.last_sync_at, rig.clock.now());
  EXPECT_EQ(s.status.last_sync_uploaded, 1u);
  EXPECT_EQ(s.status.pending_count, 0u);
  EXPECT_EQ(s.status.spool, (spool::SpoolCounts{0, 0, 0, 1}));
  EXPECT_TRUE(logs.contains("info " + TRACKER + "final flush: 1 uploaded, 0 pending"));
  EXPECT_TRUE(logs.contains("info " + TRACKER + "tracker stopped"));
  EXPECT_TRUE(logs.contains("debug " + TRACKER + "capture loop exited"));
  EXPECT_TRUE(logs.contains("debug " + TRACKER + "screenshot loop exited"));
}

TEST_F(SessionTest, ASegmentUnderFiveSecondsIsDroppedAndTheCheckpointGoes) {
  start(plan());
  open_segment(4s);
  const int64_t began = time::unix_seconds(rig.clock.now() - 4s);
  write_checkpoint("01890000-0000-7000-8000-000000000004", began, began + 4);
  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
  EXPECT_EQ(count("pending_segments"), 0);
  EXPECT_EQ(count("pending_app_usage"), 0);
  EXPECT_EQ(count("open_segment_checkpoint"), 0);
  EXPECT_TRUE(fake.requests_to("POST", "/api/time-entries").empty());
  testing::HeldState held(*rig.tracker);
  EXPECT_EQ(held->status.sync_state, SyncState::Synced) << "an empty queue is synced";
  EXPECT_FALSE(held->status.last_sync_at) << "nothing went up";
}

// A stop that comes after a gap longer than the idle threshold since the
// last sample (a resume, say, before the next capture tick) ends the segment
// at that sample; within the threshold, at the stop.
TEST_F(SessionTest, AStopAfterAGapEndsTheSegmentAtItsLastSample) {
  struct Case {
    seconds since_last_sample;
    seconds booked;
  } cases[] = {{seconds(301), seconds(20)}, {seconds(300), seconds(320)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since_last_sample.count());
    fake.clear_requests();
    rig.exec("DELETE FROM pending_app_usage");
    start(plan());
    open_segment(c.since_last_sample + seconds(20));
    {
      testing::HeldState held(*rig.tracker);
      held->open_segment->last_seen_at = rig.clock.now() - c.since_last_sample;
    }
    const WallTime began = rig.clock.now() - c.since_last_sample - seconds(20);
    EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
    const auto sent = fake.requests_to("POST", "/api/time-entries");
    ASSERT_EQ(sent.size(), 1u);
    const json entry = json::parse(sent[0].body);
    EXPECT_EQ(entry["startTime"], time::rfc3339_utc_offset(began));
    EXPECT_EQ(entry["endTime"], time::rfc3339_utc_offset(began + c.booked));
    EXPECT_EQ(rig.query("SELECT ended_at - started_at FROM pending_app_usage"), c.booked.count());
  }
}

TEST_F(SessionTest, ALastSegmentThatCannotBeWrittenKeepsItsCheckpointForTheNextStart) {
  start(plan());
  const std::string checkpoint = "01890000-0000-7000-8000-0000000000aa";
  open_segment(40s, checkpoint);
  const int64_t began = time::unix_seconds(rig.clock.now() - 40s);
  write_checkpoint(checkpoint, began, began + 30);
  refuse_segments();

  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
  EXPECT_TRUE(logs.contains("warning " + TRACKER +
                            "final segment enqueue failed, checkpoint kept for next launch: disk "
                            "says no"))
      << logs.dump();
  EXPECT_EQ(count("open_segment_checkpoint"), 1);
  // The span is still written, the loops were awaited and the final pass ran.
  EXPECT_EQ(count("pending_app_usage"), 1);
  EXPECT_TRUE(logs.contains("capture loop exited"));
  EXPECT_TRUE(logs.contains("final flush: 0 uploaded, 0 pending"));

  {
    // The segment waits in memory, whole; the status says it is not on disk.
    testing::HeldState held(*rig.tracker);
    ASSERT_EQ(held->unsaved.size(), 1u);
    EXPECT_EQ(held->unsaved.front().segment.id, checkpoint);
    EXPECT_EQ(held->status.local_db_state, spool::LocalDbState::Unavailable);
  }

  // The next session in this process writes it first, whole and booked as it
  // was, and the checkpoint with it, instead of overwriting the checkpoint
  // with its own.
  rig.exec("DROP TRIGGER refuse");
  logs.clear();
  start(plan(INTERNAL));
  EXPECT_EQ(count("open_segment_checkpoint"), 0);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE id = '" + checkpoint +
                      "' AND project_id = '" + WEBSITE + "' AND duration_seconds = 40"),
            1);
  EXPECT_TRUE(logs.contains("info " + TRACKER +
                            "wrote 1 closed segment(s) that waited in memory for the spool"))
      << logs.dump();
  EXPECT_FALSE(logs.contains("recovered")) << logs.dump();
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_TRUE(held->unsaved.empty());
    EXPECT_EQ(held->status.local_db_state, spool::LocalDbState::Healthy);
    EXPECT_EQ(held->status.last_error, std::nullopt);
  }
  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
  ASSERT_EQ(fake.time_entries().size(), 1u);
  EXPECT_EQ(fake.time_entries()[0]["sourceRef"], checkpoint);
}

// A last segment that no checkpoint covers (the spool took none) is kept in
// memory and written by the background sync between sessions, and the stop
// says so instead of promising a checkpoint.
TEST_F(SessionTest, ALastSegmentWithoutACheckpointWaitsInMemoryForTheSpool) {
  start(plan());
  const std::string id = "01890000-0000-7000-8000-0000000000ab";
  open_segment(25s, id);
  refuse_segments();
  // The last pass is awaited as well: it logs into this test's capture, and
  // the segment must still wait in memory once the pass has ended.
  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
  EXPECT_TRUE(logs.contains("warning " + TRACKER +
                            "final segment enqueue failed, kept in memory until the spool takes "
                            "writes: disk says no"))
      << logs.dump();
  EXPECT_FALSE(logs.contains("checkpoint kept for next launch")) << logs.dump();
  EXPECT_EQ(count("open_segment_checkpoint"), 0);
  {
    testing::HeldState held(*rig.tracker);
    ASSERT_EQ(held->unsaved.size(), 1u);
    EXPECT_EQ(held->status.last_error, "buffer: disk says no");
  }

  rig.exec("DROP TRIGGER refuse");
  logs.clear();
  BackgroundSync sync(*rig.tracker, {});
  sync.wake();
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_TRUE(held->unsaved.empty());
    EXPECT_EQ(held->status.last_error, std::nullopt);
    EXPECT_EQ(held->status.local_db_state, spool::LocalDbState::Healthy);
  }
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE id = '" + id +
                      "' AND duration_seconds = 25"),
            1);
}

TEST_F(SessionTest, FailuresOfTheSpanAndTheCheckpointAreOnlyLogged) {
  start(plan());
  open_segment(10s);
  rig.exec(
      "CREATE TRIGGER no_span BEFORE INSERT ON pending_app_usage BEGIN SELECT RAISE(ABORT, 'span "
      "refused'); END");
  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
  EXPECT_TRUE(
      logs.contains("warning " + TRACKER + "app usage enqueue on stop failed: span refused"))
      << logs.dump();
  EXPECT_EQ(fake.time_entries().size(), 1u);

  start(plan());
  write_checkpoint("01890000-0000-7000-8000-0000000000bb", 1767323000, 1767323010);
  rig.exec(
      "CREATE TRIGGER keep BEFORE DELETE ON open_segment_checkpoint BEGIN SELECT RAISE(ABORT, "
      "'checkpoint is stuck'); END");
  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);
  EXPECT_TRUE(logs.contains("warning " + TRACKER +
                            "could not clear the segment checkpoint on stop: checkpoint is stuck"))
      << logs.dump();
  EXPECT_TRUE(logs.contains("tracker stopped"));
}

TEST_F(SessionTest, TheFinalPassShowsItsOutcome) {
  struct Case {
    std::string name;
    std::optional<Reply> reply;  // the answer to the segment's POST
    platform::Connectivity connectivity;
    bool broken_row;
    SyncState state;
    uint32_t uploaded, failed, pending;
    bool synced_now;
    std::optional<std::string> last_error;
    bool block_refused = false;  // the spool refuses to set the broken row aside
  };
  const Case cases[] = {
      {"accepted", std::nullopt, platform::Connectivity::Online, false, SyncState::Synced, 1, 0, 0,
       true, std::nullopt},
      {"server unavailable", Reply::json(503, json::object()), platform::Connectivity::Online,
       false, SyncState::ServerUnavailable, 0, 1, 1, false, std::nullopt},
      {"token refused", Reply::json(401, json::object()), platform::Connectivity::Online, false,
       SyncState::AuthIssue, 0, 1, 1, false, std::nullopt},
      {"dropped while offline", Reply::drop(), platform::Connectivity::Offline, false,
       SyncState::Offline, 0, 1, 1, false, std::nullopt},
      {"dropped while online", Reply::drop(), platform::Connectivity::Online, false,
       SyncState::Retrying, 0, 1, 1, false, std::nullopt},
      {"refused for good", Reply::json(404, json::object()), platform::Connectivity::Online, false,
       SyncState::Synced, 0, 0, 0, true, std::nullopt},
      {"unreadable row", std::nullopt, platform::Connectivity::Online, true, SyncState::Synced, 1,
       0, 0, true, std::nullopt},
      {"unreadable row that cannot be set aside", std::nullopt, platform::Connectivity::Online,
       true, SyncState::Retrying, 0, 0, 0, false, "sync: blocked update refused", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerRig fresh;
    fresh.window->set_window("Editor", "notes.txt");
    fresh.connectivity = c.connectivity;
    fake.clear_replies();
    if (c.reply) fake.reply_once("POST", "/api/time-entries", *c.reply);
    auto started = start_session(*fresh.tracker, plan());
    ASSERT_TRUE(started.ok() && *started);
    ASSERT_TRUE(fresh.clock.await_waits_begun(6));
    fresh.put_open_segment(20s, [](OpenSegment& seg) { seg.window_title.reset(); });
    if (c.broken_row) {
      fresh.exec(
          fmt::format("INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, "
                      "workspace_id, billable) VALUES ('broken', 'yesterday', 2, 1, '{}', 0)",
                      fake.config().workspace_id));
    }
    if (c.block_refused) {
      fresh.exec(
          "CREATE TRIGGER no_block BEFORE UPDATE OF blocked_reason ON pending_segments BEGIN "
          "SELECT RAISE(ABORT, 'blocked update refused'); END");
    }
    logs.clear();
    EXPECT_EQ(stop_and_flush(*fresh.tracker), StopOutcome::Stopped);
    testing::HeldState held(*fresh.tracker);
    const TrackerState& s = *held;
    EXPECT_EQ(s.status.sync_state, c.state);
    EXPECT_EQ(s.status.last_error, c.last_error);
    EXPECT_EQ(s.status.last_sync_at.has_value(), c.synced_now);
    if (!c.last_error) {
      EXPECT_EQ(s.status.last_sync_uploaded, c.uploaded);
      EXPECT_EQ(s.status.last_sync_failed, c.failed);
      EXPECT_EQ(s.status.pending_count, c.pending);
      EXPECT_TRUE(
          logs.contains(fmt::format("final flush: {} uploaded, {} pending", c.uploaded, c.pending)))
          << logs.dump();
    } else {
      EXPECT_TRUE(logs.contains("warning " + TRACKER +
                                "final flush failed, rows kept on disk: blocked update refused"))
          << logs.dump();
    }
    EXPECT_EQ(s.status.blocked_count, 0u) << "the final pass leaves the blocked figures alone";
  }
}

// A service that takes 3 s (of the tracker's clock) for every segment, and
// holds its first answer until the test lets it go: the stop returns while
// its last pass waits, and that pass begins no request after its window.
TEST_F(SessionTest, AStopReturnsBeforeItsLastPassWhichEndsWithinItsWindow) {
  // Declared first, so that they outlive the fake's threads, which wait on
  // them.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  FakeService slow;
  slow.on_request([&](const testing::RecordedRequest& r, int) {
    if (r.method != "POST" || r.path != testing::ENTRIES) return;
    rig.clock.advance(3s);
    released.wait();
  });
  ASSERT_TRUE(slow.start().ok());
  for (int i = 0; i < 4; ++i) {
    testing::QueuedSegment row;
    row.id = fmt::format("01890000-0000-7000-8000-00000000000{}", i);
    row.workspace_id = slow.config().workspace_id;
    row.project_id = WEBSITE;
    row.created_at = 1000 + i;
    testing::HeldSpool spool(*rig.tracker);
    testing::queue_row(*spool, row);
  }
  SessionPlan p = plan();
  p.workspace_id = slow.config().workspace_id;
  p.sync_context = testing::paired_context(slow, WEBSITE);
  p.assignment.task_id.reset();
  start(std::move(p));
  open_segment(20s);

  auto stopped = std::async(std::launch::async, [&] { return stop_session(*rig.tracker); });
  const bool returned = stopped.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the stop waited for its last pass";
  // By its return the last segment and its span were in the spool.
  EXPECT_EQ(count("pending_segments"), 5);
  EXPECT_EQ(count("pending_app_usage"), 1);
  EXPECT_FALSE(rig.tracker->status().running);
  release.set_value();
  EXPECT_EQ(stopped.get(), StopOutcome::Stopped);
  wait_for_final_flush(*rig.tracker);

  // Requests began at 0 s and 3 s of its window; at 6 s it had ended, and
  // what it did not send stays queued for the background sync.
  EXPECT_EQ(slow.requests_to("POST", testing::ENTRIES).size(), 2u);
  EXPECT_EQ(count("pending_segments"), 3);
  EXPECT_TRUE(logs.contains("info " + TRACKER + "final flush: 2 uploaded, 3 pending"))
      << logs.dump();
  EXPECT_EQ(logs.count("tracker stopped"), 1u);
  EXPECT_EQ(rig.tracker->status().pending_count, 3u);
}

TEST_F(SessionTest, AStopFollowedAtOnceByAStartKeepsTheSessionsApart) {
  start(plan(WEBSITE));
  capture_tick();  // opens the first session's segment
  for (int i = 0; i < 3; ++i) capture_tick();
  const WallTime first_stop = rig.clock.now();
  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);

  start(plan(INTERNAL));
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_FALSE(held->open_segment) << "nothing of the first session is left";
  }
  rig.window->set_window("Editor", "notes.txt");  // the very same window
  capture_tick();
  const WallTime second_open = rig.clock.now();
  for (int i = 0; i < 3; ++i) capture_tick();
  EXPECT_EQ(stop_and_flush(*rig.tracker), StopOutcome::Stopped);

  // One entry per session, each booked to its own project, neither reaching
  // into the other's time.
  auto entries = fake.time_entries();
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end(),
            [](const json& a, const json& b) { return a["startTime"] < b["startTime"]; });
  EXPECT_EQ(entries[0]["projectId"], WEBSITE);
  EXPECT_EQ(entries[0]["endTime"], time::rfc3339_utc_offset(first_stop));
  EXPECT_EQ(entries[1]["projectId"], INTERNAL);
  EXPECT_EQ(entries[1]["startTime"], time::rfc3339_utc_offset(second_open));
}

}  // namespace
}  // namespace fw::tracking
