#include "tracking/segments.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "spool/local_db.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace fw::tracking {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const WallTime T0 = WallTime(seconds(1767323045));

using Spool = testing::TempSpool;

OpenSegment open_at(WallTime start) {
  OpenSegment s;
  s.app_name = "Editor";
  s.window_title = "notes";
  s.started_at = start;
  s.last_seen_at = start;
  return s;
}

TEST(CloseOpenSegment, KeepsWholeSecondsOfAtLeastFive) {
  struct Case {
    milliseconds start_offset, end_offset;
    std::optional<int64_t> duration;
  } cases[] = {
      {milliseconds(0), milliseconds(4000), std::nullopt},
      {milliseconds(0), milliseconds(5000), 5},
      {milliseconds(900), milliseconds(5800), std::nullopt},  // 4.9 s truncates to 4
      {milliseconds(100), milliseconds(5200), 5},             // 5.1 s truncates to 5
      {milliseconds(0), milliseconds(12999), 12},
      {milliseconds(5000), milliseconds(0), std::nullopt},  // the clock went back
  };
  for (const Case& c : cases) {
    std::optional<OpenSegment> slot = open_at(T0 + c.start_offset);
    const std::string id = slot->id;
    slot->keystroke_count = 3;
    slot->samples = 4;
    slot->active_samples = 2;
    const WallTime end = T0 + c.end_offset;
    const auto closed = close_open_segment(slot, end);
    EXPECT_FALSE(slot.has_value());
    ASSERT_EQ(closed.has_value(), c.duration.has_value()) << c.end_offset.count();
    if (!closed) continue;
    EXPECT_EQ(closed->id, id);
    EXPECT_EQ(closed->duration_seconds, *c.duration);
    EXPECT_EQ(closed->started_at, T0 + c.start_offset);
    EXPECT_EQ(closed->ended_at, end);
    EXPECT_EQ(closed->app_name, "Editor");
    EXPECT_EQ(closed->keystroke_count, 3u);
    EXPECT_EQ(closed->samples, 4u);
    EXPECT_EQ(closed->active_samples, 2u);
  }
  std::optional<OpenSegment> empty;
  EXPECT_EQ(close_open_segment(empty, T0), std::nullopt);
}

// A sample further from the segment's latest one than the idle threshold, or
// before it, lies across a gap; closing across it ends the segment at that
// latest sample.
TEST(CloseOpenSegment, AcrossAGapEndsAtTheLatestSample) {
  const WallTime last = T0 + seconds(20);
  const Nanos ns(1);
  struct Case {
    Nanos after_last;  // the new sample's time, from the latest one
    uint64_t threshold;
    bool gap;
  } cases[] = {
      {seconds(60), 60, false},
      {seconds(60) + ns, 60, true},
      {seconds(59), 60, false},
      {seconds(0), 60, false},
      {seconds(0), 0, false},
      {ns, 0, true},
      {-ns, 60, true},  // the wall clock was set back
      {-std::chrono::hours(1), 60, true},
      {std::chrono::hours(1), 3600, false},
      {std::chrono::hours(1), std::numeric_limits<uint64_t>::max(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.after_last.count()) + " ns, threshold " +
                 std::to_string(c.threshold));
    OpenSegment seg = open_at(T0);
    seg.last_seen_at = last;
    const WallTime t = last + c.after_last;
    EXPECT_EQ(lies_across_gap(seg, t, c.threshold), c.gap);
    std::optional<OpenSegment> slot = seg;
    const auto closed = close_open_segment(slot, t, c.threshold);
    EXPECT_FALSE(slot);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->ended_at, c.gap ? last : t);
    EXPECT_EQ(closed->duration_seconds, c.gap ? 20 : 20 + whole_seconds_between(last, t));
  }
  // Times at both ends of the range are compared without overflow.
  OpenSegment first = open_at(WallTime::min());
  EXPECT_TRUE(lies_across_gap(first, WallTime::max(), 60));
  EXPECT_FALSE(lies_across_gap(first, WallTime::max(), std::numeric_limits<uint64_t>::max()));
  OpenSegment latest = open_at(WallTime::max());
  EXPECT_TRUE(lies_across_gap(latest, WallTime::min(), std::numeric_limits<uint64_t>::max()));
  // An empty slot gives nothing.
  std::optional<OpenSegment> empty;
  EXPECT_FALSE(close_open_segment(empty, T0, 60));
}

TEST(OpenSegment, EverySegmentHasAnIdOfItsOwn) {
  const OpenSegment a = open_at(T0);
  const OpenSegment b = open_at(T0);
  EXPECT_NE(a.id, b.id);
  for (const std::string& id : {a.id, b.id}) {
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '7');
  }
}

TEST(EnqueueSegment, WritesTheRowUnderTheSegmentsIdAndDropsTheCheckpoint) {
  Spool s;
  SessionAssignment a{"proj", std::nullopt, "desc", true};
  OpenSegment open = open_at(T0 + milliseconds(700));
  open.last_seen_at = T0 + seconds(40);
  ASSERT_TRUE(write_checkpoint(s.conn(), "ws", a, open, T0 + seconds(40)).ok());
  EXPECT_EQ(s.text("SELECT id FROM open_segment_checkpoint"), open.id);

  std::optional<OpenSegment> slot = open;
  const auto closed = close_open_segment(slot, T0 + seconds(45));
  ASSERT_TRUE(closed);
  auto id = enqueue_segment(s.conn(), "ws", a, *closed);
  ASSERT_TRUE(id.ok()) << id.error().display();
  EXPECT_EQ(*id, open.id);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments WHERE id = '" + *id +
                    "' AND started_at = 1767323045 AND ended_at = 1767323090 AND "
                    "app_name = 'Editor' AND window_title = 'notes' AND duration_seconds = 44 "
                    "AND project_id = 'proj' AND task_id IS NULL AND description = 'desc' AND "
                    "workspace_id = 'ws' AND billable = 1 AND blocked_reason IS NULL"),
            1);
}

TEST(EnqueueSegment, AnotherSegmentDropsTheCheckpointAndQueuedRowsStay) {
  Spool s;
  SessionAssignment a;
  OpenSegment other = open_at(T0);
  other.last_seen_at = T0 + seconds(20);
  ASSERT_TRUE(write_checkpoint(s.conn(), "ws", a, other, T0 + seconds(20)).ok());

  // A segment the checkpoint does not stand for: it is deleted all the same.
  std::optional<OpenSegment> slot = open_at(T0 + seconds(100));
  const std::string own = slot->id;
  auto closed = close_open_segment(slot, T0 + seconds(110));
  auto id = enqueue_segment(s.conn(), "ws", a, *closed);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, own);
  EXPECT_NE(*id, other.id);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);

  // A row already queued under the segment's id (start-up recovered it from
  // the checkpoint) is left as it was.
  ASSERT_TRUE(write_checkpoint(s.conn(), "ws", a, other, T0 + seconds(20)).ok());
  ASSERT_TRUE(s.conn()
                  .exec(("INSERT INTO pending_segments (id, started_at, ended_at, "
                         "duration_seconds, workspace_id) VALUES ('" +
                         other.id + "', 1767323045, 1767323065, 20, 'ws')")
                            .c_str())
                  .ok());
  slot = other;
  closed = close_open_segment(slot, T0 + seconds(30));
  ASSERT_TRUE(enqueue_segment(s.conn(), "ws", a, *closed).ok());
  EXPECT_EQ(s.count("SELECT duration_seconds FROM pending_segments WHERE id = '" + other.id + "'"),
            20);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
}

TEST(EnqueueSegment, FailureChangesNothing) {
  Spool s;
  SessionAssignment a;
  OpenSegment open = open_at(T0);
  open.last_seen_at = T0 + seconds(30);
  ASSERT_TRUE(write_checkpoint(s.conn(), "ws", a, open, T0 + seconds(30)).ok());
  ASSERT_TRUE(s.conn()
                  .exec("CREATE TRIGGER refuse AFTER DELETE ON open_segment_checkpoint "
                        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                  .ok());
  std::optional<OpenSegment> slot = open;
  auto closed = close_open_segment(slot, T0 + seconds(31));
  auto id = enqueue_segment(s.conn(), "ws", a, *closed);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().outermost(), "disk says no");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
}

TEST(WriteCheckpoint, OverwritesInPlaceUnderTheSegmentsId) {
  Spool s;
  SessionAssignment a{"p", "t", std::nullopt, false};
  OpenSegment open = open_at(T0 + milliseconds(500));
  open.window_title.reset();
  open.last_seen_at = T0 + milliseconds(30'400);
  ASSERT_TRUE(write_checkpoint(s.conn(), "ws", a, open, T0 + seconds(31)).ok());
  EXPECT_EQ(s.text("SELECT id FROM open_segment_checkpoint"), open.id);
  EXPECT_EQ(s.count("SELECT duration_seconds FROM open_segment_checkpoint"), 29);
  EXPECT_EQ(s.count("SELECT window_title IS NULL AND task_id = 't' AND billable = 0 FROM "
                    "open_segment_checkpoint"),
            1);
  EXPECT_EQ(s.count("SELECT updated_at FROM open_segment_checkpoint"), 1767323045 + 31);

  open.last_seen_at = T0 + seconds(61);
  ASSERT_TRUE(write_checkpoint(s.conn(), "ws", a, open, T0 + seconds(62)).ok());
  EXPECT_EQ(s.text("SELECT id FROM open_segment_checkpoint"), open.id);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  EXPECT_EQ(s.count("SELECT ended_at FROM open_segment_checkpoint"), 1767323045 + 61);
  EXPECT_EQ(s.count("SELECT duration_seconds FROM open_segment_checkpoint"), 60);
  EXPECT_EQ(s.count("SELECT updated_at FROM open_segment_checkpoint"), 1767323045 + 62);

  // The next segment takes the one row over, under its own id.
  OpenSegment next = open_at(T0 + seconds(70));
  next.last_seen_at = T0 + seconds(80);
  ASSERT_TRUE(write_checkpoint(s.conn(), "ws", a, next, T0 + seconds(80)).ok());
  EXPECT_EQ(s.text("SELECT id FROM open_segment_checkpoint"), next.id);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
}

TEST(WriteCheckpoint, DurationNeverBelowZero) {
  OpenSegment open = open_at(T0 + seconds(10));
  open.last_seen_at = T0;
  EXPECT_EQ(open_duration_seconds(open), 0);
}

TEST(SegmentLabel, JoinsWhatIsThere) {
  auto seg = [](std::optional<std::string> app, std::optional<std::string> title) {
    ClosedSegment s;
    s.app_name = std::move(app);
    s.window_title = std::move(title);
    return s;
  };
  EXPECT_EQ(segment_label(seg("Editor", "notes")), "Editor — notes");
  EXPECT_EQ(segment_label(seg("Editor", "")), "Editor");
  EXPECT_EQ(segment_label(seg("Editor", std::nullopt)), "Editor");
  EXPECT_EQ(segment_label(seg(std::nullopt, "notes")), "notes");
  EXPECT_EQ(segment_label(seg(std::nullopt, std::nullopt)), "Unknown");
}

}  // namespace
}  // namespace fw::tracking
