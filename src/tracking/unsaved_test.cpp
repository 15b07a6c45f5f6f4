#include "tracking/unsaved.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/forked_child.hpp"
#include "testing/log_capture.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tracker_rig.hpp"
#include "testing/unchangeable.hpp"
#include "util/time.hpp"

namespace fw::tracking {
namespace {

using std::chrono::seconds;
using testing::LogCapture;
using testing::TrackerRig;

// A capture loop of the rig's tracker, driven tick by tick: each tick puts
// the next window title in front, 20 s after the one before.
struct Ticks {
  TrackerRig& rig;
  CaptureSession session;
  CaptureLoop loop;

  explicit Ticks(TrackerRig& r)
      : rig(r),
        session(r.begin_session("ws-1", {}, {"proj", std::nullopt, "work", true})),
        loop(*r.tracker, session) {
    loop.begin();
  }
  void to(const std::string& title) {
    rig.window->set_window("Editor", title);
    rig.clock.advance(seconds(20));
    loop.tick();
  }
  size_t waiting() {
    testing::HeldState held(*rig.tracker);
    return held->unsaved.size();
  }
  std::string titles() {
    testing::HeldSpool spool(*rig.tracker);
    return testing::segment_titles(spool->conn());
  }
};

// The spool's folder made such that no file can be made in it (SQLite then
// cannot make its journal): the segments closed meanwhile, and their spans,
// wait in memory, the status says the spool is not saving, and the first
// tick once files can be made again writes them in order.
TEST(Unsaved, AFolderWhereNoFileCanBeMadeKeepsTheSegmentsUntilItCan) {
  TrackerRig rig;
  LogCapture log;
  Ticks t(rig);
  t.to("one");
  {
    testing::Unchangeable frozen(rig.spool_path().parent_path());
    ASSERT_TRUE(frozen.ok()) << frozen.why();
    t.to("two");
    t.to("three");
    EXPECT_EQ(t.waiting(), 2u);
    EXPECT_TRUE(
        log.contains("error fennowick_desktop_agent_lib::tracker: buffer enqueue failed: "
                     "unable to open database file"))
        << log.dump();
    const auto status = status_json(rig.tracker->status());
    EXPECT_EQ(status["local_db_state"], "unavailable");
    EXPECT_EQ(status["last_error"], "buffer: unable to open database file");
  }
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 0);
  t.to("four");
  EXPECT_EQ(t.waiting(), 0u);
  EXPECT_EQ(t.titles(), "one,two,three");
  // Each segment's span too, once.
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_app_usage"), 3);
  const auto status = status_json(rig.tracker->status());
  EXPECT_EQ(status["local_db_state"], "healthy");
  EXPECT_EQ(status["last_error"], nullptr);
  EXPECT_EQ(status["pending_count"], 3);
}

// A full disk: what does not fit waits in memory until there is room again.
TEST(Unsaved, AFullDiskKeepsTheSegmentsUntilThereIsRoom) {
  testing::TempDir dir;
  const auto disk = dir / "disk";
  std::filesystem::create_directories(disk);
  const std::string report = testing::in_child([&]() -> std::string {
    if (auto skip = testing::mount_small_tmpfs(disk, "512k")) return *skip;
    std::string failures;
    TrackerRig rig(disk);
    Ticks t(rig);
    t.to("one");
    if (!testing::fill_disk(disk)) return "the disk could not be filled";
    t.to("two");
    t.to("three");
    if (t.waiting() != 2) failures += "waiting: " + std::to_string(t.waiting()) + "; ";
    const auto full = status_json(rig.tracker->status());
    if (full["local_db_state"] != "unavailable")
      failures += "state while full: " + full["local_db_state"].dump() + "; ";
    if (full["last_error"] != "buffer: database or disk is full")
      failures += "last_error while full: " + full["last_error"].dump() + "; ";
    std::filesystem::remove(disk / "filler");
    t.to("four");
    if (t.waiting() != 0) failures += "still waiting: " + std::to_string(t.waiting()) + "; ";
    if (t.titles() != "one,two,three") failures += "segments: " + t.titles() + "; ";
    const auto after = status_json(rig.tracker->status());
    if (after["local_db_state"] != "healthy")
      failures += "state after: " + after["local_db_state"].dump() + "; ";
    if (!after["last_error"].is_null())
      failures += "last_error after: " + after["last_error"].dump() + "; ";
    return failures;
  });
  if (report.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// Closed segment number `n`, of ten seconds, ended now on the rig's clock.
UnsavedRecord record_of(TrackerRig& rig, int n) {
  UnsavedRecord record;
  record.workspace_id = "ws-1";
  record.segment.id = "seg-" + std::to_string(n);
  record.segment.app_name = "Editor";
  record.segment.window_title = "title " + std::to_string(n);
  record.segment.duration_seconds = 10;
  record.segment.ended_at = rig.clock.now();
  record.segment.started_at = record.segment.ended_at - seconds(10);
  record.segment.samples = 5;
  record.segment.active_samples = 5;
  return record;
}

// No more than MAX_UNSAVED_RECORDS wait: what the spool refuses beyond them
// is lost, and said so at level error; the rest are written once it can.
TEST(Unsaved, ABoundedNumberWaitsAndWhatComesBeyondIsLost) {
  TrackerRig rig;
  LogCapture log;
  rig.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON pending_segments "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  size_t dropped = 0;
  for (size_t n = 0; n < MAX_UNSAVED_RECORDS + 2; ++n) {
    rig.tracker->with_state([&](Tracker::LockedState& locked) {
      dropped += save_closed(locked, record_of(rig, static_cast<int>(n))).dropped ? 1 : 0;
    });
  }
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(log.count("error fennowick_desktop_agent_lib::tracker: " +
                      std::to_string(MAX_UNSAVED_RECORDS) +
                      " closed segments wait in memory for the spool already; this one is lost: "
                      "Editor — title "),
            2u)
      << log.dump();
  rig.exec("DROP TRIGGER refuse");
  rig.tracker->with_state([&](Tracker::LockedState& locked) {
    EXPECT_EQ(save_unsaved(locked), std::nullopt);
    EXPECT_TRUE(locked.state.unsaved.empty());
  });
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"),
            static_cast<int64_t>(MAX_UNSAVED_RECORDS));
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE id = 'seg-0'"), 1);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE id = 'seg-" +
                      std::to_string(MAX_UNSAVED_RECORDS) + "'"),
            0);
  EXPECT_TRUE(log.contains("wrote " + std::to_string(MAX_UNSAVED_RECORDS) +
                           " closed segment(s) that waited in memory for the spool"))
      << log.dump();
}

// The capture loop and the stop write a closed segment the one same way:
// the policy decides the span, and only the log lines' words differ.
TEST(Unsaved, EveryClosedSegmentIsWrittenTheOneWayInItsWritersWords) {
  struct Case {
    const char* name;
    ClosedBy by;
    std::optional<AppUsagePolicy> policy;
    int64_t spans;             // spans queued when the spool takes writes
    std::string refusal;       // the segment's refusal as logged
    std::string span_refusal;  // the span's refusal as logged
  };
  const std::string TRACKER = "fennowick_desktop_agent_lib::tracker: ";
  const std::vector<Case> cases = {
      {"tick", ClosedBy::CaptureTick, AppUsagePolicy{}, 1,
       "error " + TRACKER + "buffer enqueue failed: refused",
       "warning " + TRACKER + "app usage enqueue failed: refused"},
      {"tick, spans off", ClosedBy::CaptureTick, AppUsagePolicy{false, false, false, false}, 0,
       "error " + TRACKER + "buffer enqueue failed: refused", ""},
      {"stop", ClosedBy::Stop, AppUsagePolicy{}, 1,
       "warning " + TRACKER +
           "final segment enqueue failed, kept in memory until the spool takes writes: refused",
       "warning " + TRACKER + "app usage enqueue on stop failed: refused"},
      {"stop, no policy", ClosedBy::Stop, std::nullopt, 0,
       "warning " + TRACKER +
           "final segment enqueue failed, kept in memory until the spool takes writes: refused",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TrackerRig rig;
      const ClosedWrite written = rig.tracker->with_state([&](Tracker::LockedState& locked) {
        return write_closed_segment(locked, "ws-1", {}, record_of(rig, 1).segment, c.policy, c.by);
      });
      EXPECT_TRUE(written.segment_saved);
      EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE id = 'seg-1'"), 1);
      EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_app_usage"), c.spans);
    }
    TrackerRig rig;
    LogCapture log;
    rig.exec(
        "CREATE TRIGGER refuse_segment BEFORE INSERT ON pending_segments "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_span BEFORE INSERT ON pending_app_usage "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const ClosedWrite written = rig.tracker->with_state([&](Tracker::LockedState& locked) {
      return write_closed_segment(locked, "ws-1", {}, record_of(rig, 1).segment, c.policy, c.by);
    });
    EXPECT_FALSE(written.segment_saved);
    EXPECT_EQ(written.segment_error, "refused");
    EXPECT_EQ(written.span_error.has_value(), c.spans > 0);
    EXPECT_EQ(log.count(c.refusal), 1u) << log.dump();
    if (!c.span_refusal.empty()) {
      EXPECT_EQ(log.count(c.span_refusal), 1u) << log.dump();
    }
    EXPECT_EQ(log.count("app usage enqueue"), c.span_refusal.empty() ? 0u : 1u) << log.dump();
  }
}

}  // namespace
}  // namespace fw::tracking
