#pragma once
// Queued rows for the tests of the upload passes and the sync loops: a spool
// in a temporary folder, rows inserted with every column chosen by the test,
// and the state of a row read back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "spool/local_db.hpp"
#include "testing/spool_fixtures.hpp"

namespace fw::testing {

struct QueuedSegment {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> project_id;
  int64_t started_at = 1767323045;  // 2026-01-02T03:04:05Z
  int64_t ended_at = 1767323105;
  std::optional<std::string> app_name = std::string("Editor");
  std::optional<std::string> window_title = std::string("notes.txt");
  std::optional<std::string> task_id;
  std::optional<std::string> description;
  bool billable = false;
  int64_t attempt_count = 0;
  std::optional<std::string> blocked_reason;
  /// Queue order: rows are sent oldest first.
  int64_t created_at = 1000;
};

struct QueuedScreenshot {
  std::string id;
  std::string workspace_id;
  int64_t captured_at = 1767323045;
  std::optional<std::string> captured_timezone = std::string("Europe/Paris");
  int64_t monitor_index = 0;
  std::optional<std::string> monitor_name = std::string("screen");
  int64_t width_px = 1280;
  int64_t height_px = 800;
  /// Empty: "<screenshots folder>/<id>.jpg".
  std::string file_path;
  std::optional<std::string> time_entry_id;
  int64_t attempt_count = 0;
  bool blurred = false;
  int64_t created_at = 1000;
};

struct QueuedAppUsage {
  std::string id;
  std::string workspace_id;
  std::string idempotency_key;  // empty: "key-" + id
  int64_t started_at = 1767323045;
  int64_t ended_at = 1767323105;
  std::string app_name = "Editor";
  std::optional<std::string> window_title;
  std::optional<std::string> domain;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  std::optional<std::string> time_entry_id;
  bool billable = false;
  int64_t keystroke_count = 0;
  int64_t mouse_event_count = 0;
  std::optional<int64_t> activity_level;
  int64_t attempt_count = 0;
  int64_t created_at = 1000;
};

/// What a test reads back of one row.
struct RowState {
  int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<int64_t> last_attempt_at;
  std::optional<std::string> blocked_reason;  // segments only
};

/// Inserts a row into a spool; a failure fails the current test. A
/// screenshot's capture file is written too when `bytes` is given.
void queue_row(spool::LocalDb& spool, const QueuedSegment& row);
void queue_row(spool::LocalDb& spool, const QueuedScreenshot& row,
               const std::optional<std::string>& bytes = std::string("jpeg"));
void queue_row(spool::LocalDb& spool, const QueuedAppUsage& row);

/// The capture file a screenshot row inserted with an empty file_path names.
std::filesystem::path capture_path(const spool::LocalDb& spool, const std::string& id);

/// A row's state, or nullopt when it is gone.
std::optional<RowState> segment_state(spool::LocalDb& spool, const std::string& id);
std::optional<RowState> screenshot_state(spool::LocalDb& spool, const std::string& id);
std::optional<RowState> app_usage_state(spool::LocalDb& spool, const std::string& id);

/// A spool file in a temporary folder, with queued rows of every kind.
class TestSpool : public TempSpool {
 public:
  void add(const QueuedSegment& row) { queue_row(**this, row); }
  void add(const QueuedScreenshot& row,
           const std::optional<std::string>& bytes = std::string("jpeg")) {
    queue_row(**this, row, bytes);
  }
  void add(const QueuedAppUsage& row) { queue_row(**this, row); }

  std::filesystem::path capture_path(const std::string& id) const {
    return testing::capture_path(**this, id);
  }
  std::optional<RowState> segment(const std::string& id) { return segment_state(**this, id); }
  std::optional<RowState> screenshot(const std::string& id) { return screenshot_state(**this, id); }
  std::optional<RowState> app_usage(const std::string& id) { return app_usage_state(**this, id); }

  /// Rows in each queue.
  int64_t segment_rows() { return count("SELECT COUNT(*) FROM pending_segments"); }
  int64_t screenshot_rows() { return count("SELECT COUNT(*) FROM pending_screenshots"); }
  int64_t app_usage_rows() { return count("SELECT COUNT(*) FROM pending_app_usage"); }
};

}  // namespace fw::testing
