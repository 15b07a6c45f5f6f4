#include "spool/queue.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "util/time.hpp"

namespace fw::spool {
namespace {

namespace fs = std::filesystem;
using fw::testing::query_int;
using fw::testing::read_file;
using fw::testing::TempDir;
using fw::testing::write_file;

struct Spool : fw::testing::TempSpool {
  void add_segment(const std::string& id, const std::string& workspace,
                   const std::string& blocked = "NULL", int64_t created = 1000) {
    exec(
        "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, "
        "workspace_id, created_at, blocked_reason) VALUES ('" +
        id + "', 1700000000, 1700000060, 60, '" + workspace + "', " + std::to_string(created) +
        ", " + blocked + ")");
  }
  void add_screenshot(const std::string& id, const std::string& workspace,
                      const std::string& path) {
    auto ins = conn().prepare(
        "INSERT INTO pending_screenshots (id, workspace_id, captured_at, monitor_index, "
        "width_px, height_px, file_format, file_path, file_size_bytes) VALUES "
        "(?1, ?2, 1700000000, 0, 10, 10, 'jpeg', ?3, 3)");
    ASSERT_TRUE(ins.ok());
    ASSERT_TRUE(ins->bind_all(id, workspace, path).ok());
    ASSERT_TRUE(ins->run().ok());
  }
  void add_app_usage(const std::string& id, const std::string& workspace) {
    exec(
        "INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, "
        "ended_at, app_name) VALUES ('" +
        id + "', '" + workspace + "', 'key-" + id + "', 1700000000, 1700000060, 'Editor')");
  }
};

TEST(QueueCounts, CountOnlyTheWorkspaceAndSplitBlockedSegments) {
  Spool s;
  s.add_segment("a1", "w1");
  s.add_segment("a2", "w1");
  s.add_segment("a3", "w1", "'refused'");
  s.add_segment("b1", "w2");
  s.add_segment("b2", "w2", "'refused'");
  s.add_screenshot("s1", "w1", "/nowhere/s1.jpg");
  s.add_screenshot("s2", "w2", "/nowhere/s2.jpg");
  s.add_app_usage("u1", "w1");
  s.add_app_usage("u2", "w1");
  s.add_app_usage("u3", "w1");

  EXPECT_EQ(count_pending_segments(s.conn(), "w1").value(), 2u);
  EXPECT_EQ(count_pending_screenshots(s.conn(), "w1").value(), 1u);
  EXPECT_EQ(count_pending_app_usage(s.conn(), "w1").value(), 3u);
  EXPECT_EQ(count_spool(s.conn(), "w1").value(), (SpoolCounts{2, 1, 1, 3}));
  EXPECT_EQ(count_spool(s.conn(), "w2").value(), (SpoolCounts{1, 1, 1, 0}));
  EXPECT_EQ(count_spool(s.conn(), "none").value(), (SpoolCounts{0, 0, 0, 0}));
}

TEST(QueueCounts, SpoolCountGivesTheFirstErrorAndNoCounts) {
  Spool s;
  s.add_segment("a1", "w1");
  s.exec("DROP TABLE pending_app_usage");
  auto counts = count_spool(s.conn(), "w1");
  ASSERT_FALSE(counts.ok());
  EXPECT_NE(counts.error().display().find("pending_app_usage"), std::string::npos)
      << counts.error().display();
}

TEST(QueueChanges, FailuresRaiseAttemptsAndNotesDoNot) {
  Spool s;
  s.add_segment("seg", "w");
  s.add_segment("refused", "w");
  s.add_screenshot("shot", "w", "/nowhere/shot.jpg");
  s.add_app_usage("use", "w");
  const int64_t before = time::unix_seconds_now();

  ASSERT_TRUE(record_segment_failure(s.conn(), "seg", "HTTP 500").ok());
  ASSERT_TRUE(record_segment_failure(s.conn(), "seg", "HTTP 502").ok());
  ASSERT_TRUE(record_segment_failure(s.conn(), "refused", "HTTP 500").ok());
  ASSERT_TRUE(mark_segment_blocked(s.conn(), "refused", "gone").ok());
  ASSERT_TRUE(record_screenshot_failure(s.conn(), "shot", "timeout").ok());
  ASSERT_TRUE(note_screenshot_attempt(s.conn(), "shot", "HTTP 429").ok());
  ASSERT_TRUE(record_app_usage_failure(s.conn(), "use", "first").ok());
  ASSERT_TRUE(note_app_usage_attempt(s.conn(), "use", "second").ok());

  EXPECT_EQ(s.count("SELECT attempt_count FROM pending_segments WHERE id = 'seg'"), 2);
  EXPECT_EQ(s.count("SELECT last_error = 'HTTP 502' FROM pending_segments WHERE id = 'seg'"), 1);
  EXPECT_EQ(s.count("SELECT attempt_count = 1 AND blocked_reason = 'gone' AND last_error = "
                    "'gone' FROM pending_segments WHERE id = 'refused'"),
            1);
  EXPECT_EQ(count_pending_segments(s.conn(), "w").value(), 1u);
  EXPECT_EQ(s.count("SELECT attempt_count FROM pending_screenshots"), 1);
  EXPECT_EQ(s.count("SELECT last_error = 'HTTP 429' FROM pending_screenshots"), 1);
  EXPECT_EQ(s.count("SELECT attempt_count FROM pending_app_usage"), 1);
  EXPECT_EQ(s.count("SELECT last_error = 'second' FROM pending_app_usage"), 1);
  for (const char* table : {"pending_segments", "pending_screenshots", "pending_app_usage"}) {
    const std::string first = std::string("SELECT MIN(last_attempt_at) FROM ") + table;
    const std::string last = std::string("SELECT MAX(last_attempt_at) FROM ") + table;
    EXPECT_GE(s.count(first.c_str()), before) << table;
    EXPECT_LE(s.count(last.c_str()), time::unix_seconds_now()) << table;
  }
}

TEST(QueueChanges, UnknownIdsChangeNothingAndSucceed) {
  Spool s;
  s.add_segment("seg", "w");
  s.add_app_usage("use", "w");
  EXPECT_TRUE(delete_segment(s.conn(), "gone").ok());
  EXPECT_TRUE(record_segment_failure(s.conn(), "gone", "x").ok());
  EXPECT_TRUE(delete_app_usage(s.conn(), "gone").ok());
  EXPECT_TRUE(record_app_usage_failure(s.conn(), "gone", "x").ok());
  EXPECT_TRUE(note_app_usage_attempt(s.conn(), "gone", "x").ok());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments WHERE attempt_count = 0"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_app_usage WHERE last_error IS NULL"), 1);

  EXPECT_TRUE(delete_segment(s.conn(), "seg").ok());
  EXPECT_TRUE(delete_app_usage(s.conn(), "use").ok());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_segments"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_app_usage"), 0);
}

TEST(QueueChanges, ClearCheckpointTellsHowManyRowsWent) {
  Spool s;
  EXPECT_EQ(clear_checkpoint(s.conn()).value(), 0);
  s.exec(
      "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, started_at, ended_at, "
      "duration_seconds) VALUES (1, 'c', 'w', 1, 2, 1)");
  EXPECT_EQ(clear_checkpoint(s.conn()).value(), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
}

TEST(DeleteScreenshot, RemovesTheRowAndItsFile) {
  Spool s;
  const fs::path file = s->screenshots_dir() / "shot.jpg";
  write_file(file, "jpg");
  s.add_screenshot("shot", "w", file.string());
  ASSERT_TRUE(delete_screenshot(*s, "shot").ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_screenshots"), 0);

  // A file already removed by hand: the row goes all the same.
  s.add_screenshot("again", "w", (s->screenshots_dir() / "again.jpg").string());
  ASSERT_TRUE(delete_screenshot(*s, "again").ok());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_screenshots"), 0);
}

TEST(DeleteScreenshot, MissingRowTouchesNoFile) {
  Spool s;
  const fs::path file = s->screenshots_dir() / "gone.jpg";
  write_file(file, "jpg");
  ASSERT_TRUE(delete_screenshot(*s, "gone").ok());
  EXPECT_TRUE(fs::exists(file));
}

TEST(DeleteScreenshot, NeverRemovesFilesOutsideTheScreenshotsFolder) {
  Spool s;
  TempDir elsewhere;
  const fs::path victim = elsewhere / "precious.jpg";
  write_file(victim, "keep me");
  // A link inside the folder that points out of it.
  const fs::path link = s->screenshots_dir() / "link.jpg";
  fs::create_symlink(victim, link);
  // A path that climbs out of the folder with "..".
  const fs::path climbing =
      s->screenshots_dir() / ".." / ".." / elsewhere.path().filename() / "precious.jpg";
  // The spool file itself lies next to the folder, not in it.
  const fs::path spool_file = s.dir / "agent.db";

  s.add_screenshot("direct", "w", victim.string());
  s.add_screenshot("link", "w", link.string());
  s.add_screenshot("climbing", "w", climbing.string());
  s.add_screenshot("spool", "w", spool_file.string());
  s.add_screenshot("folder", "w", s->screenshots_dir().string());
  for (const char* id : {"direct", "link", "climbing", "spool", "folder"})
    ASSERT_TRUE(delete_screenshot(*s, id).ok()) << id;

  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(spool_file));
  EXPECT_TRUE(fs::is_directory(s->screenshots_dir()));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM pending_screenshots"), 0);
}

TEST(DeleteScreenshot, FailedRowDeleteKeepsTheFile) {
  Spool s;
  const fs::path file = s->screenshots_dir() / "shot.jpg";
  write_file(file, "jpg");
  s.add_screenshot("shot", "w", file.string());
  s.exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON pending_screenshots "
      "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END");
  auto done = delete_screenshot(*s, "shot");
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().display().find("deletes refused"), std::string::npos);
  EXPECT_TRUE(fs::exists(file));
}

TEST(ReadPendingSegment, OldestFirstWithinTheWorkspaceWithoutRefusedRows) {
  Spool s;
  s.add_segment("late", "w", "NULL", 3000);
  s.add_segment("early", "w", "NULL", 1000);
  s.add_segment("refused", "w", "'no'", 500);
  s.add_segment("other", "x", "NULL", 10);
  s.add_segment("middle", "w", "NULL", 2000);
  s.exec(
      "UPDATE pending_segments SET project_id = 'p', task_id = 't', description = 'd', "
      "billable = 7, app_name = 'Editor', window_title = 'notes', attempt_count = 2, "
      "last_error = 'e' WHERE id = 'early'");
  const WallTime now = time::now();
  auto batch = read_segment_batch(*s, "w", 2, now);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  const std::vector<PendingSegment>& rows = batch->rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(batch->unreadable.empty());
  const PendingSegment& first = rows[0];
  EXPECT_EQ(first.id, "early");
  EXPECT_EQ(first.workspace_id, "w");
  EXPECT_EQ(first.project_id, "p");
  EXPECT_EQ(first.started_at, WallTime(std::chrono::seconds(1700000000)));
  EXPECT_EQ(first.ended_at, WallTime(std::chrono::seconds(1700000060)));
  EXPECT_EQ(first.app_name, "Editor");
  EXPECT_EQ(first.window_title, "notes");
  EXPECT_EQ(first.duration_seconds, 60);
  EXPECT_EQ(first.attempt_count, 2);
  EXPECT_EQ(first.last_error, "e");
  EXPECT_EQ(first.task_id, "t");
  EXPECT_EQ(first.description, "d");
  EXPECT_TRUE(first.billable);
  EXPECT_EQ(rows[1].id, "middle");
  EXPECT_EQ(rows[1].project_id, std::nullopt);
  EXPECT_FALSE(rows[1].billable);
}

TEST(ReadPendingSegment, TimesOutOfRangeBecomeNowAndWrongTypesFailTheRow) {
  Spool s;
  s.add_segment("far", "w", "NULL", 1);
  s.exec(
      "UPDATE pending_segments SET started_at = 9000000000000000000, "
      "ended_at = -9000000000000000000");
  s.add_segment("bad", "w", "NULL", 2);
  s.exec("UPDATE pending_segments SET duration_seconds = 'sixty' WHERE id = 'bad'");
  const WallTime now = WallTime(std::chrono::seconds(1767323045));
  auto batch = read_segment_batch(*s, "w", 50, now);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  ASSERT_EQ(batch->rows.size(), 1u);
  EXPECT_EQ(batch->rows[0].id, "far");
  EXPECT_EQ(batch->rows[0].started_at, now);
  EXPECT_EQ(batch->rows[0].ended_at, now);
  ASSERT_EQ(batch->unreadable.size(), 1u);
  // The rowid finds the row again: its id may be what cannot be read.
  EXPECT_EQ(batch->unreadable[0].rowid, 2);
  EXPECT_EQ(batch->unreadable[0].why.column, "duration_seconds");
  EXPECT_EQ(batch->unreadable[0].why.error.display(),
            "reading pending segments: column 7 (duration_seconds): TEXT where INTEGER is "
            "required");
}

TEST(ReadPendingScreenshot, AbsentTextsStayAbsent) {
  Spool s;
  s.add_screenshot("shot", "w", "/data/screenshots/shot.jpg");
  s.exec("UPDATE pending_screenshots SET blurred = 1, time_entry_id = 'te'");
  auto batch = read_screenshot_batch(*s, "w", 1, time::now());
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  ASSERT_EQ(batch->rows.size(), 1u);
  EXPECT_TRUE(batch->unreadable.empty());
  const PendingScreenshot& shot = batch->rows[0];
  EXPECT_EQ(shot.id, "shot");
  EXPECT_EQ(shot.captured_at, WallTime(std::chrono::seconds(1700000000)));
  EXPECT_EQ(shot.captured_timezone, std::nullopt);
  EXPECT_EQ(shot.monitor_name, std::nullopt);
  EXPECT_EQ(shot.width_px, 10);
  EXPECT_EQ(shot.file_format, "jpeg");
  EXPECT_EQ(shot.file_path, "/data/screenshots/shot.jpg");
  EXPECT_EQ(shot.file_size_bytes, 3);
  EXPECT_EQ(shot.time_entry_id, "te");
  EXPECT_TRUE(shot.blurred);
}

TEST(ReadPendingAppUsage, NullActivityLevelIsAbsentNotZero) {
  Spool s;
  s.add_app_usage("a", "w");
  s.add_app_usage("b", "w");
  s.exec(
      "UPDATE pending_app_usage SET activity_level = 0, keystroke_count = 12, "
      "mouse_event_count = 34, domain = 'example.com', created_at = 1 WHERE id = 'b'");
  auto batch = read_app_usage_batch(*s, "w", 10, time::now());
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  const std::vector<PendingAppUsage>& rows = batch->rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(batch->unreadable.empty());
  EXPECT_EQ(rows[0].id, "b");
  EXPECT_EQ(rows[0].activity_level, 0);
  EXPECT_EQ(rows[0].keystroke_count, 12);
  EXPECT_EQ(rows[0].mouse_event_count, 34);
  EXPECT_EQ(rows[0].domain, "example.com");
  EXPECT_EQ(rows[1].id, "a");
  EXPECT_EQ(rows[1].idempotency_key, "key-a");
  EXPECT_EQ(rows[1].activity_level, std::nullopt);
  EXPECT_EQ(rows[1].window_title, std::nullopt);
}

// What the tracker queues is what the upload pass reads back, value for
// value, with the columns it leaves to their defaults.
TEST(QueueRows, AQueuedSpanReadsBackAsItWasQueued) {
  Spool s;
  const AppUsageRow row{.id = "span",
                        .workspace_id = "w",
                        .idempotency_key = "key",
                        .started_at = 1700000000,
                        .ended_at = 1700000090,
                        .app_name = "Editor",
                        .window_title = "notes",
                        .domain = "example.com",
                        .project_id = "p",
                        .task_id = "t",
                        .billable = true,
                        .keystroke_count = INT64_MAX,
                        .mouse_event_count = 7,
                        .activity_level = 43};
  ASSERT_TRUE(queue_app_usage(s.conn(), row).ok());
  auto batch = read_app_usage_batch(*s, "w", 10, time::now());
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  ASSERT_EQ(batch->rows.size(), 1u);
  const PendingAppUsage& read = batch->rows[0];
  EXPECT_EQ(read.id, "span");
  EXPECT_EQ(read.idempotency_key, "key");
  EXPECT_EQ(read.started_at, WallTime(std::chrono::seconds(1700000000)));
  EXPECT_EQ(read.ended_at, WallTime(std::chrono::seconds(1700000090)));
  EXPECT_EQ(read.app_name, "Editor");
  EXPECT_EQ(read.window_title, "notes");
  EXPECT_EQ(read.domain, "example.com");
  EXPECT_EQ(read.project_id, "p");
  EXPECT_EQ(read.task_id, "t");
  EXPECT_EQ(read.time_entry_id, std::nullopt);
  EXPECT_TRUE(read.billable);
  EXPECT_EQ(read.keystroke_count, INT64_MAX);
  EXPECT_EQ(read.mouse_event_count, 7);
  EXPECT_EQ(read.activity_level, 43);
  EXPECT_EQ(read.attempt_count, 0);
  EXPECT_EQ(read.last_error, std::nullopt);
  // The same span queued twice under one id is refused: the id is the row's.
  EXPECT_FALSE(queue_app_usage(s.conn(), row).ok());
}

TEST(QueueRows, AQueuedCaptureReadsBackAsItWasQueued) {
  Spool s;
  const ScreenshotRow row{.id = "shot",
                          .workspace_id = "w",
                          .captured_at = 1700000005,
                          .monitor_index = 1,
                          .monitor_name = "HDMI-1",
                          .width_px = 1920,
                          .height_px = 1080,
                          .file_format = "jpeg",
                          .file_path = "/data/screenshots/shot.jpg",
                          .file_size_bytes = 12345,
                          .blurred = true};
  ASSERT_TRUE(queue_screenshot(s.conn(), row).ok());
  ScreenshotRow other = row;
  other.id = "other";
  other.workspace_id = "x";
  ASSERT_TRUE(queue_screenshot(s.conn(), other).ok());
  auto batch = read_screenshot_batch(*s, "w", 10, time::now());
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  ASSERT_EQ(batch->rows.size(), 1u);
  const PendingScreenshot& read = batch->rows[0];
  EXPECT_EQ(read.id, "shot");
  EXPECT_EQ(read.workspace_id, "w");
  EXPECT_EQ(read.captured_at, WallTime(std::chrono::seconds(1700000005)));
  EXPECT_EQ(read.captured_timezone, std::nullopt);
  EXPECT_EQ(read.monitor_index, 1);
  EXPECT_EQ(read.monitor_name, "HDMI-1");
  EXPECT_EQ(read.width_px, 1920);
  EXPECT_EQ(read.height_px, 1080);
  EXPECT_EQ(read.file_format, "jpeg");
  EXPECT_EQ(read.file_path, "/data/screenshots/shot.jpg");
  EXPECT_EQ(read.file_size_bytes, 12345);
  EXPECT_EQ(read.time_entry_id, std::nullopt);
  EXPECT_EQ(read.attempt_count, 0);
  EXPECT_TRUE(read.blurred);
}

// A screenshot row noted as unreadable takes no place: the batch selects one
// more row for it. Segments are blocked instead and leave the selection.
TEST(QueueRows, RowsSetAsideAreMadeUpForInTheirQueue) {
  Spool s;
  s.add_screenshot("bad", "w", "/nowhere/bad.jpg");
  s.add_screenshot("good", "w", "/nowhere/good.jpg");
  s.exec("UPDATE pending_screenshots SET width_px = 'wide' WHERE id = 'bad'");
  auto first = read_screenshot_batch(*s, "w", 1, time::now());
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_TRUE(first->rows.empty());
  ASSERT_EQ(first->unreadable.size(), 1u);
  EXPECT_EQ(first->unreadable[0].why.error.outermost(), "reading pending screenshots");
  s->set_aside_rows().note(SendQueue::Screenshots, first->unreadable[0].rowid);
  auto second = read_screenshot_batch(*s, "w", 1, time::now());
  ASSERT_TRUE(second.ok()) << second.error().display();
  ASSERT_EQ(second->rows.size(), 1u);
  EXPECT_EQ(second->rows[0].id, "good");
}

}  // namespace
}  // namespace fw::spool
