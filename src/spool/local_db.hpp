#pragma once
// The local spool database: everything the agent records waits here until the
// server has taken it. LocalDb is the one connection to it plus the folder of
// captured screenshot files; opening checks the file and prepares the schema,
// and classifies every failure so that start-up can decide between rebuilding
// a damaged file and running on an in-memory database.
//
// The connection is opened without SQLite's own mutex: exactly one LocalDb
// exists per process and its owner (the tracker, under its spool lock)
// serialises every use.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "spool/set_aside_rows.hpp"
#include "spool/sqlite.hpp"
#include "util/result.hpp"

namespace fw::spool {

/// Why the spool file could not be used as it was. The first four mean the
/// file itself is damaged; the last four that it may be sound but cannot be
/// used now.
enum class DbProblem : uint8_t {
  NotADatabase = 0,
  Malformed = 1,
  IntegrityCheckFailed = 2,
  SchemaUnusable = 3,
  Locked = 4,
  Inaccessible = 5,
  Io = 6,
  Other = 7,
};

/// The variant's name ("NotADatabase", "Malformed", ...), as written in the
/// start-up log.
std::string_view problem_name(DbProblem problem);

/// True for the problems that mean the file is damaged (and may be rebuilt).
bool is_damage(DbProblem problem);

/// What state the spool is in for this run.
enum class LocalDbState : uint8_t {
  Healthy = 0,      ///< the file opened as it was
  Recovered = 1,    ///< a damaged file was moved aside and a fresh one made
  Unavailable = 2,  ///< running on an in-memory database until the next start
};

/// The error of LocalDb::open: a problem kind and a one-line detail of at most
/// 160 characters (except the screenshots-folder failure, whose text is whole).
struct DbOpenError {
  DbProblem problem = DbProblem::Other;
  std::string detail;
};

/// Turns a database error into a problem kind and a detail line: the first
/// line of the message, cut to 160 code points; the kind from SQLite's primary
/// result code, or Other when the wrapper (not SQLite) found the failure.
DbOpenError classify_db_error(const sqlite::SqlError& error);

/// The failure to create the screenshots folder: Inaccessible, with the
/// detail "creating the screenshots directory: {}" and the system's whole text.
DbOpenError screenshots_dir_error(const std::error_code& error);

/// The column lists of the four tables, in the order of a fresh file. Every
/// reader of the spool that wants whole rows uses these.
inline constexpr std::string_view SEGMENT_COLUMNS =
    "id, started_at, ended_at, app_name, window_title, duration_seconds, project_id, "
    "workspace_id, created_at, last_attempt_at, attempt_count, last_error, blocked_reason, "
    "task_id, description, billable";
inline constexpr std::string_view APP_USAGE_COLUMNS =
    "id, workspace_id, idempotency_key, started_at, ended_at, app_name, window_title, domain, "
    "project_id, task_id, time_entry_id, billable, keystroke_count, mouse_event_count, "
    "activity_level, created_at, last_attempt_at, attempt_count, last_error";
inline constexpr std::string_view SCREENSHOT_COLUMNS =
    "id, workspace_id, captured_at, captured_timezone, monitor_index, monitor_name, width_px, "
    "height_px, file_format, file_path, file_size_bytes, time_entry_id, created_at, "
    "last_attempt_at, attempt_count, last_error, blurred";
inline constexpr std::string_view CHECKPOINT_COLUMNS =
    "slot, id, workspace_id, project_id, task_id, description, billable, started_at, ended_at, "
    "app_name, window_title, duration_seconds, updated_at";

struct SpoolTable {
  std::string_view name;
  std::string_view columns;
};
/// The four tables in their fixed order: segments, app usage, screenshots,
/// checkpoint.
inline constexpr std::array<SpoolTable, 4> SPOOL_TABLES = {{
    {"pending_segments", SEGMENT_COLUMNS},
    {"pending_app_usage", APP_USAGE_COLUMNS},
    {"pending_screenshots", SCREENSHOT_COLUMNS},
    {"open_segment_checkpoint", CHECKPOINT_COLUMNS},
}};

/// Creates what is missing of the schema and adds the columns of later
/// versions to an older file (a column that already exists is passed over).
/// Leaves what it made when it fails; running it again completes the work.
sqlite::SqlStatus apply_schema(sqlite::Connection& conn);

struct OpenedLocalDb;

/// The spool: its one connection and the folder of capture files.
class LocalDb {
 public:
  /// Opens (creating if missing) and checks the spool file: read-write with a
  /// 3000 ms busy time-out, "PRAGMA quick_check", the schema, a probe of every
  /// table's columns, a write that is rolled back, and the "screenshots"
  /// folder beside the file. A file that SQLite can only open read-only is
  /// Inaccessible, and so is one it cannot write to because no file can be
  /// made beside it (its journal).
  static Result<LocalDb, DbOpenError> open(const std::filesystem::path& path);

  /// open() of a file that exists: a missing file is Inaccessible, never
  /// made.
  static Result<LocalDb, DbOpenError> open_existing(const std::filesystem::path& path);

  /// A fresh in-memory spool with the schema, its capture files going to
  /// `screenshots_dir` (created with its parents).
  static Result<LocalDb> in_memory(const std::filesystem::path& screenshots_dir);

  /// The start-up fallback: an in-memory spool whose capture files go to the
  /// "screenshots" folder beside `spool_path` or, failing that, to a private
  /// "fennowick-agent-screenshots" folder in the system's temporary folder.
  /// State Unavailable, with the given role and problem. Raises a fatal error
  /// when neither can be made.
  static OpenedLocalDb open_in_memory(const std::optional<std::filesystem::path>& spool_path,
                                      bool secondary, DbProblem problem);

  LocalDb(LocalDb&&) = default;
  LocalDb& operator=(LocalDb&&) = default;

  const std::filesystem::path& screenshots_dir() const { return screenshots_dir_; }
  /// Makes the screenshots folder again when it is missing (removed while the
  /// agent runs), as opening made it: mode 0700 with its missing parents. In
  /// the system's temporary folder it is also checked to be a folder of this
  /// user's alone, every time, and refused otherwise. True when it had to be
  /// made; the failure when it could not be, or was refused.
  Result<bool> restore_screenshots_dir() const;
  sqlite::Connection& conn() { return conn_; }
  /// The file the spool was opened from; none for the in-memory spool.
  const std::optional<std::filesystem::path>& file() const { return file_; }
  /// True when the file the connection has open is no longer the one at its
  /// path: deleted (a clean-up of the data folder), or another one put there
  /// by a rename (a backup restored, a sync tool). SQLite then refuses every
  /// write to it ("attempt to write a readonly database"). False for the
  /// in-memory spool and while the path cannot be looked at.
  bool file_replaced() const;
  /// The queue rows that this process's upload passes could not read.
  SetAsideRows& set_aside_rows() { return set_aside_rows_; }

 private:
  static Result<LocalDb, DbOpenError> open_with_flags(const std::filesystem::path& path, int flags);
  LocalDb(std::filesystem::path screenshots_dir, sqlite::Connection conn)
      : screenshots_dir_(std::move(screenshots_dir)), conn_(std::move(conn)) {}

  std::filesystem::path screenshots_dir_;
  sqlite::Connection conn_;
  std::optional<std::filesystem::path> file_;
  // The identity of the file as it was opened.
  uint64_t file_device_ = 0;
  uint64_t file_inode_ = 0;
  SetAsideRows set_aside_rows_;
};

/// The four salvage counts added up (a 32-bit sum, as the counts are).
inline uint32_t salvaged_total(const std::array<uint32_t, 4>& salvaged) {
  uint32_t total = 0;
  for (uint32_t n : salvaged) total += n;
  return total;
}

/// The spool as start-up opened it, with what opening learned.
struct OpenedLocalDb {
  LocalDb db;
  /// File name (not the path) of the damaged file moved aside, if any.
  std::optional<std::string> moved_aside;
  /// Rows salvaged: segments, app usage, screenshots, checkpoint.
  std::array<uint32_t, 4> salvaged{};
  /// True when `db` is the file, false for the in-memory database.
  bool file_backed = false;
  /// True when another instance of the agent holds the instance lock.
  bool secondary = false;
  LocalDbState state = LocalDbState::Healthy;
  /// Why the file was not used as it was; none when Healthy.
  std::optional<DbProblem> problem;
};

/// The folder that holds `path` ("." when the path names no folder).
std::filesystem::path folder_of(const std::filesystem::path& path);

/// The folder for capture files when the spool's own folder cannot serve:
/// "fennowick-agent-screenshots" in the system's temporary folder.
std::filesystem::path temp_screenshots_dir();

}  // namespace fw::spool
