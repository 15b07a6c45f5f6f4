#include "spool/housekeeping.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/log_capture.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "util/time.hpp"

namespace fw::spool {
namespace {

namespace fs = std::filesystem;
using fw::testing::LogCapture;
using fw::testing::read_file;
using fw::testing::TempDir;
using fw::testing::write_file;

constexpr int64_t DAY = 86400;
const WallTime NOW = WallTime(std::chrono::seconds(1767323045));
const int64_t NOW_SECS = 1767323045;

struct Spool : fw::testing::TempSpool {
  void add_segment(const std::string& id, int64_t created, const std::string& blocked = "NULL") {
    exec(fmt::format(
        "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id, "
        "created_at, blocked_reason) VALUES ('{}', 1, 61, 60, 'w', {}, {})",
        id, created, blocked));
  }
  void add_screenshot(const std::string& id, const std::string& path, int64_t created) {
    auto ins = conn().prepare(
        "INSERT INTO pending_screenshots (id, workspace_id, captured_at, monitor_index, "
        "width_px, height_px, file_format, file_path, file_size_bytes, created_at) VALUES "
        "(?1, 'w', 1, 0, 1, 1, 'jpeg', ?2, 1, ?3)");
    ASSERT_TRUE(ins.ok());
    ASSERT_TRUE(ins->bind_all(id, path, created).ok());
    ASSERT_TRUE(ins->run().ok());
  }
  fs::path capture(const std::string& name) { return (*this)->screenshots_dir() / name; }
};

// Sets a file's last-write time (the link itself for a link).
void set_mtime(const fs::path& path, WallTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Housekeeping, SegmentRetentionKeepsThirtyDays) {
  Spool s;
  s.add_segment("old", NOW_SECS - 30 * DAY - 1);
  s.add_segment("older", NOW_SECS - 400 * DAY);
  s.add_segment("edge", NOW_SECS - 30 * DAY);
  s.add_segment("recent", NOW_SECS - 29 * DAY);
  LogCapture log;
  EXPECT_EQ(purge_expired_segments(*s, NOW), 2);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments"), 2);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments WHERE id IN ('edge', 'recent')"), 2);
  EXPECT_TRUE(
      log.contains("warning fennowick_desktop_agent_lib::tracker: purged 2 unsent "
                   "segment(s) older than 30 days on startup"))
      << log.dump();

  log.clear();
  EXPECT_EQ(purge_expired_segments(*s, NOW), 0);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(Housekeeping, AppUsageRetentionUsesTheDatabaseClock) {
  Spool s;
  const int64_t real_now = time::unix_seconds_now();
  for (auto [id, age] : {std::pair{"old", 31 * DAY}, std::pair{"recent", 29 * DAY}}) {
    s.exec(fmt::format(
        "INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at, "
        "app_name, created_at) VALUES ('{0}', 'w', 'k-{0}', 1, 2, 'Editor', {1})",
        id, real_now - age));
  }
  LogCapture log;
  EXPECT_EQ(purge_expired_app_usage(*s), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_app_usage WHERE id = 'recent'"), 1);
  EXPECT_TRUE(
      log.contains("info fennowick_desktop_agent_lib::tracker: purged 1 unsent app "
                   "usage row(s) on startup"))
      << log.dump();
}

TEST(Housekeeping, ScreenshotRetentionRemovesOnlyFilesInsideTheFolder) {
  Spool s;
  TempDir elsewhere;
  const fs::path outside = elsewhere / "keep.jpg";
  write_file(outside, "not ours");
  write_file(s.capture("old.jpg"), "jpg");
  write_file(s.capture("recent.jpg"), "jpg");
  s.add_screenshot("old", s.capture("old.jpg").string(), NOW_SECS - 31 * DAY);
  s.add_screenshot("tampered", outside.string(), NOW_SECS - 31 * DAY);
  s.add_screenshot("recent", s.capture("recent.jpg").string(), NOW_SECS - 29 * DAY);
  LogCapture log;
  EXPECT_EQ(purge_expired_screenshots(*s, NOW), 2);
  EXPECT_FALSE(fs::exists(s.capture("old.jpg")));
  EXPECT_TRUE(fs::exists(s.capture("recent.jpg")));
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_screenshots"), 1);
  EXPECT_TRUE(log.contains("purged 2 unsent screenshot(s) on startup")) << log.dump();
}

TEST(Housekeeping, ScreenshotRetentionStopsAtTheFirstFailedDelete) {
  Spool s;
  for (const char* id : {"a", "b"}) {
    write_file(s.capture(std::string(id) + ".jpg"), "jpg");
    s.add_screenshot(id, s.capture(std::string(id) + ".jpg").string(), NOW_SECS - 31 * DAY);
  }
  s.exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON pending_screenshots "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  LogCapture log;
  EXPECT_EQ(purge_expired_screenshots(*s, NOW), 0);
  // The first row's file went before its delete failed; the second was never reached.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_screenshots"), 2);
  EXPECT_EQ(fs::exists(s.capture("a.jpg")) + fs::exists(s.capture("b.jpg")), 1);
  EXPECT_FALSE(log.contains("screenshot")) << log.dump();
}

TEST(Housekeeping, OrphanSweepByNameExtensionAndAge) {
  Spool s;
  const WallTime old = NOW - std::chrono::hours(24 * 31);
  const WallTime young = NOW - std::chrono::hours(24 * 29);
  struct File {
    const char* name;
    WallTime written;
    bool removed;
  } files[] = {
      {"ABC.JPG", old, true},           // no row names it
      {"young.jpg", young, false},      // too recent
      {"abc.jpg", old, false},          // a row's path ends in abc.jpg
      {"Kept.jpg", old, true},          // the row says kept.jpg: names compare exactly
      {".jpg", old, false},             // no extension at all
      {"photo.jpeg", old, false},       // another extension
      {"archive.jpg.bak", old, false},  // the extension is bak
      {"mixed.JpG", old, true},
  };
  for (const File& f : files) {
    write_file(s.capture(f.name), "x");
    set_mtime(s.capture(f.name), f.written);
  }
  fs::create_directory(s.capture("folder.jpg"));
  set_mtime(s.capture("folder.jpg"), old);
  fs::create_directory(s.capture("sub"));
  write_file(s.capture("sub") / "deep.jpg", "x");
  set_mtime(s.capture("sub") / "deep.jpg", old);
  s.add_screenshot("r1", "/somewhere/else/abc.jpg", NOW_SECS);
  s.add_screenshot("r2", s.capture("kept.jpg").string(), NOW_SECS);

  LogCapture log;
  EXPECT_EQ(sweep_orphan_capture_files(*s, NOW), 3);
  for (const File& f : files) EXPECT_EQ(!fs::exists(s.capture(f.name)), f.removed) << f.name;
  EXPECT_TRUE(fs::is_directory(s.capture("folder.jpg")));
  EXPECT_TRUE(fs::exists(s.capture("sub") / "deep.jpg"));
  EXPECT_TRUE(
      log.contains("info fennowick_desktop_agent_lib::tracker: removed 3 capture "
                   "file(s) no longer referenced by the spool"))
      << log.dump();
}

TEST(Housekeeping, OrphanSweepSkipsWhenARowCannotBeRead) {
  Spool s;
  write_file(s.capture("orphan.jpg"), "x");
  set_mtime(s.capture("orphan.jpg"), NOW - std::chrono::hours(24 * 40));
  // A path stored as a blob cannot be read as text.
  s.exec(
      "INSERT INTO pending_screenshots (id, workspace_id, captured_at, monitor_index, "
      "width_px, height_px, file_format, file_path, file_size_bytes) VALUES "
      "('b', 'w', 1, 0, 1, 1, 'jpeg', x'00ff', 1)");
  EXPECT_EQ(sweep_orphan_capture_files(*s, NOW), 0);
  EXPECT_TRUE(fs::exists(s.capture("orphan.jpg")));
}

TEST(Housekeeping, ReleasesRefusedSegments) {
  Spool s;
  s.add_segment("a", NOW_SECS, "'archived'");
  s.add_segment("b", NOW_SECS, "'submitted'");
  s.add_segment("c", NOW_SECS);
  LogCapture log;
  EXPECT_EQ(release_refused_segments(*s), 2);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments WHERE blocked_reason IS NULL"), 3);
  EXPECT_TRUE(
      log.contains("info fennowick_desktop_agent_lib::tracker: retrying 2 previously "
                   "refused segment(s) this launch"))
      << log.dump();
}

struct Checkpoint {
  std::string id = "ckpt-1";
  std::string workspace = "w";
  int64_t started = NOW_SECS - 200;
  int64_t ended = NOW_SECS - 75;
  int64_t duration = 125;
  int64_t updated = NOW_SECS - 60;

  void store(Spool& s) const {
    s.exec(fmt::format(
        "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, project_id, task_id, "
        "description, billable, started_at, ended_at, app_name, window_title, duration_seconds, "
        "updated_at) VALUES (1, '{}', '{}', 'p', NULL, 'd', 1, {}, {}, 'Editor', NULL, {}, {})",
        id, workspace, started, ended, duration, updated));
  }
};

TEST(CheckpointRecovery, SoundCheckpointBecomesAPendingSegment) {
  Spool s;
  Checkpoint{}.store(s);
  LogCapture log;
  EXPECT_EQ(recover_checkpoint(*s, NOW), 125);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
  EXPECT_EQ(s.count(fmt::format(
                "SELECT COUNT(*) FROM pending_segments WHERE id = 'ckpt-1' AND workspace_id = 'w' "
                "AND project_id = 'p' AND task_id IS NULL AND description = 'd' AND billable = 1 "
                "AND started_at = {} AND ended_at = {} AND app_name = 'Editor' AND window_title "
                "IS NULL AND duration_seconds = 125 AND blocked_reason IS NULL",
                NOW_SECS - 200, NOW_SECS - 75)),
            1);
  EXPECT_TRUE(
      log.contains("warning fennowick_desktop_agent_lib::tracker: recovered 125s of "
                   "tracking from an interrupted session; it will be synced"))
      << log.dump();
}

TEST(CheckpointRecovery, RowAlreadyQueuedStillCounts) {
  Spool s;
  Checkpoint{}.store(s);
  s.add_segment("ckpt-1", NOW_SECS);
  EXPECT_EQ(recover_checkpoint(*s, NOW), 125);
  EXPECT_EQ(s.count("SELECT duration_seconds FROM pending_segments WHERE id = 'ckpt-1'"), 60);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
}

TEST(CheckpointRecovery, EachRuleAndItsReason) {
  struct Case {
    const char* name;
    Checkpoint c;
    std::optional<std::string> reason;  // none: recovered
  };
  auto with = [](auto change) {
    Checkpoint c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"blank id", with([](Checkpoint& c) { c.id = " \t"; }), "Inconsistent"},
      {"blank workspace", with([](Checkpoint& c) { c.workspace = ""; }), "Inconsistent"},
      {"ends before it starts", with([](Checkpoint& c) {
         c.ended = c.started - 1;
         c.duration = 0;
       }),
       "Inconsistent"},
      {"negative duration", with([](Checkpoint& c) { c.duration = -1; }), "Inconsistent"},
      {"ends 61 s ahead", with([](Checkpoint& c) {
         c.ended = NOW_SECS + 61;
         c.started = c.ended - 100;
         c.duration = 100;
       }),
       "Inconsistent"},
      {"ends 60 s ahead", with([](Checkpoint& c) {
         c.ended = NOW_SECS + 60;
         c.started = c.ended - 100;
         c.duration = 100;
       }),
       std::nullopt},
      {"off by one second", with([](Checkpoint& c) {
         c.started = 1000;
         c.ended = 1100;
         c.duration = 99;
         c.updated = NOW_SECS;
       }),
       std::nullopt},
      {"off by two seconds", with([](Checkpoint& c) {
         c.started = 1000;
         c.ended = 1100;
         c.duration = 98;
         c.updated = NOW_SECS;
       }),
       "Inconsistent"},
      {"sum overflows", with([](Checkpoint& c) {
         c.started = 0;
         c.ended = 10;
         c.duration = INT64_MAX;
       }),
       "Inconsistent"},
      {"four seconds", with([](Checkpoint& c) {
         c.ended = c.started + 4;
         c.duration = 4;
       }),
       "TooShort"},
      {"five seconds", with([](Checkpoint& c) {
         c.ended = c.started + 5;
         c.duration = 5;
       }),
       std::nullopt},
      {"written 2592000 s ago", with([](Checkpoint& c) { c.updated = NOW_SECS - 2592000; }),
       std::nullopt},
      {"written 2592001 s ago", with([](Checkpoint& c) { c.updated = NOW_SECS - 2592001; }),
       "Expired"},
      {"age beyond 64 bits", with([](Checkpoint& c) { c.updated = INT64_MIN; }), "Expired"},
      {"written in the future", with([](Checkpoint& c) { c.updated = NOW_SECS + 86400; }),
       std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Spool s;
    k.c.store(s);
    LogCapture log;
    const auto recovered = recover_checkpoint(*s, NOW);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
    if (k.reason) {
      EXPECT_EQ(recovered, std::nullopt);
      EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments"), 0);
      EXPECT_TRUE(
          log.contains("warning fennowick_desktop_agent_lib::tracker: discarded an "
                       "unusable segment checkpoint (" +
                       *k.reason + ")"))
          << log.dump();
    } else {
      EXPECT_EQ(recovered, k.c.duration);
      EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments"), 1);
    }
  }
}

TEST(CheckpointRecovery, UnreadableColumnIsDiscarded) {
  Spool s;
  // The schema's columns have affinities; a text that is not a number stays text.
  s.exec(
      "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, started_at, ended_at, "
      "duration_seconds) VALUES (1, 'c', 'w', 'yesterday', 2, 1)");
  LogCapture log;
  EXPECT_EQ(recover_checkpoint(*s, NOW), std::nullopt);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
  EXPECT_TRUE(log.contains("discarded an unusable segment checkpoint (Unreadable)")) << log.dump();
}

TEST(CheckpointRecovery, FailedRecoveryKeepsTheCheckpoint) {
  Spool s;
  Checkpoint{}.store(s);
  s.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON pending_segments "
      "BEGIN SELECT RAISE(ABORT, 'no room'); END");
  LogCapture log;
  EXPECT_EQ(recover_checkpoint(*s, NOW), std::nullopt);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments"), 0);
  EXPECT_TRUE(
      log.contains("warning fennowick_desktop_agent_lib::tracker: could not read the "
                   "segment checkpoint: no room"))
      << log.dump();

  // A failed delete of a discarded row keeps it for the next start too.
  Spool t;
  Checkpoint short_one;
  short_one.ended = short_one.started + 2;
  short_one.duration = 2;
  short_one.store(t);
  t.exec(
      "CREATE TRIGGER keep BEFORE DELETE ON open_segment_checkpoint "
      "BEGIN SELECT RAISE(ABORT, 'locked in'); END");
  log.clear();
  EXPECT_EQ(recover_checkpoint(*t, NOW), std::nullopt);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  EXPECT_TRUE(log.contains("could not read the segment checkpoint: locked in")) << log.dump();
  EXPECT_FALSE(log.contains("discarded")) << log.dump();
}

TEST(CheckpointRecovery, MissingTableIsReported) {
  Spool s;
  s.exec("DROP TABLE open_segment_checkpoint");
  LogCapture log;
  EXPECT_EQ(recover_checkpoint(*s, NOW), std::nullopt);
  EXPECT_TRUE(log.contains("could not read the segment checkpoint: no such table")) << log.dump();
}

TEST(Housekeeping, AllStepsInOrder) {
  Spool s;
  s.add_segment("expired", NOW_SECS - 31 * DAY);
  s.add_segment("refused", NOW_SECS, "'archived'");
  Checkpoint{}.store(s);
  write_file(s.capture("orphan.jpg"), "x");
  set_mtime(s.capture("orphan.jpg"), NOW - std::chrono::hours(24 * 31));
  EXPECT_EQ(run_startup_housekeeping(*s, NOW), 125);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments WHERE id = 'expired'"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments WHERE blocked_reason IS NULL"), 2);
  EXPECT_FALSE(fs::exists(s.capture("orphan.jpg")));
}

}  // namespace
}  // namespace fw::spool
