#include "spool/local_db.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/fd_open.hpp"
#include "util/panic.hpp"
#include "util/private_files.hpp"
#include "util/text.hpp"

namespace fw::spool {

namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::SqlError;
using sqlite::SqlStatus;

namespace {

constexpr int OPEN_FLAGS =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int BUSY_TIMEOUT_MS = 3000;
constexpr size_t DETAIL_CHARS = 160;

// The first thirteen columns of pending_segments (the rest come from the
// migrations, so that an old and a fresh file end with the same layout), then
// the other two queues with their indexes.
constexpr const char* CREATE_QUEUES = R"sql(
CREATE TABLE IF NOT EXISTS pending_segments (
  id TEXT PRIMARY KEY,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  app_name TEXT,
  window_title TEXT,
  duration_seconds INTEGER NOT NULL,
  project_id TEXT,
  workspace_id TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  last_attempt_at INTEGER,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  blocked_reason TEXT
);
CREATE INDEX IF NOT EXISTS pending_segments_workspace_idx
  ON pending_segments(workspace_id, created_at);
CREATE TABLE IF NOT EXISTS pending_app_usage (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  app_name TEXT NOT NULL,
  window_title TEXT,
  domain TEXT,
  project_id TEXT,
  task_id TEXT,
  time_entry_id TEXT,
  billable INTEGER NOT NULL DEFAULT 0,
  keystroke_count INTEGER NOT NULL DEFAULT 0,
  mouse_event_count INTEGER NOT NULL DEFAULT 0,
  activity_level INTEGER,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  last_attempt_at INTEGER,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);
CREATE INDEX IF NOT EXISTS pending_app_usage_workspace_idx
  ON pending_app_usage(workspace_id, created_at);
CREATE UNIQUE INDEX IF NOT EXISTS pending_app_usage_key_uniq
  ON pending_app_usage(idempotency_key);
CREATE TABLE IF NOT EXISTS pending_screenshots (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  captured_at INTEGER NOT NULL,
  captured_timezone TEXT,
  monitor_index INTEGER NOT NULL,
  monitor_name TEXT,
  width_px INTEGER NOT NULL,
  height_px INTEGER NOT NULL,
  file_format TEXT NOT NULL,
  file_path TEXT NOT NULL,
  file_size_bytes INTEGER NOT NULL,
  time_entry_id TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  last_attempt_at INTEGER,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  blurred INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS pending_screenshots_workspace_idx
  ON pending_screenshots(workspace_id, created_at);
)sql";

// Columns added after the first release, in the order they were added. On a
// fresh file the first two already exist (the batch above makes them).
constexpr const char* MIGRATIONS[] = {
    "ALTER TABLE pending_segments ADD COLUMN blocked_reason TEXT",
    "ALTER TABLE pending_screenshots ADD COLUMN blurred INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE pending_segments ADD COLUMN task_id TEXT",
    "ALTER TABLE pending_segments ADD COLUMN description TEXT",
    "ALTER TABLE pending_segments ADD COLUMN billable INTEGER NOT NULL DEFAULT 0",
};

constexpr const char* CREATE_CHECKPOINT = R"sql(
CREATE TABLE IF NOT EXISTS open_segment_checkpoint (
  slot INTEGER PRIMARY KEY CHECK (slot = 1),
  id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  project_id TEXT,
  task_id TEXT,
  description TEXT,
  billable INTEGER NOT NULL DEFAULT 0,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  app_name TEXT,
  window_title TEXT,
  duration_seconds INTEGER NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
)
)sql";

Result<LocalDb, DbOpenError> fail_with(const SqlError& e) { return classify_db_error(e); }

// "PRAGMA quick_check" must answer "ok" in its first row.
Result<void, DbOpenError> quick_check(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA quick_check");
  if (!stmt.ok()) return classify_db_error(stmt.error());
  auto row = stmt->step();
  if (!row.ok()) return classify_db_error(row.error());
  if (!*row) return classify_db_error(SqlError::usage("PRAGMA quick_check returned no row"));
  auto verdict = stmt->text(0);
  if (!verdict.ok()) return classify_db_error(verdict.error());
  if (*verdict != "ok") {
    return DbOpenError{DbProblem::IntegrityCheckFailed,
                       std::string(text::cut_chars(*verdict, DETAIL_CHARS))};
  }
  return {};
}

// Compiles (never runs) a selection of every expected column of each table: a
// table that lacks one fails to compile.
SqlStatus probe_tables(Connection& conn) {
  for (const auto& table : SPOOL_TABLES) {
    const std::string sql = fmt::format("SELECT {} FROM {} LIMIT 0", table.columns, table.name);
    auto stmt = conn.prepare(sql);
    if (!stmt.ok()) return std::move(stmt).error();
  }
  return {};
}

// A write that is rolled back: SQLite opens a file that it cannot write to
// as if it could, and where no file can be made beside it (its journal), the
// first write fails; every segment would then be lost, with the spool said
// to be healthy. Changing the header's user version makes SQLite create the
// journal; the rollback leaves the file as it was.
SqlStatus probe_write(Connection& conn) {
  FW_TRY_STATUS(conn.exec("BEGIN IMMEDIATE"));
  SqlStatus wrote = conn.exec("PRAGMA user_version = 1");
  (void)conn.exec("ROLLBACK");
  return wrote;
}

}  // namespace

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::string_view problem_name(DbProblem problem) {
  switch (problem) {
    case DbProblem::NotADatabase:
      return "NotADatabase";
    case DbProblem::Malformed:
      return "Malformed";
    case DbProblem::IntegrityCheckFailed:
      return "IntegrityCheckFailed";
    case DbProblem::SchemaUnusable:
      return "SchemaUnusable";
    case DbProblem::Locked:
      return "Locked";
    case DbProblem::Inaccessible:
      return "Inaccessible";
    case DbProblem::Io:
      return "Io";
    case DbProblem::Other:
      return "Other";
  }
  return "Other";
}

// The problems of a damaged file are the first four values and the others
// follow them, so one comparison tells them apart; a new problem must keep it
// so.
static_assert(DbProblem::NotADatabase < DbProblem::SchemaUnusable &&
                  DbProblem::Malformed < DbProblem::SchemaUnusable &&
                  DbProblem::IntegrityCheckFailed < DbProblem::SchemaUnusable,
              "the damage problems must come first in DbProblem");
static_assert(DbProblem::SchemaUnusable < DbProblem::Locked &&
                  DbProblem::SchemaUnusable < DbProblem::Inaccessible &&
                  DbProblem::SchemaUnusable < DbProblem::Io &&
                  DbProblem::SchemaUnusable < DbProblem::Other,
              "the problems of a file that cannot be used now must follow the damage ones");

bool is_damage(DbProblem problem) { return problem <= DbProblem::SchemaUnusable; }

DbOpenError classify_db_error(const SqlError& error) {
  DbOpenError out;
  out.detail = std::string(text::cut_chars(text::first_line(error.message()), DETAIL_CHARS));
  if (!error.is_library()) {
    out.problem = DbProblem::Other;
    return out;
  }
  switch (error.primary_code()) {
    case SQLITE_NOTADB:
      out.problem = DbProblem::NotADatabase;
      break;
    case SQLITE_CORRUPT:
      out.problem = DbProblem::Malformed;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      out.problem = DbProblem::Locked;
      break;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_NOTFOUND:
    case SQLITE_CANTOPEN:
      out.problem = DbProblem::Inaccessible;
      break;
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOLFS:
      out.problem = DbProblem::Io;
      break;
    case SQLITE_INTERNAL:
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT:
    case SQLITE_TOOBIG:
    case SQLITE_MISUSE:
    case SQLITE_AUTH:
    case SQLITE_RANGE:
      out.problem = DbProblem::Other;
      break;
    // SQLITE_SCHEMA, SQLITE_CONSTRAINT, SQLITE_MISMATCH, SQLITE_ERROR,
    // SQLITE_EMPTY, SQLITE_FORMAT and every code outside 2 to 26.
    default:
      out.problem = DbProblem::SchemaUnusable;
      break;
  }
  return out;
}

DbOpenError screenshots_dir_error(const std::error_code& error) {
  return DbOpenError{DbProblem::Inaccessible,
                     fmt::format("creating the screenshots directory: {}", error.message())};
}

namespace {

// SQLite would create a missing database with mode 0644 less the umask, and
// it gives the journals the database's own mode: one created here empty with
// 0600 (which SQLite opens as a new database) keeps them all the user's. An
// existing entry, a link included, is left to SQLite as it is.
void create_private_database(const fs::path& path) {
  const int fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

SqlStatus apply_schema(Connection& conn) {
  FW_TRY_STATUS(conn.exec(CREATE_QUEUES));
  for (const char* migration : MIGRATIONS) {
    auto done = conn.exec(migration);
    if (!done.ok() && done.error().message().find("duplicate column name") == std::string::npos)
      return done;
  }
  return conn.exec(CREATE_CHECKPOINT);
}

Result<LocalDb, DbOpenError> LocalDb::open(const fs::path& path) {
  create_private_database(path);
  return open_with_flags(path, OPEN_FLAGS);
}

Result<LocalDb, DbOpenError> LocalDb::open_existing(const fs::path& path) {
  return open_with_flags(path, OPEN_FLAGS & ~SQLITE_OPEN_CREATE);
}

Result<LocalDb, DbOpenError> LocalDb::open_with_flags(const fs::path& path, int flags) {
  auto conn = Connection::open(path.string(), flags);
  if (!conn.ok()) return fail_with(conn.error());
  // The file as SQLite opened it, to tell later whether it is still the one
  // at its path.
  struct stat opened {};
  if (::stat(path.c_str(), &opened) != 0)
    return fail_with(SqlError::library(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)));
  // SQLite quietly falls back to read-only when the file cannot be written;
  // every later write would then fail and lose what the agent records.
  if (conn->is_read_only())
    return fail_with(SqlError::library(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)));
  if (auto s = conn->set_busy_timeout(BUSY_TIMEOUT_MS); !s.ok()) return fail_with(s.error());
  if (auto s = quick_check(*conn); !s.ok()) return std::move(s).error();
  if (auto s = apply_schema(*conn); !s.ok()) return fail_with(s.error());
  if (auto s = probe_tables(*conn); !s.ok()) return fail_with(s.error());
  if (auto s = probe_write(*conn); !s.ok()) return fail_with(s.error());

  fs::path screenshots = folder_of(path) / "screenshots";
  if (const std::error_code ec = create_private_folders(screenshots))
    return screenshots_dir_error(ec);
  LocalDb spool(std::move(screenshots), std::move(*conn));
  spool.file_ = path;
  spool.file_device_ = static_cast<uint64_t>(opened.st_dev);
  spool.file_inode_ = static_cast<uint64_t>(opened.st_ino);
  return spool;
}

bool LocalDb::file_replaced() const {
  if (!file_) return false;
  struct stat now {};
  if (::stat(file_->c_str(), &now) != 0) return errno == ENOENT || errno == ENOTDIR;
  return static_cast<uint64_t>(now.st_dev) != file_device_ ||
         static_cast<uint64_t>(now.st_ino) != file_inode_;
}

Result<LocalDb> LocalDb::in_memory(const fs::path& screenshots_dir) {
  auto conn = Connection::open(":memory:", OPEN_FLAGS);
  if (!conn.ok()) return conn.error().to_error().context("opening the in-memory database");
  if (auto s = apply_schema(*conn); !s.ok())
    return s.error().to_error().context("creating the in-memory schema");
  if (const std::error_code ec = create_private_folders(screenshots_dir))
    return Error::from_error_code(ec).context("creating screenshots dir {}",
                                              screenshots_dir.string());
  return LocalDb(screenshots_dir, std::move(*conn));
}

fs::path temp_screenshots_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  return tmp / "fennowick-agent-screenshots";
}

Result<bool> LocalDb::restore_screenshots_dir() const {
  struct stat st {};
  const bool missing = ::lstat(screenshots_dir_.c_str(), &st) != 0 && errno == ENOENT;
  // In the temporary folder another user may have put something in its
  // place: it is checked at every capture, not only made again.
  if (screenshots_dir_ == temp_screenshots_dir()) {
    FW_TRY_STATUS(ensure_private_folder(screenshots_dir_));
    return missing;
  }
  if (!missing) return false;
  if (const std::error_code ec = create_private_folders(screenshots_dir_))
    return Error::from_error_code(ec).context("creating {}", screenshots_dir_.string());
  return true;
}

OpenedLocalDb LocalDb::open_in_memory(const std::optional<fs::path>& spool_path, bool secondary,
                                      DbProblem problem) {
  const fs::path temp_dir = temp_screenshots_dir();
  // The temporary folder is shared by every user: capture files go there only
  // into a folder that is ours alone.
  const auto attempt = [&temp_dir](const fs::path& dir) -> Result<LocalDb> {
    if (dir == temp_dir) FW_TRY_STATUS(ensure_private_folder(dir));
    return in_memory(dir);
  };
  const bool beside_spool = spool_path && !spool_path->parent_path().empty();
  const fs::path first = beside_spool ? spool_path->parent_path() / "screenshots" : temp_dir;

  auto spool = attempt(first);
  if (!spool.ok()) spool = attempt(temp_dir);
  if (!spool.ok())
    FW_PANIC("in-memory SQLite buffer could not be made: {}", spool.error().display());
  return OpenedLocalDb{std::move(*spool),         std::nullopt, {}, false, secondary,
                       LocalDbState::Unavailable, problem};
}

}  // namespace fw::spool
