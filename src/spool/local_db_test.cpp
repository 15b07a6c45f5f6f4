#include "spool/local_db.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unchangeable.hpp"
#include "util/text.hpp"

namespace fw::spool {
namespace {

namespace fs = std::filesystem;
using fw::testing::query_int;
using fw::testing::read_file;
using fw::testing::ScopedTmpdir;
using fw::testing::TempDir;
using fw::testing::write_file;
using sqlite::Connection;

Connection raw_open(const fs::path& path) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.ok()) << conn.error().message();
  return std::move(conn).value();
}

std::vector<std::string> column_names(Connection& conn, std::string_view table) {
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(stmt->bind(1, table).ok());
  std::vector<std::string> names;
  while (stmt->step().value_or(false)) names.push_back(stmt->text(0).value());
  return names;
}

std::vector<std::string> split_columns(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    out.emplace_back(text::trim(list.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

TEST(LocalDb, FreshFileGetsTheWholeSchemaAndTheScreenshotsFolder) {
  TempDir dir;
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(spool.ok()) << spool.error().detail;
  EXPECT_TRUE(fs::is_regular_file(dir / "agent.db"));
  EXPECT_TRUE(fs::is_directory(dir / "screenshots"));
  EXPECT_EQ(spool->screenshots_dir(), dir / "screenshots");
  // Every table has exactly the expected columns in the expected order; in
  // pending_segments the migrated ones follow blocked_reason.
  for (const auto& table : SPOOL_TABLES) {
    EXPECT_EQ(column_names(spool->conn(), table.name), split_columns(table.columns)) << table.name;
  }
  EXPECT_EQ(query_int(spool->conn(),
                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                      "('pending_segments_workspace_idx', 'pending_app_usage_workspace_idx', "
                      "'pending_app_usage_key_uniq', 'pending_screenshots_workspace_idx')"),
            4);
  // The idempotency key is unique: a double enqueue fails here.
  auto& conn = spool->conn();
  ASSERT_TRUE(conn.exec("INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, "
                        "started_at, ended_at, app_name) VALUES ('a', 'w', 'k', 1, 2, 'x')")
                  .ok());
  auto dup = conn.exec(
      "INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at, "
      "app_name) VALUES ('b', 'w', 'k', 1, 2, 'x')");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().extended_code(), SQLITE_CONSTRAINT_UNIQUE);
  // The checkpoint holds one slot only.
  EXPECT_FALSE(conn.exec("INSERT INTO open_segment_checkpoint (slot, id, workspace_id, "
                         "started_at, ended_at, duration_seconds) VALUES (2, 'c', 'w', 1, 2, 1)")
                   .ok());
}

TEST(LocalDb, OpeningTwiceChangesNothing) {
  TempDir dir;
  {
    auto spool = LocalDb::open(dir / "agent.db");
    ASSERT_TRUE(spool.ok());
    ASSERT_TRUE(spool->conn()
                    .exec("INSERT INTO pending_segments (id, started_at, ended_at, "
                          "duration_seconds, workspace_id, billable) VALUES ('s', 1, 2, 1, 'w', 1)")
                    .ok());
  }
  auto again = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(again.ok()) << again.error().detail;
  EXPECT_EQ(query_int(again->conn(), "SELECT billable FROM pending_segments WHERE id = 's'"), 1);
  EXPECT_EQ(column_names(again->conn(), "pending_segments"), split_columns(SEGMENT_COLUMNS));
}

TEST(LocalDb, FileFromBeforeTheMigrationsIsCompletedAndKeepsItsRows) {
  TempDir dir;
  {
    Connection old = raw_open(dir / "agent.db");
    ASSERT_TRUE(old.exec(R"sql(
      CREATE TABLE pending_segments (id TEXT PRIMARY KEY, started_at INTEGER NOT NULL,
        ended_at INTEGER NOT NULL, app_name TEXT, window_title TEXT,
        duration_seconds INTEGER NOT NULL, project_id TEXT, workspace_id TEXT NOT NULL,
        created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), last_attempt_at INTEGER,
        attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT);
      CREATE INDEX pending_segments_workspace_idx ON pending_segments(workspace_id, created_at);
      CREATE TABLE pending_screenshots (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL,
        captured_at INTEGER NOT NULL, captured_timezone TEXT, monitor_index INTEGER NOT NULL,
        monitor_name TEXT, width_px INTEGER NOT NULL, height_px INTEGER NOT NULL,
        file_format TEXT NOT NULL, file_path TEXT NOT NULL, file_size_bytes INTEGER NOT NULL,
        time_entry_id TEXT, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
        last_attempt_at INTEGER, attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT);
      INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id)
        VALUES ('old-seg', 1600000000, 1600000060, 60, 'w');
      INSERT INTO pending_screenshots (id, workspace_id, captured_at, monitor_index, width_px,
        height_px, file_format, file_path, file_size_bytes)
        VALUES ('old-shot', 'w', 1600000000, 0, 10, 10, 'jpeg', '/x/old-shot.jpg', 5);
    )sql")
                    .ok());
  }
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(spool.ok()) << spool.error().detail;
  auto& conn = spool->conn();
  for (const auto& table : SPOOL_TABLES) {
    EXPECT_EQ(column_names(conn, table.name), split_columns(table.columns)) << table.name;
  }
  EXPECT_EQ(query_int(conn,
                      "SELECT COUNT(*) FROM pending_segments WHERE id = 'old-seg' AND "
                      "billable = 0 AND blocked_reason IS NULL AND task_id IS NULL"),
            1);
  EXPECT_EQ(query_int(conn, "SELECT blurred FROM pending_screenshots WHERE id = 'old-shot'"), 0);
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
}

TEST(LocalDb, TableWithoutAnExpectedColumnIsSchemaUnusable) {
  TempDir dir;
  {
    Connection old = raw_open(dir / "agent.db");
    // pending_app_usage without activity_level: no migration adds it.
    ASSERT_TRUE(old.exec(R"sql(
      CREATE TABLE pending_app_usage (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL, started_at INTEGER NOT NULL, ended_at INTEGER NOT NULL,
        app_name TEXT NOT NULL, window_title TEXT, domain TEXT, project_id TEXT, task_id TEXT,
        time_entry_id TEXT, billable INTEGER NOT NULL DEFAULT 0,
        keystroke_count INTEGER NOT NULL DEFAULT 0, mouse_event_count INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), last_attempt_at INTEGER,
        attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT);
    )sql")
                    .ok());
  }
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_FALSE(spool.ok());
  EXPECT_EQ(spool.error().problem, DbProblem::SchemaUnusable);
  EXPECT_EQ(spool.error().detail, "no such column: activity_level");
}

TEST(LocalDb, ForeignAndBrokenFilesAreClassified) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<DbProblem> problem;  // none: the open succeeds
  } cases[] = {
      {"text", "this is a note, not a database\n", DbProblem::NotADatabase},
      {"header-only", std::string("SQLite format 3\0", 16), DbProblem::NotADatabase},
      {"zero-length", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sub;
    write_file(sub / "agent.db", c.bytes);
    auto spool = LocalDb::open(sub / "agent.db");
    EXPECT_EQ(spool.ok(), !c.problem.has_value());
    if (!spool.ok() && c.problem) {
      EXPECT_EQ(spool.error().problem, *c.problem);
      EXPECT_EQ(spool.error().detail, "file is not a database");
      EXPECT_EQ(read_file(sub / "agent.db"), c.bytes);  // a failed open writes nothing
    }
  }
}

TEST(LocalDb, FailedQuickCheckGivesItsFirst160Characters) {
  TempDir dir;
  const std::string column(200, 'c');
  {
    // A NULL where the declared schema forbids it: quick_check reports the
    // column by name, which makes its answer longer than 160 characters.
    Connection old = raw_open(dir / "agent.db");
    ASSERT_TRUE(old.exec(("CREATE TABLE t (" + column +
                          ");"
                          "INSERT INTO t VALUES (NULL);"
                          "PRAGMA writable_schema = ON;"
                          "UPDATE sqlite_master SET sql = 'CREATE TABLE t (" +
                          column + " NOT NULL)' WHERE name = 't';")
                             .c_str())
                    .ok());
  }
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_FALSE(spool.ok());
  EXPECT_EQ(spool.error().problem, DbProblem::IntegrityCheckFailed);
  const std::string full = "NULL value in t." + column;
  EXPECT_EQ(spool.error().detail, full.substr(0, 160));
}

TEST(LocalDb, DatabaseHeldExclusivelyByAnotherConnectionIsLocked) {
  TempDir dir;
  ASSERT_TRUE(LocalDb::open(dir / "agent.db").ok());
  Connection holder = raw_open(dir / "agent.db");
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE").ok());
  auto spool = LocalDb::open(dir / "agent.db");  // waits out the 3000 ms busy time-out
  ASSERT_FALSE(spool.ok());
  EXPECT_EQ(spool.error().problem, DbProblem::Locked);
  ASSERT_TRUE(holder.exec("COMMIT").ok());
}

TEST(LocalDb, ScreenshotsPathThatIsAFileIsInaccessibleWithTheWholeText) {
  TempDir dir;
  write_file(dir / "screenshots", "not a folder");
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_FALSE(spool.ok());
  EXPECT_EQ(spool.error().problem, DbProblem::Inaccessible);
  std::error_code ec;
  fs::create_directories(dir / "screenshots", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(spool.error().detail, "creating the screenshots directory: " + ec.message());
}

TEST(LocalDb, FileThatCanOnlyBeReadIsInaccessible) {
  TempDir dir;
  fw::testing::make_spool(dir / "agent.db", 1);
  fw::testing::Unchangeable guard(dir / "agent.db");
  ASSERT_TRUE(guard.ok()) << guard.why();
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_FALSE(spool.ok());
  EXPECT_EQ(spool.error().problem, DbProblem::Inaccessible);
  EXPECT_EQ(spool.error().detail, "attempt to write a readonly database");
}

// The file itself can be written, its folder not: SQLite opens it as if all
// were well, and only the first write finds that no journal can be made.
TEST(LocalDb, FileInAFolderWhereNoFileCanBeMadeIsInaccessible) {
  TempDir dir;
  fw::testing::make_spool(dir / "agent.db", 2);
  fs::create_directory(dir / "screenshots");
  const std::string before = read_file(dir / "agent.db");
  {
    fw::testing::Unchangeable guard(dir.path());
    ASSERT_TRUE(guard.ok()) << guard.why();
    auto spool = LocalDb::open(dir / "agent.db");
    ASSERT_FALSE(spool.ok());
    EXPECT_EQ(spool.error().problem, DbProblem::Inaccessible);
    EXPECT_EQ(spool.error().detail, "unable to open database file");
  }
  // The write was only a probe: the file is as it was, and nothing was left.
  EXPECT_EQ(read_file(dir / "agent.db"), before);
  EXPECT_EQ(fw::testing::entry_names(dir.path()),
            (std::set<std::string>{"agent.db", "screenshots"}));
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(spool.ok()) << spool.error().detail;
  EXPECT_EQ(query_int(spool->conn(), "PRAGMA user_version"), 0);
  EXPECT_EQ(query_int(spool->conn(), "SELECT COUNT(*) FROM pending_segments"), 2);
}

TEST(LocalDb, TellsWhenItsFileIsNoLongerTheOneAtItsPath) {
  TempDir dir;
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(spool.ok()) << spool.error().detail;
  EXPECT_EQ(spool->file(), dir / "agent.db");
  EXPECT_FALSE(spool->file_replaced());
  // A change of the file's content or mode is not a replacement.
  ASSERT_TRUE(spool->conn().exec("DELETE FROM pending_segments").ok());
  ASSERT_EQ(::chmod((dir / "agent.db").c_str(), 0640), 0);
  EXPECT_FALSE(spool->file_replaced());

  // A copy renamed over it, as a backup restore does.
  fs::copy_file(dir / "agent.db", dir / "copy.db");
  fs::rename(dir / "copy.db", dir / "agent.db");
  EXPECT_TRUE(spool->file_replaced());
  auto refused = spool->conn().exec(
      "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id) "
      "VALUES ('s', 1, 2, 1, 'w')");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().extended_code(), SQLITE_READONLY_DBMOVED);

  // Deleted, and its whole folder with it.
  auto again = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(again.ok()) << again.error().detail;
  EXPECT_FALSE(again->file_replaced());
  fs::remove(dir / "agent.db");
  EXPECT_TRUE(again->file_replaced());
  fs::remove_all(dir.path());
  EXPECT_TRUE(again->file_replaced());
  fs::create_directories(dir.path());

  auto memory = LocalDb::in_memory(dir / "screenshots");
  ASSERT_TRUE(memory.ok());
  EXPECT_FALSE(memory->file().has_value());
  EXPECT_FALSE(memory->file_replaced());
}

TEST(LocalDb, AScreenshotsFolderRemovedIsMadeAgainAsAtStartUp) {
  ScopedTmpdir tmp;
  TempDir dir;
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(spool.ok()) << spool.error().detail;
  EXPECT_EQ(spool->restore_screenshots_dir().value_or(true), false);  // there already
  fs::remove_all(spool->screenshots_dir());
  EXPECT_EQ(spool->restore_screenshots_dir().value_or(false), true);
  struct stat st {};
  ASSERT_EQ(::lstat(spool->screenshots_dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Whatever is in its place is left for the write to find.
  fs::remove_all(spool->screenshots_dir());
  write_file(spool->screenshots_dir(), "a file");
  EXPECT_EQ(spool->restore_screenshots_dir().value_or(true), false);
  EXPECT_EQ(read_file(spool->screenshots_dir()), "a file");

  // In the system's temporary folder, only a folder of ours alone, never a
  // link that another user put in its place.
  OpenedLocalDb fallback = LocalDb::open_in_memory(std::nullopt, false, DbProblem::Inaccessible);
  const fs::path shots = fallback.db.screenshots_dir();
  ASSERT_EQ(shots, tmp / "fennowick-agent-screenshots");
  fs::remove_all(shots);
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), shots);
  auto refused = fallback.db.restore_screenshots_dir();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), shots.string() + " is a symbolic link");
  fs::remove(shots);
  EXPECT_EQ(fallback.db.restore_screenshots_dir().value_or(false), true);
  ASSERT_EQ(::lstat(shots.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(ClassifyDbError, ResultCodesMapToProblems) {
  struct Case {
    int code;
    DbProblem problem;
  } cases[] = {
      {SQLITE_NOTADB, DbProblem::NotADatabase},
      {SQLITE_CORRUPT, DbProblem::Malformed},
      {SQLITE_CORRUPT_INDEX, DbProblem::Malformed},
      {SQLITE_SCHEMA, DbProblem::SchemaUnusable},
      {SQLITE_CONSTRAINT_UNIQUE, DbProblem::SchemaUnusable},
      {SQLITE_MISMATCH, DbProblem::SchemaUnusable},
      {SQLITE_ERROR, DbProblem::SchemaUnusable},
      {SQLITE_EMPTY, DbProblem::SchemaUnusable},
      {SQLITE_FORMAT, DbProblem::SchemaUnusable},
      {SQLITE_OK, DbProblem::SchemaUnusable},
      {SQLITE_NOTICE, DbProblem::SchemaUnusable},
      {SQLITE_DONE, DbProblem::SchemaUnusable},
      {SQLITE_BUSY, DbProblem::Locked},
      {SQLITE_BUSY_SNAPSHOT, DbProblem::Locked},
      {SQLITE_LOCKED, DbProblem::Locked},
      {SQLITE_PROTOCOL, DbProblem::Locked},
      {SQLITE_PERM, DbProblem::Inaccessible},
      {SQLITE_READONLY, DbProblem::Inaccessible},
      {SQLITE_READONLY_ROLLBACK, DbProblem::Inaccessible},
      {SQLITE_NOTFOUND, DbProblem::Inaccessible},
      {SQLITE_CANTOPEN, DbProblem::Inaccessible},
      {SQLITE_CANTOPEN_ISDIR, DbProblem::Inaccessible},
      {SQLITE_NOMEM, DbProblem::Io},
      {SQLITE_IOERR, DbProblem::Io},
      {SQLITE_IOERR_READ, DbProblem::Io},
      {SQLITE_FULL, DbProblem::Io},
      {SQLITE_NOLFS, DbProblem::Io},
      {SQLITE_INTERNAL, DbProblem::Other},
      {SQLITE_ABORT, DbProblem::Other},
      {SQLITE_INTERRUPT, DbProblem::Other},
      {SQLITE_TOOBIG, DbProblem::Other},
      {SQLITE_MISUSE, DbProblem::Other},
      {SQLITE_AUTH, DbProblem::Other},
      {SQLITE_RANGE, DbProblem::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_db_error(sqlite::SqlError::library(c.code, "m")).problem, c.problem)
        << "code " << c.code;
  }
  // A failure the wrapper found (wrong type, missing row) is Other.
  EXPECT_EQ(classify_db_error(sqlite::SqlError::usage("TEXT where INTEGER is required")).problem,
            DbProblem::Other);
}

TEST(ClassifyDbError, DetailIsTheFirstLineCutTo160CodePoints) {
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  struct Case {
    std::string message;
    std::string detail;
  } cases[] = {
      {"first line\r\nsecond line", "first line"},    {"first\nsecond", "first"},        {"", ""},
      {std::string(300, 'x'), std::string(160, 'x')}, {accents, accents.substr(0, 320)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_db_error(sqlite::SqlError::library(SQLITE_IOERR, c.message)).detail,
              c.detail);
  }
}

TEST(DbProblem, NamesAreTheVariantNames) {
  const std::pair<DbProblem, const char*> names[] = {
      {DbProblem::NotADatabase, "NotADatabase"},
      {DbProblem::Malformed, "Malformed"},
      {DbProblem::IntegrityCheckFailed, "IntegrityCheckFailed"},
      {DbProblem::SchemaUnusable, "SchemaUnusable"},
      {DbProblem::Locked, "Locked"},
      {DbProblem::Inaccessible, "Inaccessible"},
      {DbProblem::Io, "Io"},
      {DbProblem::Other, "Other"},
  };
  for (const auto& [problem, name] : names) {
    EXPECT_EQ(problem_name(problem), name);
    EXPECT_EQ(is_damage(problem), static_cast<int>(problem) <= 3) << name;
  }
}

TEST(LocalDbInMemory, HasTheSchemaAndCreatesItsFolder) {
  TempDir dir;
  auto spool = LocalDb::in_memory(dir / "a" / "b" / "shots");
  ASSERT_TRUE(spool.ok()) << spool.error().display();
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "shots"));
  for (const auto& table : SPOOL_TABLES) {
    EXPECT_EQ(column_names(spool->conn(), table.name), split_columns(table.columns)) << table.name;
  }
  write_file(dir / "file", "x");
  auto bad = LocalDb::in_memory(dir / "file");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().outermost(), "creating screenshots dir " + (dir / "file").string());
}

TEST(LocalDbInMemory, FallbackUsesTheDataFolderThenAPrivateTemporaryFolder) {
  TempDir data;
  ScopedTmpdir tmp;
  const fs::path temp_shots = tmp / "fennowick-agent-screenshots";

  auto beside = LocalDb::open_in_memory(data / "agent.db", true, DbProblem::Locked);
  EXPECT_EQ(beside.db.screenshots_dir(), data / "screenshots");
  EXPECT_FALSE(beside.file_backed);
  EXPECT_TRUE(beside.secondary);
  EXPECT_EQ(beside.state, LocalDbState::Unavailable);
  EXPECT_EQ(beside.problem, DbProblem::Locked);
  EXPECT_EQ(beside.moved_aside, std::nullopt);
  EXPECT_EQ(beside.salvaged, (std::array<uint32_t, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(fs::exists(temp_shots));

  // The data folder's "screenshots" cannot be made: the temporary folder serves.
  TempDir blocked;
  write_file(blocked / "screenshots", "file");
  auto fallback = LocalDb::open_in_memory(blocked / "agent.db", false, DbProblem::Io);
  EXPECT_EQ(fallback.db.screenshots_dir(), temp_shots);
  EXPECT_EQ(fallback.problem, DbProblem::Io);
  struct stat st {};
  ASSERT_EQ(::lstat(temp_shots.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // No path, or a bare file name: straight to the temporary folder.
  EXPECT_EQ(
      LocalDb::open_in_memory(std::nullopt, false, DbProblem::Inaccessible).db.screenshots_dir(),
      temp_shots);
  EXPECT_EQ(
      LocalDb::open_in_memory(fs::path("agent.db"), false, DbProblem::Other).db.screenshots_dir(),
      temp_shots);
  // The in-memory database works like the file.
  auto& conn = fallback.db.conn();
  EXPECT_TRUE(conn.exec("INSERT INTO pending_segments (id, started_at, ended_at, "
                        "duration_seconds, workspace_id) VALUES ('s', 1, 2, 1, 'w')")
                  .ok());
}

TEST(LocalDbInMemoryDeathTest, NoFolderAtAllIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir data;
  TempDir elsewhere;
  ScopedTmpdir tmp;
  write_file(data / "screenshots", "file");
  fs::create_directory_symlink(elsewhere.path(), tmp / "fennowick-agent-screenshots");
  EXPECT_DEATH(LocalDb::open_in_memory(data / "agent.db", false, DbProblem::Io),
               "in-memory SQLite buffer");
  // A linked temporary folder is never used, not even as the only choice.
  EXPECT_DEATH(LocalDb::open_in_memory(std::nullopt, false, DbProblem::Inaccessible),
               "in-memory SQLite buffer");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace fw::spool
