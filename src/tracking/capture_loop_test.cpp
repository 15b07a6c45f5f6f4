#include "tracking/capture_loop.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "testing/log_capture.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tracker_rig.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace fw::tracking {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::LogCapture;
using testing::TrackerRig;

// A session of the rig's tracker and its capture loop, driven tick by tick.
struct Session {
  TrackerRig& rig;
  CaptureSession session;
  CaptureLoop loop;

  Session(TrackerRig& r, AppUsagePolicy policy = {}, Nanos interval = seconds(10),
          uint64_t idle_threshold = 300)
      : rig(r), session(make(r, policy, interval, idle_threshold)), loop(*r.tracker, session) {
    loop.begin();
  }
  static CaptureSession make(TrackerRig& r, AppUsagePolicy policy, Nanos interval,
                             uint64_t idle_threshold) {
    CaptureSession s = r.begin_session("ws-1", policy, {"proj", std::nullopt, "work", true});
    s.interval = interval;
    s.idle_threshold_seconds = idle_threshold;
    return s;
  }

  /// Moves the clock on and runs one tick.
  void tick_after(Nanos d) {
    rig.clock.advance(d);
    loop.tick();
  }
  void tick() { tick_after(session.interval); }
  /// Puts the editor's window `title` in front and runs a tick 20 s later.
  void next(const std::string& title) {
    rig.window->set_window("Editor", title);
    tick_after(seconds(20));
  }

  std::optional<OpenSegment> open_segment() {
    testing::HeldState held(*rig.tracker);
    return held->open_segment;
  }
};

std::string text_of(TrackerRig& rig, const std::string& sql) {
  testing::HeldSpool spool(*rig.tracker);
  auto stmt = spool->conn().prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt.ok()) return "<error>";
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  if (!row.ok() || !*row) return "<no row>";
  return stmt->text(0).value_or("<not text>");
}

TEST(CaptureInterval, AtLeastTwoSecondsAndSaturating) {
  EXPECT_EQ(capture_interval(0), seconds(2));
  EXPECT_EQ(capture_interval(1), seconds(2));
  EXPECT_EQ(capture_interval(10), seconds(10));
  EXPECT_EQ(capture_interval(std::numeric_limits<uint64_t>::max()), Nanos::max());
  EXPECT_EQ(capture_interval(uint64_t{1} << 62), Nanos::max());
}

TEST(CaptureTick, SegmentsCutOnAppOrTitleChangeNotOnDomain) {
  TrackerRig rig;
  Session s(rig, {true, true, true, false});
  const WallTime start = rig.clock.now();
  rig.window->set_window("Firefox", "Docs");
  rig.address->set_text("https://A.example/path");
  s.tick();  // 10 s: opens
  rig.address->set_text("https://b.example/");
  s.tick();  // 20 s: same app and title, another domain: extends
  ASSERT_TRUE(s.open_segment());
  EXPECT_EQ(s.open_segment()->domain, "a.example");
  EXPECT_EQ(s.open_segment()->samples, 2u);

  rig.window->set_window("Firefox", "Mail");
  s.tick();  // 30 s: new title closes the 20 s segment and opens another
  rig.window->set_window("Mail Client", "Mail");
  s.tick();  // 40 s: same title, other application: closes 10 s

  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 2);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE window_title = 'Docs' AND "
                      "duration_seconds = 20 AND started_at = " +
                      std::to_string(fw::time::unix_seconds(start + seconds(10))) +
                      " AND project_id = 'proj' AND description = 'work' AND billable = 1"),
            1);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE window_title = 'Mail' AND "
                      "app_name = 'Firefox' AND duration_seconds = 10"),
            1);
  EXPECT_EQ(text_of(rig, "SELECT domain FROM pending_app_usage WHERE window_title = 'Docs'"),
            "a.example");
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_app_usage"), 2);
  ASSERT_TRUE(s.open_segment());
  EXPECT_EQ(s.open_segment()->app_name, "Mail Client");
  EXPECT_EQ(s.open_segment()->started_at, start + seconds(40));
}

TEST(CaptureTick, IdleClosesAndTheNextActiveSampleOpens) {
  TrackerRig rig;
  Session s(rig);
  const WallTime start = rig.clock.now();
  rig.window->set_window("Editor", "notes");
  s.tick();
  s.tick();
  rig.idle->set_idle_seconds(300);
  s.tick();  // 30 s: idle
  EXPECT_FALSE(s.open_segment());
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_TRUE(held->status.is_idle);
    EXPECT_EQ(held->status.idle_seconds, 300u);
    EXPECT_EQ(held->status.current_app, "Editor");
  }
  EXPECT_EQ(rig.query("SELECT ended_at - started_at FROM pending_segments"), 20);
  EXPECT_EQ(rig.query("SELECT ended_at FROM pending_segments"),
            fw::time::unix_seconds(start + seconds(30)));

  s.tick();  // still idle: nothing opens
  EXPECT_FALSE(s.open_segment());
  rig.idle->set_idle_seconds(299);
  s.tick();
  ASSERT_TRUE(s.open_segment());
  EXPECT_EQ(s.open_segment()->started_at, start + seconds(50));
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 1);
}

// Two samples further apart than the idle threshold by the wall clock (a
// suspend moves only the wall clock; a stopped process moves both), or a wall
// clock set back between them: the segment ends at the earlier sample and the
// later one starts afresh, as after an idle stretch.
TEST(CaptureTick, AGapBetweenSamplesIsNeverBooked) {
  enum Move { Suspend, Stopped, SetBack };
  struct Case {
    const char* what;
    Move move;
    Nanos by;  // from the sample before
    bool idle_after;
    bool split;
  } cases[] = {
      {"a suspend longer than the threshold", Suspend, seconds(61), false, true},
      {"a suspend as long as the threshold", Suspend, seconds(60), false, false},
      {"a suspend just under the threshold", Suspend, seconds(59), false, false},
      {"a stopped process for 145 s", Stopped, seconds(145), false, true},
      {"a stopped process for 60 s", Stopped, seconds(60), false, false},
      {"a suspend that wakes idle", Suspend, std::chrono::hours(2), true, true},
      {"a clock set back 5 s", SetBack, seconds(5), false, true},
      {"a clock set back an hour", SetBack, std::chrono::hours(1), false, true},
      {"a clock set back an hour, idle", SetBack, std::chrono::hours(1), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackerRig rig;
    Session s(rig, {true, false, false, false}, seconds(10), 60);
    const WallTime start = rig.clock.now();
    rig.window->set_window("Editor", "notes");
    s.tick();  // 10 s: opens
    s.tick();
    s.tick();  // 30 s: 20 s long, checkpointed
    ASSERT_EQ(rig.query("SELECT ended_at FROM open_segment_checkpoint"),
              fw::time::unix_seconds(start + seconds(30)));
    const WallTime last = rig.clock.now();
    if (c.move == Stopped) rig.clock.advance(c.by);
    if (c.move == Suspend) rig.clock.set_wall(last + c.by);
    if (c.move == SetBack) rig.clock.set_wall(last - c.by);
    const WallTime resumed = rig.clock.now();
    if (c.idle_after) rig.idle->set_idle_seconds(60);
    s.loop.tick();

    if (!c.split) {
      ASSERT_TRUE(s.open_segment());
      EXPECT_EQ(s.open_segment()->started_at, start + seconds(10));
      EXPECT_EQ(s.open_segment()->last_seen_at, resumed);
      EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 0);
      continue;
    }
    // The segment before the gap, with its span, ends at its last sample.
    EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 1);
    EXPECT_EQ(rig.query("SELECT started_at FROM pending_segments"),
              fw::time::unix_seconds(start + seconds(10)));
    EXPECT_EQ(rig.query("SELECT ended_at FROM pending_segments"), fw::time::unix_seconds(last));
    EXPECT_EQ(rig.query("SELECT duration_seconds FROM pending_segments"), 20);
    EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_app_usage"), 1);
    EXPECT_EQ(rig.query("SELECT ended_at FROM pending_app_usage"), fw::time::unix_seconds(last));
    EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
    if (c.idle_after) {
      EXPECT_FALSE(s.open_segment());
      continue;
    }
    // The sample after it opens the next segment, which grows from there.
    ASSERT_TRUE(s.open_segment());
    EXPECT_EQ(s.open_segment()->started_at, resumed);
    EXPECT_EQ(s.open_segment()->samples, 1u);
    s.tick();
    rig.window->set_window("Editor", "mail");
    s.tick();
    EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 2);
    EXPECT_EQ(rig.query("SELECT duration_seconds FROM pending_segments WHERE started_at = " +
                        std::to_string(fw::time::unix_seconds(resumed))),
              20);
  }
}

// The checkpoint is never extended over a gap: the segment before it goes to
// the queue with the checkpoint's id, and the next segment's checkpoint starts
// at the sample after the gap.
TEST(CaptureTick, TheCheckpointFollowsTheSegmentAcrossAGap) {
  TrackerRig rig;
  Session s(rig, {}, seconds(10), 60);
  const WallTime start = rig.clock.now();
  rig.window->set_window("Editor", "notes");
  s.tick();
  s.tick();
  s.tick();  // 30 s: the first checkpoint
  const std::string before = text_of(rig, "SELECT id FROM open_segment_checkpoint");
  s.tick();  // 40 s
  // Stopped for 90 s: the checkpoint is due again at the first sample after.
  rig.clock.advance(seconds(90));
  const WallTime resumed = rig.clock.now();
  s.loop.tick();
  EXPECT_EQ(text_of(rig, "SELECT id FROM pending_segments"), before);
  EXPECT_EQ(rig.query("SELECT ended_at FROM pending_segments"),
            fw::time::unix_seconds(start + seconds(40)));
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 0)
      << "a segment of one sample has no checkpoint";
  s.tick();  // 10 s into the next segment: the checkpoint is still due
  ASSERT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  EXPECT_NE(text_of(rig, "SELECT id FROM open_segment_checkpoint"), before);
  EXPECT_EQ(rig.query("SELECT started_at FROM open_segment_checkpoint"),
            fw::time::unix_seconds(resumed));
  EXPECT_EQ(rig.query("SELECT duration_seconds FROM open_segment_checkpoint"), 10);
}

TEST(CaptureTick, FourSecondsAreDroppedAndFiveKeptOnFractionalTimes) {
  TrackerRig rig;
  Session s(rig, {}, seconds(1));
  rig.window->set_window("Editor", "a");
  s.tick_after(milliseconds(500));  // opens at 0.5 s
  rig.window->set_window("Viewer", "b");
  s.tick_after(milliseconds(4400));  // 4.9 s later: dropped; b opens at 4.9 s
  rig.window->set_window("Editor", "c");
  s.tick_after(milliseconds(5000));  // exactly 5 s: kept
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 1);
  EXPECT_EQ(text_of(rig, "SELECT window_title FROM pending_segments"), "b");
  EXPECT_EQ(rig.query("SELECT duration_seconds FROM pending_segments"), 5);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
}

// One booked row, of a segment or of an app-usage span: its times as seconds
// from the session's start.
struct Booked {
  std::string app, title;
  int64_t start = 0, seconds = 0;
  bool operator==(const Booked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Booked& b) {
  return out << b.app << " \"" << b.title << "\" from " << b.start << " s for " << b.seconds
             << " s";
}

std::vector<Booked> booked_rows(TrackerRig& rig, const std::string& table, WallTime origin) {
  testing::HeldSpool spool(*rig.tracker);
  auto stmt = spool->conn().prepare("SELECT app_name, window_title, started_at, ended_at FROM " +
                                    table + " ORDER BY started_at");
  EXPECT_TRUE(stmt.ok());
  std::vector<Booked> rows;
  if (!stmt.ok()) return rows;
  const int64_t zero = fw::time::unix_seconds(origin);
  while (stmt->step().value_or(false)) {
    const int64_t started = stmt->int64(2).value_or(-1);
    rows.push_back({stmt->text(0).value_or("?"), stmt->optional_text(1).value_or("?").value_or(""),
                    started - zero, stmt->int64(3).value_or(-1) - started});
  }
  return rows;
}

// A window whose title changes faster than the shortest segment kept (a
// build or a download showing progress in its title, a counter in a browser
// tab) books its time: the short pieces of one application stay one segment,
// under the latest title, until it is long enough; its span follows it. A
// stay of an application shorter than that in all is still not booked.
TEST(CaptureTick, TitlesThatChangeFastKeepTheirTime) {
  struct Stay {
    std::string app;
    int64_t title_every_ms;  // 0: one title throughout
    int64_t seconds;
  };
  struct Case {
    const char* what;
    std::vector<Stay> stays;
    std::vector<Booked> booked;
  } cases[] = {
      {"titles every 0.1 s",
       {{"Terminal", 100, 30}},
       {{"Terminal", "Terminal 40", 2, 6},
        {"Terminal", "Terminal 100", 8, 6},
        {"Terminal", "Terminal 160", 14, 6},
        {"Terminal", "Terminal 220", 20, 6},
        {"Terminal", "Terminal 280", 26, 6}}},
      {"titles every 2 s",
       {{"Terminal", 2000, 30}},
       {{"Terminal", "Terminal 2", 2, 6},
        {"Terminal", "Terminal 5", 8, 6},
        {"Terminal", "Terminal 8", 14, 6},
        {"Terminal", "Terminal 11", 20, 6},
        {"Terminal", "Terminal 14", 26, 6}}},
      {"titles every 6 s",
       {{"Terminal", 6000, 30}},
       {{"Terminal", "Terminal 0", 2, 6},
        {"Terminal", "Terminal 1", 8, 6},
        {"Terminal", "Terminal 2", 14, 6},
        {"Terminal", "Terminal 3", 20, 6},
        {"Terminal", "Terminal 4", 26, 6}}},
      {"a fast stay between two steady ones",
       {{"Editor", 0, 20}, {"Terminal", 100, 18}, {"Editor", 0, 20}},
       {{"Editor", "Editor", 2, 20},
        {"Terminal", "Terminal 40", 22, 6},
        {"Terminal", "Terminal 100", 28, 6},
        {"Terminal", "Terminal 160", 34, 6},
        {"Editor", "Editor", 40, 20}}},
      {"a fast stay shorter than the minimum",
       {{"Editor", 0, 20}, {"Terminal", 100, 4}, {"Editor", 0, 20}},
       {{"Editor", "Editor", 2, 20}, {"Editor", "Editor", 26, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackerRig rig;
    Session s(rig, {true, false, true, false}, seconds(2));
    const WallTime origin = rig.clock.now();
    // The stays follow each other from the first sample, 2 s in; after the
    // last one the user is idle, which closes the open segment.
    int64_t from = 2;
    for (const Stay& stay : c.stays) {
      for (int64_t at = from; at < from + stay.seconds; at += 2) {
        const std::string title =
            stay.title_every_ms == 0
                ? stay.app
                : stay.app + " " + std::to_string((at - from) * 1000 / stay.title_every_ms);
        rig.window->set_window(stay.app, title);
        s.tick();
      }
      from += stay.seconds;
    }
    rig.idle->set_idle_seconds(300);
    s.tick();
    EXPECT_FALSE(s.open_segment());
    EXPECT_EQ(booked_rows(rig, "pending_segments", origin), c.booked);
    EXPECT_EQ(booked_rows(rig, "pending_app_usage", origin), c.booked);
  }
}

TEST(CaptureTick, WithoutCountingActivityComesFromIdleTime) {
  TrackerRig rig;
  Session s(rig, {true, false, false, false});
  rig.window->set_window("Editor", "notes");
  rig.input->play(50, 50);  // no listener was asked for: nothing counts
  for (uint64_t idle : {0, 11, 10, 4}) {
    rig.idle->set_idle_seconds(idle);
    s.tick();
  }
  ASSERT_TRUE(s.open_segment());
  EXPECT_EQ(s.open_segment()->samples, 4u);
  EXPECT_EQ(s.open_segment()->active_samples, 3u);
  EXPECT_EQ(s.open_segment()->keystroke_count, 0u);
  EXPECT_EQ(rig.input->starts(), 0);
  rig.window->set_window("Editor", "other");
  s.tick();
  EXPECT_EQ(rig.query("SELECT activity_level FROM pending_app_usage"), 75);
}

TEST(CaptureTick, CountingOnUsesTheTicksCountsAndDropsThoseTakenWhileOff) {
  TrackerRig rig;
  LogCapture log;
  const AppUsagePolicy counting{true, false, false, true};
  Session s(rig, counting);
  rig.window->set_window("Editor", "notes");
  s.tick();  // starts the listener; nothing counted yet: inactive
  EXPECT_EQ(rig.input->starts(), 1);
  EXPECT_EQ(log.count("info fennowick_desktop_agent_lib::tracker: activity capture: OS "
                      "keyboard/mouse hook started (workspace allows input activity; counts "
                      "only, never content)"),
            1u)
      << log.dump();
  rig.input->play(5, 2);
  s.tick();  // active
  rig.input->play(0, 1);
  s.tick();  // active
  s.tick();  // no input: inactive although idle time is 0
  s.session.app_usage->exchange({true, false, false, false});
  rig.input->play(100, 100);
  s.tick();  // counting off: taken and dropped; active by idle time
  s.session.app_usage->exchange(counting);
  s.tick();  // the dropped counts do not come back: inactive
  ASSERT_TRUE(s.open_segment());
  EXPECT_EQ(s.open_segment()->keystroke_count, 5u);
  EXPECT_EQ(s.open_segment()->mouse_event_count, 3u);
  EXPECT_EQ(s.open_segment()->samples, 6u);
  EXPECT_EQ(s.open_segment()->active_samples, 3u);
  EXPECT_EQ(rig.input->starts(), 1);
  rig.window->set_window("Editor", "next");
  rig.input->play(7, 0);
  s.tick();
  EXPECT_EQ(rig.query("SELECT keystroke_count FROM pending_app_usage"), 5);
  EXPECT_EQ(rig.query("SELECT mouse_event_count FROM pending_app_usage"), 3);
  EXPECT_EQ(rig.query("SELECT activity_level FROM pending_app_usage"), 50);
  EXPECT_EQ(s.open_segment()->keystroke_count, 7u) << "the closing tick's input opens the next";
}

TEST(CaptureTick, ListenerThatFailsToStartMeansCountingOff) {
  TrackerRig rig;
  rig.input->set_start_result(Error::msg("no XInput 2"));
  LogCapture log;
  Session s(rig, {true, false, false, true});
  rig.window->set_window("Editor", "notes");
  for (int i = 0; i < 4; ++i) s.tick();
  EXPECT_EQ(rig.input->starts(), 1) << "asked once, not on every tick";
  EXPECT_EQ(log.count("input listener not started"), 1u) << log.dump();
  EXPECT_FALSE(log.contains("hook started")) << log.dump();
  {
    testing::HeldState held(*rig.tracker);
    ASSERT_TRUE(held->counters);
    EXPECT_FALSE(held->counters->listening);
  }
  // Idle time 0 on every sample: active, not a measurement of no input.
  EXPECT_EQ(s.open_segment()->active_samples, 4u);
  rig.window->set_window("Editor", "next");
  s.tick();
  EXPECT_EQ(rig.query("SELECT activity_level FROM pending_app_usage"), 100);
}

TEST(CaptureTick, LaterSessionsShareTheListenerAndCountOnlyTheirOwnInput) {
  TrackerRig rig;
  const AppUsagePolicy counting{true, false, false, true};
  std::shared_ptr<platform::ActivityCounters> first_counters;
  {
    Session first(rig, counting);
    rig.window->set_window("Editor", "notes");
    first.tick();
    first_counters = first.session.counters;
    rig.end_session(first.session);
  }
  // Typing while no session runs.
  rig.input->play(100, 40);

  Session second(rig, counting);  // its first, consumed tick empties the counters
  EXPECT_EQ(second.session.counters, first_counters);
  rig.input->play(3, 1);
  second.tick();
  EXPECT_EQ(rig.input->starts(), 1);
  ASSERT_TRUE(second.open_segment());
  EXPECT_EQ(second.open_segment()->keystroke_count, 3u);
  EXPECT_EQ(second.open_segment()->mouse_event_count, 1u);
}

TEST(CaptureTick, ATickOfAStoppedSessionChangesNothing) {
  TrackerRig rig;
  std::optional<Session> old_session;
  old_session.emplace(rig);
  rig.window->set_window("Editor", "notes");
  old_session->tick();
  rig.end_session(old_session->session);
  // The next session starts before the old loop's late tick gets the lock.
  Session next(rig);
  rig.window->set_window("Late", "after the stop");
  old_session->tick();
  EXPECT_FALSE(next.open_segment()) << "no segment leaks into the next session";
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_EQ(held->status.current_window, "notes");
    EXPECT_TRUE(held->status.running);
  }
  for (int i = 0; i < 5; ++i) old_session->tick();
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 0);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);

  next.tick();
  ASSERT_TRUE(next.open_segment());
  EXPECT_EQ(next.open_segment()->app_name, "Late");
}

TEST(CaptureTick, ATickThatClosesASegmentShowsTheNewPendingCount) {
  TrackerRig rig;
  Session s(rig);
  rig.window->set_window("Editor", "draft");
  s.tick();
  s.tick();  // a 10 s segment is open
  EXPECT_EQ(rig.tracker->status().pending_count, 0u);

  rig.window->set_window("Editor", "mail");
  s.tick();
  const StatusSnapshot after = rig.tracker->status();
  EXPECT_EQ(after.current_window, "mail");
  EXPECT_EQ(after.pending_count, 1u);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE window_title = 'draft'"), 1);

  // A segment that cannot be written leaves the count shown.
  rig.window->set_window("Editor", "notes");
  s.tick();
  rig.exec("DROP TABLE pending_segments");
  rig.window->set_window("Editor", "draft");
  s.tick();
  EXPECT_EQ(rig.tracker->status().pending_count, 2u);
}

TEST(CaptureTick, CheckpointEveryThirtySecondsWithOneId) {
  TrackerRig rig;
  Session s(rig);
  const int64_t start = fw::time::unix_seconds(rig.clock.now());
  rig.window->set_window("Editor", "notes");
  s.tick();  // 10 s
  s.tick();  // 20 s
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
  s.tick();  // 30 s since the loop started: first checkpoint
  ASSERT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  const std::string id = text_of(rig, "SELECT id FROM open_segment_checkpoint");
  EXPECT_EQ(rig.query("SELECT started_at FROM open_segment_checkpoint"), start + 10);
  EXPECT_EQ(rig.query("SELECT ended_at FROM open_segment_checkpoint"), start + 30);
  EXPECT_EQ(rig.query("SELECT duration_seconds FROM open_segment_checkpoint"), 20);
  EXPECT_EQ(text_of(rig,
                    "SELECT project_id || workspace_id || description FROM "
                    "open_segment_checkpoint"),
            "projws-1work");
  s.tick();  // 40 s
  s.tick();  // 50 s
  EXPECT_EQ(rig.query("SELECT ended_at FROM open_segment_checkpoint"), start + 30);
  s.tick();  // 60 s: 30 s after the last write
  EXPECT_EQ(rig.query("SELECT ended_at FROM open_segment_checkpoint"), start + 60);
  EXPECT_EQ(text_of(rig, "SELECT id FROM open_segment_checkpoint"), id);

  rig.window->set_window("Editor", "other");
  s.tick();  // 70 s: the segment closes under the checkpoint's id
  EXPECT_EQ(text_of(rig, "SELECT id FROM pending_segments"), id);
  EXPECT_EQ(rig.query("SELECT duration_seconds FROM pending_segments"), 60);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
}

TEST(CaptureTick, CheckpointWaitsForFiveSecondsAndRetriesAFailureAtOnce) {
  TrackerRig rig;
  LogCapture log;
  Session s(rig);
  for (const char* title : {"a", "b", "c"}) {  // a new segment on every tick to 30 s
    rig.window->set_window("Editor", title);
    s.tick();
  }
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 0) << "0 s long";
  rig.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON open_segment_checkpoint "
      "BEGIN SELECT RAISE(ABORT, 'checkpoint refused'); END");
  s.tick();  // 40 s: due, 10 s long, fails
  EXPECT_TRUE(
      log.contains("warning fennowick_desktop_agent_lib::tracker: checkpoint write "
                   "failed: checkpoint refused"))
      << log.dump();
  rig.exec("DROP TRIGGER refuse");
  s.tick();  // 50 s: tried again on the very next tick
  EXPECT_EQ(rig.query("SELECT duration_seconds FROM open_segment_checkpoint"), 20);
}

TEST(CaptureTick, FailedSegmentWriteIsShownAndTheSpanStillWritten) {
  TrackerRig rig;
  LogCapture log;
  Session s(rig);
  rig.window->set_window("Editor", "notes");
  s.tick();
  s.tick();
  rig.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON pending_segments "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  rig.window->set_window("Editor", "next");
  s.tick();
  EXPECT_TRUE(
      log.contains("error fennowick_desktop_agent_lib::tracker: buffer enqueue failed: "
                   "disk full"))
      << log.dump();
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_EQ(held->status.last_error, "buffer: disk full");
    // Kept in memory only, as in the in-memory spool: the status says so.
    EXPECT_EQ(held->status.local_db_state, spool::LocalDbState::Unavailable);
    ASSERT_EQ(held->unsaved.size(), 1u);
    EXPECT_EQ(held->unsaved.front().segment.window_title, "notes");
    EXPECT_FALSE(held->unsaved.front().span.has_value());
  }
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 0);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_app_usage"), 1);
}

// A segment the spool refused waits in memory, behind any that wait already,
// and the first tick after the spool takes writes again writes them all, in
// the order they closed and whole.
TEST(CaptureTick, SegmentsTheSpoolRefusedAreWrittenInOrderOnceItTakesWrites) {
  TrackerRig rig;
  LogCapture log;
  Session s(rig);
  rig.window->set_window("Editor", "one");
  s.tick();
  rig.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON pending_segments "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  s.next("two");
  rig.window->set_window("Editor", "three");
  s.tick_after(seconds(30));
  rig.window->set_window("Editor", "four");
  s.tick_after(seconds(40));
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_EQ(held->unsaved.size(), 3u);
    EXPECT_EQ(held->status.pending_count, 0u);
  }
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 0);
  rig.exec("DROP TRIGGER refuse");
  s.tick();
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_TRUE(held->unsaved.empty());
    EXPECT_EQ(held->status.last_error, std::nullopt);
    EXPECT_EQ(held->status.local_db_state, spool::LocalDbState::Healthy);
    EXPECT_EQ(held->status.pending_count, 3u);
    ASSERT_TRUE(held->open_segment.has_value());
    EXPECT_EQ(held->open_segment->window_title, "four");
  }
  EXPECT_TRUE(
      log.contains("info fennowick_desktop_agent_lib::tracker: wrote 3 closed segment(s) "
                   "that waited in memory for the spool"))
      << log.dump();
  EXPECT_EQ(text_of(rig,
                    "SELECT group_concat(window_title || ':' || duration_seconds, ',') FROM "
                    "(SELECT window_title, duration_seconds FROM pending_segments "
                    "ORDER BY started_at)"),
            "one:20,two:30,three:40");
  // No checkpoint is left of a segment that is in the spool now.
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint "
                      "WHERE window_title IN ('one', 'two', 'three')"),
            0);
}

// Three segments closed into the spool ("one", "two", "three"), "four" open.
void close_three_segments(Session& s) {
  for (const char* title : {"one", "two", "three", "four"}) s.next(title);
  ASSERT_EQ(s.rig.query("SELECT COUNT(*) FROM pending_segments"), 3);
}

// The titles of the segments in the spool file at `path`, in the order they
// began, read by a connection of its own.
std::string titles_in_file(const std::filesystem::path& path) {
  auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!conn.ok()) return "<" + conn.error().message() + ">";
  return testing::segment_titles(*conn);
}

// The spool's file deleted while tracking (a clean-up of the data folder):
// the next write opens the spool at its path again, as a fresh file, with
// the rows the old one held, and writes there.
TEST(CaptureTick, ASpoolFileDeletedWhileTrackingIsMadeAgainWithItsRows) {
  TrackerRig rig;
  LogCapture log;
  Session s(rig);
  close_three_segments(s);
  std::filesystem::remove(rig.spool_path());
  s.next("five");
  EXPECT_TRUE(log.contains("warning fennowick_desktop_agent_lib::tracker: the local database " +
                           rig.spool_path().string() +
                           " was removed or replaced while the agent ran; opened it again and "
                           "copied the 6 pending item(s) the old file held into it"))
      << log.dump();
  EXPECT_FALSE(log.contains("buffer enqueue failed")) << log.dump();
  EXPECT_EQ(titles_in_file(rig.spool_path()), "one,two,three,four");
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_app_usage"), 4);
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_TRUE(held->unsaved.empty());
    EXPECT_EQ(held->status.last_error, std::nullopt);
    EXPECT_EQ(held->status.pending_count, 4u);
  }
  EXPECT_EQ(status_json(rig.tracker->status())["local_db_state"], "healthy");
  // It is the file at the path from now on.
  s.next("six");
  EXPECT_EQ(titles_in_file(rig.spool_path()), "one,two,three,four,five");
}

// Replaced by a rename (a backup restore, a sync tool): the file renamed
// there is the spool from now on, with what the old one held and it lacks.
TEST(CaptureTick, ASpoolFileReplacedWhileTrackingKeepsBothFilesRows) {
  TrackerRig rig;
  LogCapture log;
  Session s(rig);
  s.next("one");
  s.next("two");
  // A copy of the file as it was then, restored later over the one in use.
  const auto copy = rig.spool_path().parent_path() / "agent.db.backup";
  {
    testing::HeldSpool spool(*rig.tracker);
    std::filesystem::copy_file(rig.spool_path(), copy);
  }
  testing::exec_sql(copy,
                    "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, "
                    "workspace_id, window_title) VALUES ('from-the-copy', 1, 2, 1, 'ws-1', "
                    "'zero')");
  s.next("three");
  s.next("four");
  std::filesystem::rename(copy, rig.spool_path());
  s.next("five");
  EXPECT_TRUE(log.contains("was removed or replaced while the agent ran; opened it again"))
      << log.dump();
  EXPECT_EQ(titles_in_file(rig.spool_path()), "zero,one,two,three,four");
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE id = 'from-the-copy'"), 1);
  EXPECT_EQ(rig.query("SELECT COUNT(DISTINCT id) FROM pending_segments"), 5);
}

// Replaced by a damaged file: it is opened as start-up opens a damaged file,
// moved aside and salvaged into a new one, and the status says so.
TEST(CaptureTick, ASpoolFileReplacedByADamagedOneIsSalvagedAsAtStartUp) {
  TrackerRig rig;
  LogCapture log;
  Session s(rig);
  close_three_segments(s);
  const auto junk = rig.spool_path().parent_path() / "junk";
  testing::write_file(junk, std::string(8192, 'x'));
  std::filesystem::rename(junk, rig.spool_path());
  s.next("five");
  EXPECT_TRUE(
      log.contains("was replaced while the agent ran by a damaged file (NotADatabase); "
                   "moved aside as"))
      << log.dump();
  EXPECT_EQ(titles_in_file(rig.spool_path()), "one,two,three,four");
  size_t moved_aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(rig.spool_path().parent_path()))
    moved_aside += e.path().filename().string().starts_with("agent.db.corrupt-") ? 1 : 0;
  EXPECT_EQ(moved_aside, 1u);
  EXPECT_EQ(status_json(rig.tracker->status())["local_db_state"], "recovered");
}

TEST(CaptureTick, DebugLineNamesTheSegment) {
  TrackerRig rig;
  log::configure("debug", "never");
  LogCapture log;
  Session s(rig);
  rig.window->set_window("Editor", "notes");
  s.tick_after(seconds(10));
  rig.window->set_window("Editor", "");
  s.tick_after(seconds(12));
  rig.window->set_failure(Error::msg("gone"));
  s.tick_after(seconds(12));
  rig.window->set_window("Editor", "x");
  s.tick_after(seconds(12));
  log::configure("", "never");
  EXPECT_TRUE(
      log.contains("debug fennowick_desktop_agent_lib::tracker: segment closed: "
                   "Editor — notes for 12s"))
      << log.dump();
  EXPECT_TRUE(log.contains("segment closed: Editor for 12s")) << log.dump();
  EXPECT_TRUE(log.contains("segment closed: Unknown for 12s")) << log.dump();
  // A segment is named when it opens too, so that its start can be seen.
  EXPECT_TRUE(
      log.contains("debug fennowick_desktop_agent_lib::tracker: segment opened: Editor — notes"))
      << log.dump();
  EXPECT_TRUE(log.contains("segment opened: Editor — x")) << log.dump();
}

// Window texts are stored and shown as the foreground facility gives them,
// which is always UTF-8: the repair of bad bytes is the facility's
// (x11_foreground_test feeds the real one bad titles and program names).
TEST(CaptureTick, WindowTextsAreStoredAsTheyCome) {
  TrackerRig rig;
  Session s(rig, {true, false, true, false});
  const std::string controls = "tab\there\x01\x1b[31m";
  const std::string long_title(5000, 'w');
  rig.window->set_window("Ed\xEF\xBF\xBD", "bad \xEF\xBF\xBD title");
  s.tick();
  {
    testing::HeldState held(*rig.tracker);
    EXPECT_EQ(held->status.current_window, "bad \xEF\xBF\xBD title");
    EXPECT_EQ(held->status.current_app, "Ed\xEF\xBF\xBD");
  }
  rig.window->set_window("Editor", controls);
  s.tick();
  rig.window->set_window("Editor", long_title);
  s.tick();
  rig.window->set_window("Editor", "end");
  s.tick();
  EXPECT_EQ(text_of(rig,
                    "SELECT window_title FROM pending_segments WHERE started_at = "
                    "(SELECT MIN(started_at) FROM pending_segments)"),
            "bad \xEF\xBF\xBD title");
  EXPECT_EQ(text_of(rig,
                    "SELECT window_title FROM pending_app_usage WHERE window_title LIKE "
                    "'tab%'"),
            controls);
  EXPECT_EQ(rig.query("SELECT length(window_title) FROM pending_segments WHERE window_title "
                      "LIKE 'www%'"),
            5000);
  const std::string dumped = status_json(rig.tracker->status()).dump();
  EXPECT_NE(dumped.find("\"current_window\":\"end\""), std::string::npos);
}

TEST(CaptureTick, UnreadableWindowsStillFormSegmentsWithoutSpans) {
  TrackerRig rig;
  Session s(rig, {true, true, true, true});
  rig.window->set_failure(Error::msg("BadWindow: the window closed mid-sample"));
  for (int i = 0; i < 4; ++i) s.tick();
  ASSERT_TRUE(s.open_segment());
  EXPECT_EQ(s.open_segment()->samples, 4u);
  EXPECT_EQ(s.open_segment()->app_name, std::nullopt);
  EXPECT_EQ(s.open_segment()->window_title, std::nullopt);
  rig.window->set_window("Editor", "back");
  s.tick();
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments WHERE app_name IS NULL AND "
                      "window_title IS NULL AND duration_seconds = 40"),
            1);
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_app_usage"), 0);
  ASSERT_TRUE(s.open_segment());
  EXPECT_EQ(s.open_segment()->app_name, "Editor");
}

TEST(CaptureTick, RunsWithoutAnyDisplay) {
  testing::TempDir dir;
  testing::FakeClock clock;
  auto spool = spool::LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(spool.ok());
  TrackerEnvironment env;
  env.clock = &clock;
  env.desktop = platform::unavailable_desktop(Error::msg("cannot open display"));
  Tracker tracker(std::move(spool).value(), std::move(env));
  CaptureSession session;
  session.workspace_id = "ws";
  session.shutdown = std::make_shared<ShutdownSignal>();
  session.app_usage = std::make_shared<AppUsagePolicyCell>(AppUsagePolicy{true, true, true, true});
  session.counters = std::make_shared<platform::ActivityCounters>();
  {
    testing::HeldState held(tracker);
    held->status.running = true;
  }
  CaptureLoop loop(tracker, session);
  loop.begin();
  for (int i = 0; i < 4; ++i) {
    clock.advance(seconds(10));
    loop.tick();
  }
  const StatusSnapshot status = tracker.status();
  EXPECT_EQ(status.current_app, std::nullopt);
  EXPECT_EQ(status.current_window, std::nullopt);
  EXPECT_EQ(status.idle_seconds, 0u);
  testing::HeldState held(tracker);
  ASSERT_TRUE(held->open_segment);
  EXPECT_EQ(held->open_segment->samples, 4u);
  ASSERT_TRUE(held->counters);
  EXPECT_FALSE(held->counters->listening);
}

TEST(CaptureTick, CountsAndSamplesSaturate) {
  TrackerRig rig;
  Session s(rig, {true, false, false, true});
  rig.window->set_window("Editor", "notes");
  s.tick();
  const uint64_t MAX = std::numeric_limits<uint64_t>::max();
  rig.input->play(MAX - 1, 1);
  s.tick();
  rig.input->play(MAX - 1, MAX);
  {
    testing::HeldState held(*rig.tracker);
    held->open_segment->samples = std::numeric_limits<uint32_t>::max();
  }
  s.tick();
  ASSERT_TRUE(s.open_segment());
  EXPECT_EQ(s.open_segment()->keystroke_count, MAX);
  EXPECT_EQ(s.open_segment()->mouse_event_count, MAX);
  EXPECT_EQ(s.open_segment()->samples, std::numeric_limits<uint32_t>::max());
  rig.window->set_window("Editor", "next");
  s.tick();
  EXPECT_EQ(rig.query("SELECT keystroke_count FROM pending_app_usage"),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(rig.query("SELECT mouse_event_count FROM pending_app_usage"),
            std::numeric_limits<int64_t>::max());
}

TEST(CaptureTick, HugeIdleThresholdIsNeverIdle) {
  TrackerRig rig;
  Session s(rig, {}, capture_interval(std::numeric_limits<uint64_t>::max()),
            std::numeric_limits<uint64_t>::max());
  rig.window->set_window("Editor", "notes");
  rig.idle->set_idle_ms(std::numeric_limits<uint64_t>::max());
  s.tick_after(seconds(10));
  ASSERT_TRUE(s.open_segment());
  // About 585 million years idle: more than the interval's whole seconds.
  EXPECT_EQ(s.open_segment()->active_samples, 0u);
  rig.idle->set_idle_seconds(1'000'000'000);
  s.tick_after(seconds(10));
  EXPECT_EQ(s.open_segment()->active_samples, 1u);
  testing::HeldState held(*rig.tracker);
  EXPECT_FALSE(held->status.is_idle);
}

// Waits until the loop thread has taken the sample of the tick just made due
// and is back waiting for the next one.
void await_tick(TrackerRig& rig, int samples_before) {
  for (int i = 0; i < 20000 && rig.window->calls() <= samples_before; ++i)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GT(rig.window->calls(), samples_before) << "the tick did not come";
  ASSERT_TRUE(rig.clock.await_waiters(1));
}

TEST(CaptureLoopThread, RealLoopOnTheFakeClock) {
  TrackerRig rig;
  log::configure("debug", "never");
  LogCapture log;
  CaptureSession session = rig.begin_session("ws-1");
  session.interval = seconds(10);
  rig.window->set_window("Editor", "notes");
  // Input from before the session: the first, consumed tick empties it.
  session.counters->keystrokes = 9;
  std::thread thread([&] { capture_loop(*rig.tracker, session); });
  for (int i = 0; i < 20000 && session.counters->keystrokes.load() != 0; ++i)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(session.counters->keystrokes.load(), 0u);
  ASSERT_TRUE(rig.clock.await_waiters(1));
  EXPECT_EQ(rig.window->calls(), 0) << "the first tick is consumed without sampling";

  for (int i = 0; i < 3; ++i) {  // 10, 20, 30 s
    const int before = rig.window->calls();
    rig.clock.advance(seconds(10));
    await_tick(rig, before);
  }
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  const std::string id = text_of(rig, "SELECT id FROM open_segment_checkpoint");

  // A late wake-up: the missed ticks are skipped, not made up.
  int before = rig.window->calls();
  rig.clock.advance(seconds(25));
  await_tick(rig, before);
  EXPECT_EQ(rig.window->calls(), before + 1);

  rig.window->set_window("Editor", "next");
  before = rig.window->calls();
  rig.clock.advance(seconds(5));  // back on the schedule: 60 s
  await_tick(rig, before);

  session.shutdown->trigger();
  thread.join();
  log::configure("", "never");
  EXPECT_EQ(text_of(rig, "SELECT id FROM pending_segments"), id);
  EXPECT_EQ(rig.query("SELECT duration_seconds FROM pending_segments"), 50);
  EXPECT_TRUE(log.contains("debug fennowick_desktop_agent_lib::tracker: capture loop exited"))
      << log.dump();
}

TEST(CaptureLoopThread, EndsAtOnceWithAHugeInterval) {
  TrackerRig rig;
  CaptureSession session = rig.begin_session("ws-1");
  session.interval = capture_interval(std::numeric_limits<uint64_t>::max());
  std::thread thread([&] { capture_loop(*rig.tracker, session); });
  ASSERT_TRUE(rig.clock.await_waiters(1));
  rig.clock.advance(std::chrono::hours(24 * 365 * 100));
  ASSERT_TRUE(rig.clock.await_waiters(1));
  EXPECT_EQ(rig.window->calls(), 0);
  session.shutdown->trigger();
  thread.join();
}

}  // namespace
}  // namespace fw::tracking
