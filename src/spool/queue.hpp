#pragma once
// The queue operations of the spool: what the tracker queues (a closed
// segment, its app-usage span, a capture, the open segment's checkpoint),
// counts of what waits for upload, the batches an upload pass reads, and the
// updates and deletes that settle a row after an upload's outcome. They are
// the only statements on the queues that the rest of the agent runs.
//
// Every operation runs one or two statements on the LocalDb's connection and
// neither locks, logs nor retries: the caller holds the tracker's spool lock
// for the whole call. An error is SQLite's (or the wrapper's) message,
// without further context; updates and deletes of an unknown id change
// nothing and succeed.
//
// The attempt stamps (last_attempt_at) are SQLite's current second: they
// record when the database saw the attempt, for whoever inspects the spool,
// and no rule of the agent reads them back. Every time a rule depends on
// (the checkpoint's updated_at, the fallback time of an unreadable row) comes
// from the caller's clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spool/column_reader.hpp"
#include "spool/local_db.hpp"
#include "spool/sqlite.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace fw::spool {

/// Rows of one workspace waiting in the spool.
struct SpoolCounts {
  uint32_t segments = 0;     ///< segments in the send queue (no blocked_reason)
  uint32_t blocked = 0;      ///< segments taken out of the send queue
  uint32_t screenshots = 0;  ///< screenshot rows
  uint32_t app_usage = 0;    ///< app-usage rows

  bool operator==(const SpoolCounts&) const = default;
};

/// One row of pending_segments selected for upload.
struct PendingSegment {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> project_id;
  WallTime started_at;
  WallTime ended_at;
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;
  int64_t duration_seconds = 0;
  int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> task_id;
  std::optional<std::string> description;
  bool billable = false;
};

/// One row of pending_screenshots selected for upload.
struct PendingScreenshot {
  std::string id;
  std::string workspace_id;
  WallTime captured_at;
  std::optional<std::string> captured_timezone;
  int64_t monitor_index = 0;
  std::optional<std::string> monitor_name;
  int64_t width_px = 0;
  int64_t height_px = 0;
  std::string file_format;
  std::string file_path;
  int64_t file_size_bytes = 0;
  std::optional<std::string> time_entry_id;
  int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  bool blurred = false;
};

/// One row of pending_app_usage selected for upload.
struct PendingAppUsage {
  std::string id;
  std::string workspace_id;
  std::string idempotency_key;
  WallTime started_at;
  WallTime ended_at;
  std::string app_name;
  std::optional<std::string> window_title;
  std::optional<std::string> domain;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> time_entry_id;
  bool billable = false;
  int64_t keystroke_count = 0;
  int64_t mouse_event_count = 0;
  std::optional<int64_t> activity_level;  ///< NULL stays absent
  int64_t attempt_count = 0;
  std::optional<std::string> last_error;
};

// ---- counts -----------------------------------------------------------------

/// Segments of the workspace still in the send queue (blocked_reason NULL).
Result<uint32_t> count_pending_segments(sqlite::Connection& conn, std::string_view workspace_id);
/// Screenshot rows of the workspace.
Result<uint32_t> count_pending_screenshots(sqlite::Connection& conn, std::string_view workspace_id);
/// App-usage rows of the workspace.
Result<uint32_t> count_pending_app_usage(sqlite::Connection& conn, std::string_view workspace_id);
/// The four counts of the workspace, in the order segments, blocked,
/// screenshots, app usage; the first error ends it and no counts are given.
Result<SpoolCounts> count_spool(sqlite::Connection& conn, std::string_view workspace_id);

// ---- row changes ------------------------------------------------------------

/// Deletes a segment row (the server took it).
Status delete_segment(sqlite::Connection& conn, std::string_view id);
/// Raises the segment's attempt count, stamps last_attempt_at with SQLite's
/// current second and stores the error text.
Status record_segment_failure(sqlite::Connection& conn, std::string_view id,
                              std::string_view error);
/// Deletes a screenshot row and then its capture file. The file is looked up
/// first; a failed lookup or a missing row means no file is known. Only the
/// failure of the row's deletion is reported (the file then stays). The file
/// is removed only when it lies inside the spool's screenshots folder, so a
/// row naming any other path never deletes that file; a failed removal is
/// ignored (the start-up sweep of orphan capture files takes it later).
Status delete_screenshot(LocalDb& spool, std::string_view id);
/// As record_segment_failure, for a screenshot row.
Status record_screenshot_failure(sqlite::Connection& conn, std::string_view id,
                                 std::string_view error);
/// Stamps last_attempt_at and stores the error text of a screenshot row,
/// leaving its attempt count as it is.
Status note_screenshot_attempt(sqlite::Connection& conn, std::string_view id,
                               std::string_view error);
/// Deletes an app-usage row.
Status delete_app_usage(sqlite::Connection& conn, std::string_view id);
/// As record_segment_failure, for an app-usage row.
Status record_app_usage_failure(sqlite::Connection& conn, std::string_view id,
                                std::string_view error);
/// Stamps last_attempt_at and stores the error text of an app-usage row,
/// leaving its attempt count as it is.
Status note_app_usage_attempt(sqlite::Connection& conn, std::string_view id,
                              std::string_view error);
/// Takes a refused segment out of the send queue: stores the reason as its
/// blocked_reason and last_error and stamps last_attempt_at with SQLite's
/// current second; the attempt count stays.
Status mark_segment_blocked(sqlite::Connection& conn, std::string_view id, std::string_view reason);
/// As mark_segment_blocked for the segment at `rowid`: a row that cannot be
/// read may have no id to find it by.
Status mark_segment_row_blocked(sqlite::Connection& conn, int64_t rowid, std::string_view reason);
/// The blocked reason of a segment row that cannot be read, naming the first
/// column that failed: "ligne illisible (colonne started_at)".
std::string unreadable_row_reason(std::string_view column);

/// A segment as it is queued; created_at, the attempts and the refusal take
/// their defaults.
struct SegmentRow {
  std::string id;
  int64_t started_at = 0;  ///< Unix seconds
  int64_t ended_at = 0;    ///< Unix seconds
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;
  int64_t duration_seconds = 0;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> description;
  std::string workspace_id;
  bool billable = false;
};
/// Which checkpoint a queued segment clears.
enum class CheckpointClearing {
  /// Whatever is there: the segment just closed, whose checkpoint it was (or
  /// one that is gone).
  All,
  /// Only the segment's own: for a segment written late, while another one
  /// may be open and checkpointed.
  ItsOwn,
};
/// Queues a closed segment and deletes the open-segment checkpoint, in one
/// transaction: the checkpoint stood for this segment (or for one that is
/// gone), and the segment's row now covers it. The insert is INSERT OR
/// IGNORE, so a row already queued under the same id (one made from the
/// checkpoint at start-up) is left as it is. On failure nothing is changed.
Status queue_segment_clearing_checkpoint(sqlite::Connection& conn, const SegmentRow& row,
                                         CheckpointClearing clearing = CheckpointClearing::All);

/// An app-usage span as it is queued; created_at and the attempts take their
/// defaults, and no time entry is named.
struct AppUsageRow {
  std::string id;
  std::string workspace_id;
  std::string idempotency_key;
  int64_t started_at = 0;  ///< Unix seconds
  int64_t ended_at = 0;    ///< Unix seconds
  std::string app_name;
  std::optional<std::string> window_title;
  std::optional<std::string> domain;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  bool billable = false;
  int64_t keystroke_count = 0;
  int64_t mouse_event_count = 0;
  int64_t activity_level = 0;
};
/// Inserts one pending_app_usage row.
Status queue_app_usage(sqlite::Connection& conn, const AppUsageRow& row);

/// A capture as it is queued, its file already in the screenshots folder;
/// created_at and the attempts take their defaults, and neither a time zone
/// nor a time entry is named.
struct ScreenshotRow {
  std::string id;
  std::string workspace_id;
  int64_t captured_at = 0;  ///< Unix seconds
  int64_t monitor_index = 0;
  std::optional<std::string> monitor_name;
  int64_t width_px = 0;
  int64_t height_px = 0;
  std::string file_format;
  std::string file_path;  ///< the file's full path
  int64_t file_size_bytes = 0;
  bool blurred = false;
};
/// Inserts one pending_screenshots row.
Status queue_screenshot(sqlite::Connection& conn, const ScreenshotRow& row);

/// True when the checkpoint row is the segment's with this id.
Result<bool> checkpoint_covers(sqlite::Connection& conn, std::string_view id);

/// The one row of open_segment_checkpoint (slot 1): the open segment's extent
/// and what it is booked to.
struct CheckpointRow {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> description;
  bool billable = false;
  int64_t started_at = 0;  ///< Unix seconds
  int64_t ended_at = 0;    ///< Unix seconds
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;
  int64_t duration_seconds = 0;
  int64_t updated_at = 0;  ///< Unix seconds of the write
};
/// Inserts the checkpoint row, or overwrites the one there in place.
Status write_checkpoint_row(sqlite::Connection& conn, const CheckpointRow& row);
/// Deletes the open-segment checkpoint ("DELETE FROM open_segment_checkpoint");
/// gives the number of rows deleted.
Result<int64_t> clear_checkpoint(sqlite::Connection& conn);

// ---- batches for upload -----------------------------------------------------

/// A queued row that could not be read: where it is (its rowid, since an
/// unreadable row may have no readable id) and why, the error having the
/// batch's read-failure phrase as its outermost phrase.
struct UnreadableRow {
  int64_t rowid = 0;
  RowReadError why;
};

/// The rows one upload pass takes from a queue, read into memory before its
/// first request.
template <typename Record>
struct Batch {
  std::vector<Record> rows;
  std::vector<UnreadableRow> unreadable;
};

/// The workspace's oldest rows of a queue (by created_at) first, up to
/// `limit` records (a negative limit is no limit, as it is to SQLite). A row
/// that cannot be read (a value of another type: text for an integer, NULL
/// where a value is required, text that is not UTF-8) is given in
/// `unreadable`, naming the first column that failed, and the reading goes
/// on. Stored Unix seconds become UTC times; one outside the range of times
/// becomes `now` (the pass's clock). Flags are true when the stored integer
/// is not 0.
///
/// The segment batch leaves out refused rows (blocked_reason set), which
/// would otherwise be retried on every pass and starve the rows behind them.
/// The screenshot and app-usage batches select as many more rows as the
/// spool's set-aside rows of that queue (LocalDb::set_aside_rows), so that
/// rows known to be unreadable take no places in the batch.
///
/// A statement that cannot be prepared or bound fails with the database's
/// error; a row that cannot be stepped to fails with "reading pending
/// segments" ("... screenshots", "... app usage") around the cause, which is
/// also the outermost phrase of each unreadable row's error.
Result<Batch<PendingSegment>> read_segment_batch(LocalDb& spool, std::string_view workspace_id,
                                                 int64_t limit, WallTime now);
Result<Batch<PendingScreenshot>> read_screenshot_batch(LocalDb& spool,
                                                       std::string_view workspace_id, int64_t limit,
                                                       WallTime now);
Result<Batch<PendingAppUsage>> read_app_usage_batch(LocalDb& spool, std::string_view workspace_id,
                                                    int64_t limit, WallTime now);

}  // namespace fw::spool
