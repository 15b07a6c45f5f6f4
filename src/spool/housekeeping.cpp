#include "spool/housekeeping.hpp"

#include <sys/stat.h>

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "spool/capture_files.hpp"
#include "spool/checked_time.hpp"
#include "spool/column_reader.hpp"
#include "spool/queue.hpp"
#include "util/log.hpp"
#include "util/overflow.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace fw::spool {

namespace fs = std::filesystem;
using sqlite::Connection;

namespace {

spdlog::logger& logger() { return log::tracker(); }

int64_t retention_cutoff(WallTime now) {
  const int64_t secs = time::unix_seconds(now);
  return saturating_sub(secs, RETENTION_SECONDS);
}

// Runs a DELETE or UPDATE with its parameters; gives the rows it changed, or
// nothing when it failed.
template <typename... Values>
std::optional<int64_t> change_rows(Connection& conn, const char* sql, const Values&... values) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok() || !stmt->bind_all(values...).ok() || !stmt->run().ok()) return std::nullopt;
  return conn.changes();
}

// Every row of a selection of text columns, or nothing when a row cannot be
// read (the caller then skips its step).
std::optional<std::vector<std::vector<std::string>>> read_text_rows(Connection& conn,
                                                                    const char* sql, int columns,
                                                                    const int64_t* param) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return std::nullopt;
  if (param && !stmt->bind(1, *param).ok()) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return std::nullopt;
    if (!*row) return rows;
    std::vector<std::string> values;
    for (int c = 0; c < columns; ++c) {
      auto v = stmt->text(c);
      if (!v.ok()) return std::nullopt;
      values.push_back(std::move(v).value());
    }
    rows.push_back(std::move(values));
  }
}

// "jpg" in any letter case after the last dot of the name; a name whose only
// dot is its first character has no extension.
bool has_jpg_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return text::ascii_lower(std::string_view(name).substr(dot + 1)) == "jpg";
}

std::optional<CheckpointRow> read_checkpoint_columns(const sqlite::Statement& s) {
  ColumnReader c(s);
  CheckpointRow r;
  r.id = c.text();
  r.workspace_id = c.text();
  r.project_id = c.opt_text();
  r.task_id = c.opt_text();
  r.description = c.opt_text();
  r.billable = c.flag();
  r.started_at = c.int64();
  r.ended_at = c.int64();
  r.app_name = c.opt_text();
  r.window_title = c.opt_text();
  r.duration_seconds = c.int64();
  r.updated_at = c.int64();
  if (!c.ok()) return std::nullopt;
  return r;
}

// The first rule the row breaks, in the order they are checked.
std::optional<CheckpointDiscardReason> judge_checkpoint(const CheckpointRow& r, int64_t now) {
  using R = CheckpointDiscardReason;
  if (text::is_blank(r.id) || text::is_blank(r.workspace_id)) return R::Inconsistent;
  if (r.ended_at < r.started_at || r.duration_seconds < 0) return R::Inconsistent;
  const auto latest_end = checked_add(now, CHECKPOINT_FUTURE_TOLERANCE_SECONDS);
  if (latest_end && r.ended_at > *latest_end) return R::Inconsistent;
  if (!ends_as_stated(r.started_at, r.duration_seconds, r.ended_at,
                      CHECKPOINT_DURATION_TOLERANCE_SECONDS))
    return R::Inconsistent;
  if (r.duration_seconds < CHECKPOINT_MIN_SECONDS) return R::TooShort;
  // A checkpoint written in the future passes; an age that does not even fit
  // in 64 bits is older than any retention.
  const auto age = checked_sub(now, r.updated_at);
  if (!age || *age > RETENTION_SECONDS) return R::Expired;
  return std::nullopt;
}

void log_checkpoint_failure(const std::string& error) {
  logger().warn("could not read the segment checkpoint: {}", error);
}

}  // namespace

std::string_view discard_reason_name(CheckpointDiscardReason reason) {
  switch (reason) {
    case CheckpointDiscardReason::Unreadable:
      return "Unreadable";
    case CheckpointDiscardReason::Inconsistent:
      return "Inconsistent";
    case CheckpointDiscardReason::TooShort:
      return "TooShort";
    case CheckpointDiscardReason::Expired:
      return "Expired";
  }
  return "Unreadable";
}

int64_t purge_expired_segments(LocalDb& spool, WallTime now) {
  const auto n = change_rows(spool.conn(), "DELETE FROM pending_segments WHERE created_at < ?1",
                             retention_cutoff(now));
  if (n && *n > 0)
    logger().warn("purged {} unsent segment(s) older than {} days on startup", *n, RETENTION_DAYS);
  return n.value_or(0);
}

int64_t purge_expired_app_usage(LocalDb& spool) {
  // This rule is the database's own: the age is measured against SQLite's
  // current second, the clock that stamped created_at, not the tracker's
  // (which the segment and screenshot retention use).
  const auto n = change_rows(
      spool.conn(), "DELETE FROM pending_app_usage WHERE created_at < strftime('%s','now') - ?1",
      RETENTION_SECONDS);
  if (n && *n > 0) logger().info("purged {} unsent app usage row(s) on startup", *n);
  return n.value_or(0);
}

int64_t purge_expired_screenshots(LocalDb& spool, WallTime now) {
  const int64_t cutoff = retention_cutoff(now);
  const auto rows = read_text_rows(
      spool.conn(), "SELECT id, file_path FROM pending_screenshots WHERE created_at < ?1", 2,
      &cutoff);
  if (!rows) return 0;
  int64_t deleted = 0;
  for (const auto& row : *rows) {
    remove_capture_file(spool.screenshots_dir(), row[1]);
    if (!change_rows(spool.conn(), "DELETE FROM pending_screenshots WHERE id = ?1", row[0]))
      return deleted;
    ++deleted;
  }
  if (deleted > 0) logger().info("purged {} unsent screenshot(s) on startup", deleted);
  return deleted;
}

int64_t sweep_orphan_capture_files(LocalDb& spool, WallTime now) {
  const auto rows =
      read_text_rows(spool.conn(), "SELECT file_path FROM pending_screenshots", 1, nullptr);
  if (!rows) return 0;
  std::set<std::string> referenced;
  for (const auto& row : *rows) referenced.insert(fs::path(row[0]).filename().string());

  std::error_code ec;
  fs::directory_iterator it(spool.screenshots_dir(), ec);
  if (ec) return 0;
  const WallTime cutoff = now - std::chrono::hours(24 * RETENTION_DAYS);
  int64_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (!has_jpg_extension(name) || referenced.count(name)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const WallTime written = WallTime(std::chrono::seconds(st.st_mtim.tv_sec)) +
                             std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    if (written >= cutoff) continue;
    std::error_code rm;
    if (fs::remove(path, rm) && !rm) ++removed;
  }
  if (removed > 0)
    logger().info("removed {} capture file(s) no longer referenced by the spool", removed);
  return removed;
}

namespace {

// The checkpoint row, judged: nothing when there is none or it could not be
// selected (the failure is logged); otherwise the row (absent when a column
// could not be read) and the rule it breaks, if any. The statement is
// finalised before the caller writes.
struct JudgedCheckpoint {
  std::optional<CheckpointRow> row;
  std::optional<CheckpointDiscardReason> verdict;
};

std::optional<JudgedCheckpoint> read_checkpoint(Connection& conn, int64_t now) {
  auto select = conn.prepare(
      "SELECT id, workspace_id, project_id, task_id, description, billable, started_at, "
      "ended_at, app_name, window_title, duration_seconds, updated_at FROM "
      "open_segment_checkpoint WHERE slot = 1");
  if (!select.ok()) {
    log_checkpoint_failure(select.error().message());
    return std::nullopt;
  }
  auto found = select->step();
  if (!found.ok()) {
    log_checkpoint_failure(found.error().message());
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  JudgedCheckpoint judged;
  judged.row = read_checkpoint_columns(*select);
  judged.verdict = judged.row ? judge_checkpoint(*judged.row, now)
                              : std::optional(CheckpointDiscardReason::Unreadable);
  return judged;
}

}  // namespace

std::optional<int64_t> recover_checkpoint(LocalDb& spool, WallTime now) {
  Connection& conn = spool.conn();
  const auto judged = read_checkpoint(conn, time::unix_seconds(now));
  if (!judged) return std::nullopt;
  const auto& verdict = judged->verdict;
  const auto& row = judged->row;

  if (verdict) {
    if (auto cleared = clear_checkpoint(conn); !cleared.ok()) {
      log_checkpoint_failure(cleared.error().outermost());
      return std::nullopt;
    }
    logger().warn("discarded an unusable segment checkpoint ({})", discard_reason_name(*verdict));
    return std::nullopt;
  }

  // The pending row keeps the checkpoint's id: it is the segment the
  // interrupted session was extending.
  const SegmentRow segment{.id = row->id,
                           .started_at = row->started_at,
                           .ended_at = row->ended_at,
                           .app_name = row->app_name,
                           .window_title = row->window_title,
                           .duration_seconds = row->duration_seconds,
                           .project_id = row->project_id,
                           .task_id = row->task_id,
                           .description = row->description,
                           .workspace_id = row->workspace_id,
                           .billable = row->billable};
  if (auto done = queue_segment_clearing_checkpoint(conn, segment); !done.ok()) {
    log_checkpoint_failure(done.error().outermost());
    return std::nullopt;
  }
  logger().warn("recovered {}s of tracking from an interrupted session; it will be synced",
                row->duration_seconds);
  return row->duration_seconds;
}

int64_t release_refused_segments(LocalDb& spool) {
  const auto n = change_rows(
      spool.conn(),
      "UPDATE pending_segments SET blocked_reason = NULL WHERE blocked_reason IS NOT NULL");
  if (n && *n > 0) logger().info("retrying {} previously refused segment(s) this launch", *n);
  return n.value_or(0);
}

std::optional<int64_t> run_startup_housekeeping(LocalDb& spool, WallTime now) {
  purge_expired_segments(spool, now);
  purge_expired_app_usage(spool);
  purge_expired_screenshots(spool, now);
  sweep_orphan_capture_files(spool, now);
  const std::optional<int64_t> recovered = recover_checkpoint(spool, now);
  release_refused_segments(spool);
  return recovered;
}

}  // namespace fw::spool
