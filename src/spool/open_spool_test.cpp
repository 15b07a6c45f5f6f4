#include "spool/open_spool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unchangeable.hpp"

namespace fw::spool {
namespace {

namespace fs = std::filesystem;
using fw::testing::entry_names;
using fw::testing::make_spool;
using fw::testing::query_int;
using fw::testing::read_file;
using fw::testing::ScopedTmpdir;
using fw::testing::TempDir;
using fw::testing::write_file;

const std::string STAMP = "20240501-101500";
const std::string BACKUP = "agent.db.corrupt-20240501-101500";
const std::string FRESH(SALVAGE_NAME);
const std::string DONE(SALVAGE_DONE_NAME);

// A data folder with its own temporary folder, so that in-memory fallbacks
// never reach the real one.
struct SpoolFolder {
  TempDir dir;
  ScopedTmpdir tmp;
  fs::path spool_path = dir / "agent.db";

  OpenedLocalDb open(bool secondary = false) { return open_spool(spool_path, secondary, STAMP); }
  void expect_in_memory(const OpenedLocalDb& o, DbProblem problem, bool secondary = false) {
    EXPECT_EQ(o.state, LocalDbState::Unavailable);
    EXPECT_FALSE(o.file_backed);
    EXPECT_EQ(o.secondary, secondary);
    EXPECT_EQ(o.problem, problem);
    EXPECT_EQ(o.salvaged, (std::array<uint32_t, 4>{0, 0, 0, 0}));
  }
};

TEST(OpenSpool, SoundFileIsUsedAsItIsByEitherInstance) {
  for (bool secondary : {false, true}) {
    SpoolFolder f;
    make_spool(f.spool_path, 3);
    OpenedLocalDb o = f.open(secondary);
    EXPECT_EQ(o.state, LocalDbState::Healthy);
    EXPECT_TRUE(o.file_backed);
    EXPECT_EQ(o.secondary, secondary);
    EXPECT_EQ(o.problem, std::nullopt);
    EXPECT_EQ(o.moved_aside, std::nullopt);
    EXPECT_EQ(query_int(o.db.conn(), "SELECT COUNT(*) FROM pending_segments"), 3);
    EXPECT_EQ(entry_names(f.dir.path()), (std::set<std::string>{"agent.db", "screenshots"}));
  }
}

TEST(OpenSpool, EmptyFolderOrZeroLengthFileGivesAFreshSpool) {
  for (bool zero_length : {false, true}) {
    SpoolFolder f;
    if (zero_length) write_file(f.spool_path, "");
    OpenedLocalDb o = f.open();
    EXPECT_EQ(o.state, LocalDbState::Healthy);
    EXPECT_TRUE(o.file_backed);
    EXPECT_EQ(query_int(o.db.conn(), "SELECT COUNT(*) FROM open_segment_checkpoint"), 0);
  }
}

TEST(OpenSpool, DamagedFilesAreMovedAsideAndRebuilt) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& spool_path);
  } cases[] = {
      {"random bytes",
       [](const fs::path& spool_path) {
         std::string noise(16384, '\0');
         uint32_t x = 12345;
         for (auto& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         write_file(spool_path, noise);
       }},
      {"text", [](const fs::path& spool_path) { write_file(spool_path, "id,started\n1,2\n"); }},
      {"truncated",
       [](const fs::path& spool_path) {
         make_spool(spool_path, 2000);
         fs::resize_file(spool_path, fs::file_size(spool_path) / 2);
       }},
      {"damaged page",
       [](const fs::path& spool_path) {
         make_spool(spool_path, 2000);
         const auto leaves = fw::testing::table_leaf_pages(spool_path);
         ASSERT_GT(leaves.size(), 10u);
         fw::testing::overwrite_page(spool_path, leaves[leaves.size() / 2], 0xA5);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolFolder f;
    c.damage(f.spool_path);
    const std::string original = read_file(f.spool_path);
    OpenedLocalDb o = f.open();
    EXPECT_EQ(o.state, LocalDbState::Recovered);
    ASSERT_TRUE(o.problem.has_value());
    EXPECT_TRUE(is_damage(*o.problem)) << problem_name(*o.problem);
    EXPECT_TRUE(o.file_backed);
    EXPECT_FALSE(o.secondary);
    EXPECT_EQ(o.moved_aside, BACKUP);
    EXPECT_EQ(read_file(f.dir / BACKUP), original);  // the backup is the file as it was
    // The rebuilt file is sound; what was salvaged passes the rules and is
    // never more than what was there.
    auto reopened = LocalDb::open(f.spool_path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().detail;
    auto& conn = o.db.conn();
    const int64_t rows = query_int(conn, "SELECT COUNT(*) FROM pending_segments");
    EXPECT_EQ(static_cast<uint32_t>(rows), o.salvaged[0]);
    EXPECT_LE(rows, 2000);
    EXPECT_EQ(query_int(conn,
                        "SELECT COUNT(*) FROM pending_segments WHERE "
                        "ended_at - started_at != 60 OR duration_seconds != 60"),
              0);
  }
}

TEST(OpenSpool, RecoveryReportsWhatItSalvagedPerTable) {
  SpoolFolder f;
  {
    auto made = LocalDb::open(f.spool_path);
    ASSERT_TRUE(made.ok());
    auto& conn = made->conn();
    ASSERT_TRUE(conn.exec(R"sql(
      INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id)
        VALUES ('s1', 1700000000, 1700000060, 60, 'w'), ('s2', 1700000100, 1700000160, 60, 'w'),
               ('s3', 1700000200, 1700000260, 60, 'w');
      INSERT INTO open_segment_checkpoint (slot, id, workspace_id, started_at, ended_at,
        duration_seconds) VALUES (1, 'cp', 'w', 1700000300, 1700000302, 2);
      CREATE TABLE filler (x);
    )sql")
                    .ok());
    for (const char* id : {"shot1", "shot2"}) {
      const fs::path file = made->screenshots_dir() / (std::string(id) + ".jpg");
      write_file(file, "jpegdata");
      auto ins = conn.prepare(
          "INSERT INTO pending_screenshots (id, workspace_id, captured_at, monitor_index, "
          "width_px, height_px, file_format, file_path, file_size_bytes) "
          "VALUES (?1, 'w', 1700000000, 0, 10, 10, 'jpeg', ?2, 8)");
      ASSERT_TRUE(ins.ok() && ins->bind_all(std::string(id), file.string()).ok());
      ASSERT_TRUE(ins->run().ok());
    }
    auto filler = conn.prepare("INSERT INTO filler VALUES (?1)");
    ASSERT_TRUE(conn.exec("BEGIN").ok());
    for (int i = 0; i < 500; ++i) {
      filler->reset();
      ASSERT_TRUE(filler->bind(1, std::string(300, 'f')).ok() && filler->run().ok());
    }
    ASSERT_TRUE(conn.exec("COMMIT").ok());
  }
  // Damage lands in the filler (its leaves are the last ones); the queues
  // stay readable.
  const auto leaves = fw::testing::table_leaf_pages(f.spool_path);
  fw::testing::overwrite_page(f.spool_path, leaves[leaves.size() - 5], 0x00);

  OpenedLocalDb o = f.open();
  EXPECT_EQ(o.state, LocalDbState::Recovered);
  ASSERT_TRUE(o.problem && is_damage(*o.problem));
  EXPECT_EQ(o.salvaged, (std::array<uint32_t, 4>{3, 0, 2, 1}));
  EXPECT_EQ(std::accumulate(o.salvaged.begin(), o.salvaged.end(), 0u), 6u);
  EXPECT_EQ(query_int(o.db.conn(), "SELECT COUNT(*) FROM pending_screenshots"), 2);
}

TEST(OpenSpool, SecondaryInstanceNeverMovesADamagedFile) {
  SpoolFolder f;
  write_file(f.spool_path, "not a database at all");
  OpenedLocalDb o = f.open(/*secondary=*/true);
  f.expect_in_memory(o, DbProblem::NotADatabase, /*secondary=*/true);
  EXPECT_EQ(o.moved_aside, std::nullopt);
  EXPECT_EQ(read_file(f.spool_path), "not a database at all");
  EXPECT_EQ(entry_names(f.dir.path()), (std::set<std::string>{"agent.db", "screenshots"}));
}

TEST(OpenSpool, LockedFileIsNeverMoved) {
  SpoolFolder f;
  make_spool(f.spool_path, 4);
  auto holder = sqlite::Connection::open(f.spool_path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE").ok());
  OpenedLocalDb o = f.open();
  f.expect_in_memory(o, DbProblem::Locked);
  EXPECT_EQ(o.moved_aside, std::nullopt);
  ASSERT_TRUE(holder->exec("COMMIT").ok());
  EXPECT_EQ(entry_names(f.dir.path()), (std::set<std::string>{"agent.db", "screenshots"}));
  auto again = LocalDb::open(f.spool_path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(query_int(again->conn(), "SELECT COUNT(*) FROM pending_segments"), 4);
}

// The file itself, or its folder (where SQLite then cannot make its
// journal), cannot be written.
TEST(OpenSpool, FileOrFolderThatCannotBeWrittenRunsInMemory) {
  for (const bool whole_folder : {false, true}) {
    SCOPED_TRACE(whole_folder ? "the folder" : "the file");
    SpoolFolder f;
    make_spool(f.spool_path, 2);
    if (whole_folder) fs::create_directory(f.dir / "screenshots");
    const std::string before = read_file(f.spool_path);
    {
      fw::testing::Unchangeable guard(whole_folder ? f.dir.path() : f.spool_path);
      ASSERT_TRUE(guard.ok()) << guard.why();
      OpenedLocalDb o = f.open();
      f.expect_in_memory(o, DbProblem::Inaccessible);
      EXPECT_EQ(o.db.screenshots_dir(), f.dir / "screenshots");
    }
    EXPECT_EQ(read_file(f.spool_path), before);
    EXPECT_EQ(entry_names(f.dir.path()), (std::set<std::string>{"agent.db", "screenshots"}));
  }
}

TEST(OpenSpool, FolderInPlaceOfTheFileRunsInMemory) {
  SpoolFolder f;
  fs::create_directories(f.spool_path / "inside");
  OpenedLocalDb o = f.open();
  f.expect_in_memory(o, DbProblem::Inaccessible);
  EXPECT_TRUE(fs::is_directory(f.spool_path / "inside"));
  EXPECT_EQ(entry_names(f.dir.path()), (std::set<std::string>{"agent.db", "screenshots"}));
  EXPECT_EQ(o.db.screenshots_dir(), f.dir / "screenshots");
}

TEST(OpenSpool, CompanionFilesFollowTheBackup) {
  SpoolFolder f;
  write_file(f.spool_path, "damaged");
  // A journal that starts with a zero byte is not hot, and an index without
  // its log is unused: SQLite leaves both alone, so they reach the move as
  // they are. (A log that SQLite can remove, it removes when it closes the
  // damaged file; the test of a failed move below keeps one in place.)
  const std::string journal("\0journal", 8), shm("\0shm", 4);
  write_file(f.dir / "agent.db-journal", journal);
  write_file(f.dir / "agent.db-shm", shm);
  OpenedLocalDb o = f.open();
  EXPECT_EQ(o.state, LocalDbState::Recovered);
  EXPECT_EQ(read_file(f.dir / BACKUP), "damaged");
  EXPECT_EQ(read_file(f.dir / (BACKUP + "-journal")), journal);
  EXPECT_EQ(read_file(f.dir / (BACKUP + "-shm")), shm);
  EXPECT_FALSE(fs::exists(f.dir / "agent.db-journal"));
  EXPECT_FALSE(fs::exists(f.dir / "agent.db-shm"));
}

TEST(OpenSpool, CompanionThatCannotMovePutsEverythingBack) {
  SpoolFolder f;
  write_file(f.spool_path, "damaged");
  const std::string journal("\0journal", 8);
  write_file(f.dir / "agent.db-journal", journal);
  write_file(f.dir / "agent.db-wal", std::string("\0wal", 4));
  // Only the immutable attribute (set as root) stops the rename of one file
  // in a writable folder.
  if (::geteuid() != 0) GTEST_SKIP() << "a file that cannot be renamed needs root";
  {
    fw::testing::Unchangeable guard(f.dir / "agent.db-wal");
    ASSERT_TRUE(guard.ok()) << guard.why();
    OpenedLocalDb o = f.open();
    f.expect_in_memory(o, DbProblem::NotADatabase);
    EXPECT_EQ(o.moved_aside, std::nullopt);
  }
  // The database and the journal already moved are both back in place:
  // agent.db is never left without its journal, and no backup remains.
  EXPECT_EQ(read_file(f.spool_path), "damaged");
  EXPECT_EQ(read_file(f.dir / "agent.db-journal"), journal);
  EXPECT_TRUE(fs::exists(f.dir / "agent.db-wal"));
  for (const auto& name : entry_names(f.dir.path()))
    EXPECT_FALSE(name.starts_with(BACKUP_PREFIX)) << name;
}

TEST(OpenSpool, FileThatCannotBeMovedStaysInPlace) {
  SpoolFolder f;
  write_file(f.spool_path, "damaged");
  fs::create_directories(f.dir / "screenshots");
  {
    fw::testing::Unchangeable guard(f.dir.path());  // no rename inside the folder
    ASSERT_TRUE(guard.ok()) << guard.why();
    OpenedLocalDb o = f.open();
    f.expect_in_memory(o, DbProblem::NotADatabase);
    EXPECT_EQ(o.moved_aside, std::nullopt);
  }
  EXPECT_EQ(read_file(f.spool_path), "damaged");
  EXPECT_EQ(entry_names(f.dir.path()), (std::set<std::string>{"agent.db", "screenshots"}));
}

TEST(OpenSpool, FreshSpoolThatCannotBeMadeLeavesTheDamagedFileInPlace) {
  SpoolFolder f;
  write_file(f.spool_path, "damaged");
  write_file(f.dir / "screenshots", "a file where the folder belongs");
  OpenedLocalDb o = f.open();
  f.expect_in_memory(o, DbProblem::NotADatabase);
  EXPECT_EQ(o.moved_aside, std::nullopt);
  EXPECT_EQ(read_file(f.spool_path), "damaged");
  EXPECT_EQ(o.db.screenshots_dir(), f.tmp / "fennowick-agent-screenshots");
  EXPECT_EQ(entry_names(f.dir.path()), (std::set<std::string>{"agent.db", "screenshots"}));
}

// A spool of every table whose one index page is overwritten: the open fails,
// and every row can still be read, so a salvage must keep all of them.
struct DamagedIndexSpool {
  static constexpr int SEGMENTS = 400, APP_USAGE = 150, SCREENSHOTS = 20;
  std::string bytes;  // the damaged file as it was made
  DbProblem problem = DbProblem::Other;

  explicit DamagedIndexSpool(const SpoolFolder& f) {
    const fw::testing::SpoolShape shape{SEGMENTS, APP_USAGE, SCREENSHOTS, true, 120, 0};
    EXPECT_TRUE(fw::testing::make_full_spool(f.spool_path, shape, f.dir / "screenshots"));
    const auto pages = fw::testing::index_leaf_pages(f.spool_path);
    EXPECT_FALSE(pages.empty());
    if (!pages.empty()) fw::testing::overwrite_page(f.spool_path, pages.front(), 0xA5);
    bytes = read_file(f.spool_path);
    auto opened = LocalDb::open(f.spool_path);
    EXPECT_FALSE(opened.ok());
    if (!opened.ok()) problem = opened.error().problem;
    EXPECT_TRUE(is_damage(problem)) << problem_name(problem);
  }

  static void expect_all_rows(LocalDb& spool) {
    auto& conn = spool.conn();
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pending_segments"), SEGMENTS);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(DISTINCT id) FROM pending_segments"), SEGMENTS);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pending_app_usage"), APP_USAGE);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pending_screenshots"), SCREENSHOTS);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM open_segment_checkpoint"), 1);
  }
  static constexpr std::array<uint32_t, 4> ALL{SEGMENTS, APP_USAGE, SCREENSHOTS, 1};
};

// The files a rebuild leaves only while it runs.
void expect_no_rebuild_files(const fs::path& dir) {
  for (const std::string& name : {FRESH, FRESH + "-journal", DONE, DONE + ".tmp"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
}

// Runs the rebuild in a child process that is killed (SIGKILL: nothing of
// it runs on) when it reaches `step`.
void rebuild_killed_at(const SpoolFolder& f, RebuildStep step) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    open_spool(f.spool_path, false, STAMP, [step](RebuildStep at) {
      if (at == step) ::raise(SIGKILL);
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// What the start after a killed rebuild finds: the damaged file still in
// place (it salvages again), a rebuild that only has to be finished, or the
// rebuilt file itself.
enum class Next { Again, Finish, Done };

TEST(OpenSpool, RebuildKilledAtAnyStepLosesNothingAndNeverSalvagesTwice) {
  using enum Next;
  const struct {
    RebuildStep step;
    const char* name;
    Next next;
  } cases[] = {
      {RebuildStep::RowsCopied, "rows copied, not committed", Again},
      {RebuildStep::FreshSynced, "fresh spool on the disk", Again},
      {RebuildStep::DoneRecorded, "record written", Finish},
      {RebuildStep::DamagedMoved, "damaged file moved, not its companion", Finish},
      {RebuildStep::CompanionsMoved, "agent.db missing", Finish},
      {RebuildStep::FreshInPlace, "record still there", Finish},
      {RebuildStep::Finished, "record removed", Done},
  };
  const std::string shm("\0shm", 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolFolder f;
    const DamagedIndexSpool spool(f);
    write_file(f.dir / "agent.db-shm", shm);
    rebuild_killed_at(f, c.step);
    if (c.next == Next::Again) {
      EXPECT_EQ(read_file(f.spool_path), spool.bytes);
    } else {
      EXPECT_TRUE(fs::exists(f.dir / DONE) || c.next == Next::Done);
    }

    OpenedLocalDb o = f.open();
    if (c.next == Next::Done) {
      EXPECT_EQ(o.state, LocalDbState::Healthy);
    } else {
      EXPECT_EQ(o.state, LocalDbState::Recovered);
      EXPECT_EQ(o.problem, spool.problem);
      EXPECT_EQ(o.moved_aside, BACKUP);
      EXPECT_EQ(o.salvaged, DamagedIndexSpool::ALL);
    }
    EXPECT_TRUE(o.file_backed);
    DamagedIndexSpool::expect_all_rows(o.db);
    expect_no_rebuild_files(f.dir.path());
    // One backup, the damaged file as it was, with its companion.
    std::vector<std::string> backups;
    for (const auto& name : entry_names(f.dir.path()))
      if (name.starts_with(BACKUP_PREFIX)) backups.push_back(name);
    EXPECT_EQ(backups, (std::vector<std::string>{BACKUP, BACKUP + "-shm"}));
    EXPECT_EQ(read_file(f.dir / BACKUP), spool.bytes);
    EXPECT_EQ(read_file(f.dir / (BACKUP + "-shm")), shm);
    EXPECT_FALSE(fs::exists(f.dir / "agent.db-shm"));
  }
}

TEST(OpenSpool, LeftoversOfAnUnfinishedRebuildAreRemovedAndTheSalvageRedone) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> leftovers;
  } cases[] = {
      {"a fresh spool cut short",
       {{FRESH, "half a database"}, {FRESH + "-journal", std::string("\0journal", 8)}}},
      {"a record being written", {{DONE + ".tmp", "agent.db.corr"}}},
      {"a record that cannot be read", {{FRESH, "half a database"}, {DONE, "not a record\n"}}},
      {"a record naming a backup that is no backup",
       {{FRESH, "half a database"}, {DONE, "../agent.db\nMalformed\n1 2 3 4\n"}}},
      {"a record whose backup name is taken by another file",
       {{FRESH, "half a database"},
        {DONE, "agent.db.corrupt-x\nMalformed\n1 2 3 4\n"},
        {"agent.db.corrupt-x", "an older backup"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolFolder f;
    const DamagedIndexSpool spool(f);
    for (const auto& [name, content] : c.leftovers) write_file(f.dir / name, content);
    OpenedLocalDb o = f.open();
    EXPECT_EQ(o.state, LocalDbState::Recovered);
    EXPECT_EQ(o.salvaged, DamagedIndexSpool::ALL);
    DamagedIndexSpool::expect_all_rows(o.db);
    expect_no_rebuild_files(f.dir.path());
    EXPECT_EQ(read_file(f.dir / o.moved_aside.value_or("?")), spool.bytes);
  }
}

TEST(OpenSpool, CompleteFreshSpoolIsPutInPlaceEvenWhenItsRecordIsDamaged) {
  SpoolFolder f;
  write_file(f.dir / "agent.db.corrupt-earlier", "the damaged file, already aside");
  make_spool(f.dir / FRESH, 5);
  write_file(f.dir / DONE, "\xff\xfe garbage");
  const std::string journal("\0journal", 8);
  write_file(f.dir / "agent.db-journal", journal);  // the damaged file's, left behind
  OpenedLocalDb o = f.open();
  EXPECT_EQ(o.state, LocalDbState::Healthy);
  EXPECT_EQ(query_int(o.db.conn(), "SELECT COUNT(*) FROM pending_segments"), 5);
  expect_no_rebuild_files(f.dir.path());
  EXPECT_FALSE(fs::exists(f.dir / "agent.db-journal"));
  EXPECT_EQ(read_file(f.dir / (BACKUP + "-journal")), journal);
}

TEST(OpenSpool, SecondaryInstanceNeitherMakesTheFileNorTouchesARebuild) {
  SpoolFolder f;
  write_file(f.dir / FRESH, "the primary's fresh spool");
  write_file(f.dir / DONE, "agent.db.corrupt-x\nMalformed\n1 2 3 4\n");
  OpenedLocalDb o = f.open(/*secondary=*/true);
  f.expect_in_memory(o, DbProblem::Inaccessible, /*secondary=*/true);
  EXPECT_FALSE(fs::exists(f.spool_path));
  EXPECT_EQ(read_file(f.dir / FRESH), "the primary's fresh spool");
  EXPECT_TRUE(fs::exists(f.dir / DONE));
}

TEST(OpenSpool, BackupNameSkipsEveryTakenCandidate) {
  struct Case {
    std::vector<std::string> present;
    std::string chosen;
  } cases[] = {
      {{}, BACKUP},
      {{BACKUP}, BACKUP + "-2"},
      {{BACKUP + "-wal"}, BACKUP + "-2"},
      {{BACKUP + "-shm"}, BACKUP + "-2"},
      {{BACKUP + "-journal", BACKUP + "-2"}, BACKUP + "-3"},
      {{BACKUP, BACKUP + "-2-shm", BACKUP + "-3"}, BACKUP + "-4"},
      {{BACKUP + "-extra"}, BACKUP},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.present) write_file(dir / name, "x");
    EXPECT_EQ(choose_backup_path(dir.path(), STAMP), dir / c.chosen) << c.chosen;
  }
  // A dangling link counts as taken: nothing is renamed over it.
  TempDir dir;
  fs::create_symlink(dir / "nowhere", dir / BACKUP);
  EXPECT_EQ(choose_backup_path(dir.path(), STAMP), dir / (BACKUP + "-2"));
  // Through start-up, with the first name taken by a backup of the same second.
  SpoolFolder f;
  write_file(f.dir / BACKUP, "earlier");
  write_file(f.spool_path, "damaged");
  EXPECT_EQ(f.open().moved_aside, BACKUP + "-2");
  EXPECT_EQ(read_file(f.dir / BACKUP), "earlier");
  EXPECT_EQ(read_file(f.dir / (BACKUP + "-2")), "damaged");
}

TEST(OpenSpool, OldBackupsBeyondTheNewestFiveAreDeletedWithTheirCompanions) {
  SpoolFolder f;
  const std::vector<std::string> earlier = {
      "agent.db.corrupt-20230101-000000", "agent.db.corrupt-20230102-000000",
      "agent.db.corrupt-20230103-000000", "agent.db.corrupt-20230104-000000",
      "agent.db.corrupt-20230105-000000", "agent.db.corrupt-20230106-000000",
      "agent.db.corrupt-20230107-000000"};
  for (const auto& name : earlier) write_file(f.dir / name, "old");
  write_file(f.dir / (earlier[0] + "-journal"), "j");
  write_file(f.dir / (earlier[1] + "-wal"), "w");
  write_file(f.dir / (earlier[5] + "-shm"), "s");
  write_file(f.dir / "unrelated.txt", "kept");
  write_file(f.spool_path, "damaged");
  EXPECT_EQ(f.open().state, LocalDbState::Recovered);
  EXPECT_EQ(
      entry_names(f.dir.path()),
      (std::set<std::string>{"agent.db", "screenshots", "unrelated.txt", earlier[3], earlier[4],
                             earlier[5], earlier[5] + "-shm", earlier[6], BACKUP}));
}

TEST(OpenSpool, PruningFollowsByteOrderButNeverTakesTheNewBackup) {
  struct Case {
    const char* why;
    std::vector<std::string> earlier;
    std::string made;  // the name this start gives its backup
    std::set<std::string> kept;
  } cases[] = {
      {"-10 sorts before -2 and before the plain stamp's successors",
       {BACKUP, BACKUP + "-2", BACKUP + "-3", BACKUP + "-4", BACKUP + "-5", BACKUP + "-6",
        BACKUP + "-7", BACKUP + "-8", BACKUP + "-9"},
       BACKUP + "-10",
       {BACKUP + "-10", BACKUP + "-6", BACKUP + "-7", BACKUP + "-8", BACKUP + "-9"}},
      {"a clock set back: the new backup sorts first",
       {"agent.db.corrupt-20990101-000000", "agent.db.corrupt-20990102-000000",
        "agent.db.corrupt-20990103-000000", "agent.db.corrupt-20990104-000000",
        "agent.db.corrupt-20990105-000000"},
       BACKUP,
       {BACKUP, "agent.db.corrupt-20990102-000000", "agent.db.corrupt-20990103-000000",
        "agent.db.corrupt-20990104-000000", "agent.db.corrupt-20990105-000000"}},
      {"the bare prefix counts as a backup and sorts first",
       {"agent.db.corrupt-", "agent.db.corrupt-20240101-000000", "agent.db.corrupt-20240102-000000",
        "agent.db.corrupt-20240103-000000", "agent.db.corrupt-20240104-000000"},
       BACKUP,
       {BACKUP, "agent.db.corrupt-20240101-000000", "agent.db.corrupt-20240102-000000",
        "agent.db.corrupt-20240103-000000", "agent.db.corrupt-20240104-000000"}},
      {"five in all: nothing to delete",
       {"agent.db.corrupt-20240101-000000", "agent.db.corrupt-20240102-000000",
        "agent.db.corrupt-20240103-000000", "agent.db.corrupt-20240104-000000"},
       BACKUP,
       {BACKUP, "agent.db.corrupt-20240101-000000", "agent.db.corrupt-20240102-000000",
        "agent.db.corrupt-20240103-000000", "agent.db.corrupt-20240104-000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SpoolFolder f;
    for (const auto& name : c.earlier) write_file(f.dir / name, "old");
    write_file(f.spool_path, "damaged");
    OpenedLocalDb o = f.open();
    EXPECT_EQ(o.moved_aside, c.made);
    std::set<std::string> backups;
    for (const auto& name : entry_names(f.dir.path()))
      if (name.starts_with(BACKUP_PREFIX)) backups.insert(name);
    EXPECT_EQ(backups, c.kept);
    EXPECT_EQ(read_file(f.dir / c.made), "damaged");
  }
}

TEST(OpenSpool, CompanionNamesAreNotCountedAsBackups) {
  TempDir dir;
  // Four backups and plenty of companions without their own backup: with the
  // new one there are five, so nothing goes.
  for (int day = 1; day <= 4; ++day) {
    write_file(dir / fmt::format("agent.db.corrupt-2024010{}-000000", day), "b");
  }
  for (const char* orphan :
       {"agent.db.corrupt-20200101-000000-journal", "agent.db.corrupt-20200101-000000-wal",
        "agent.db.corrupt-20200101-000000-shm"})
    write_file(dir / orphan, "c");
  write_file(dir / BACKUP, "new");
  prune_backups(dir.path(), BACKUP);
  EXPECT_EQ(entry_names(dir.path()).size(), 8u);
}

TEST(OpenSpool, HotJournalOfAnInterruptedWriteIsRolledBack) {
  SpoolFolder f;
  make_spool(f.spool_path, 20);
  // A child process starts a large transaction that spills into the file,
  // then dies without committing: it leaves a hot journal behind.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto conn = sqlite::Connection::open(f.spool_path.string(), SQLITE_OPEN_READWRITE);
    if (!conn.ok()) ::_exit(2);
    if (!conn->exec("PRAGMA cache_size = 1; BEGIN; DELETE FROM pending_segments;").ok()) _exit(3);
    auto ins = conn->prepare(
        "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id, "
        "window_title) VALUES (?1, 1700000000, 1700000060, 60, 'w', ?2)");
    for (int i = 0; i < 2000; ++i) {
      ins->reset();
      if (!ins->bind_all(fmt::format("uncommitted-{}", i), std::string(300, 'u')).ok() ||
          !ins->run().ok())
        ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(fs::exists(f.dir / "agent.db-journal"));
  ASSERT_GT(fs::file_size(f.dir / "agent.db-journal"), 0u);

  OpenedLocalDb o = f.open();
  EXPECT_EQ(o.state, LocalDbState::Healthy);
  EXPECT_EQ(query_int(o.db.conn(), "SELECT COUNT(*) FROM pending_segments"), 20);
  EXPECT_EQ(
      query_int(o.db.conn(), "SELECT COUNT(*) FROM pending_segments WHERE id LIKE 'uncommitted-%'"),
      0);
}

// The spool's file deleted, or another renamed over it, while the agent has
// it open: the spool at the path again, by start-up's rules, with what the
// old file held.
struct ReplacedSpool {
  SpoolFolder f;
  OpenedLocalDb opened;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));

  ReplacedSpool() : opened(make()) {}
  OpenedLocalDb make() {
    if (!fw::testing::make_full_spool(f.spool_path, {3, 2, 1, true, 40, 0}, f.dir / "screenshots"))
      ADD_FAILURE() << "no spool";
    return f.open();
  }
  std::optional<ReopenedSpool> reopen(bool secondary = false) {
    return reopen_if_replaced(opened.db, secondary, STAMP, now);
  }
  static std::array<int64_t, 4> rows(LocalDb& spool) {
    std::array<int64_t, 4> out{};
    for (size_t t = 0; t < SPOOL_TABLES.size(); ++t)
      out[t] = query_int(spool.conn(),
                         fmt::format("SELECT COUNT(*) FROM {}", SPOOL_TABLES[t].name).c_str());
    return out;
  }
};

TEST(ReopenSpool, AFileStillInPlaceIsLeftAsItIs) {
  ReplacedSpool r;
  ASSERT_EQ(r.opened.state, LocalDbState::Healthy);
  EXPECT_FALSE(r.reopen().has_value());
  auto memory = LocalDb::in_memory(r.f.dir / "screenshots");
  ASSERT_TRUE(memory.ok());
  EXPECT_FALSE(reopen_if_replaced(*memory, false, STAMP, r.now).has_value());
}

TEST(ReopenSpool, ADeletedFileIsMadeAgainWithWhatTheOldOneHeld) {
  ReplacedSpool r;
  fs::remove(r.f.spool_path);
  auto again = r.reopen();
  ASSERT_TRUE(again.has_value());
  LocalDb& spool = again->opened.db;
  EXPECT_EQ(again->opened.state, LocalDbState::Healthy);
  EXPECT_TRUE(again->opened.file_backed);
  EXPECT_EQ(again->carried, (std::array<uint32_t, 4>{3, 2, 1, 1}));
  EXPECT_EQ(ReplacedSpool::rows(spool), (std::array<int64_t, 4>{3, 2, 1, 1}));
  // It is the file at the path now, and it takes writes.
  EXPECT_FALSE(spool.file_replaced());
  ASSERT_TRUE(spool.conn()
                  .exec("INSERT INTO pending_segments (id, started_at, ended_at, "
                        "duration_seconds, workspace_id) VALUES ('after', 1, 2, 1, 'w')")
                  .ok());
  auto on_disk = LocalDb::open(r.f.spool_path);
  ASSERT_TRUE(on_disk.ok()) << on_disk.error().detail;
  EXPECT_EQ(ReplacedSpool::rows(*on_disk), (std::array<int64_t, 4>{4, 2, 1, 1}));
}

TEST(ReopenSpool, ACopyRenamedOverItKeepsEveryRowOnce) {
  ReplacedSpool r;
  fs::copy_file(r.f.spool_path, r.f.dir / "copy.db");
  // Written after the copy was taken: only the old file has it.
  ASSERT_TRUE(r.opened.db.conn()
                  .exec("INSERT INTO pending_segments (id, started_at, ended_at, "
                        "duration_seconds, workspace_id) VALUES ('late', 1700000000, "
                        "1700000060, 60, 'w')")
                  .ok());
  fs::rename(r.f.dir / "copy.db", r.f.spool_path);
  auto again = r.reopen();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->opened.state, LocalDbState::Healthy);
  EXPECT_EQ(again->carried, (std::array<uint32_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(ReplacedSpool::rows(again->opened.db), (std::array<int64_t, 4>{4, 2, 1, 1}));
  EXPECT_EQ(
      query_int(again->opened.db.conn(), "SELECT COUNT(*) FROM pending_segments WHERE id = 'late'"),
      1);
}

TEST(ReopenSpool, ADamagedReplacementIsRebuiltAsAtStartUp) {
  ReplacedSpool r;
  write_file(r.f.dir / "garbage", std::string(16384, '\x5a'));
  fs::rename(r.f.dir / "garbage", r.f.spool_path);
  auto again = r.reopen();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->opened.state, LocalDbState::Recovered);
  EXPECT_EQ(again->opened.problem, DbProblem::NotADatabase);
  EXPECT_EQ(again->opened.moved_aside, BACKUP);
  EXPECT_EQ(read_file(r.f.dir / BACKUP), std::string(16384, '\x5a'));
  EXPECT_EQ(again->carried, (std::array<uint32_t, 4>{3, 2, 1, 1}));
  EXPECT_EQ(ReplacedSpool::rows(again->opened.db), (std::array<int64_t, 4>{3, 2, 1, 1}));

  // A secondary instance moves nothing: it runs in memory, with the rows.
  ReplacedSpool s;
  write_file(s.f.dir / "garbage", "not a database");
  fs::rename(s.f.dir / "garbage", s.f.spool_path);
  auto memory = s.reopen(true);
  ASSERT_TRUE(memory.has_value());
  s.f.expect_in_memory(memory->opened, DbProblem::NotADatabase, true);
  EXPECT_EQ(read_file(s.f.spool_path), "not a database");
  EXPECT_EQ(ReplacedSpool::rows(memory->opened.db), (std::array<int64_t, 4>{3, 2, 1, 1}));
}

TEST(ReopenSpool, AFolderRemovedWithEverythingInItIsMadeAgain) {
  ReplacedSpool r;
  fs::remove_all(r.f.dir.path());
  auto again = r.reopen();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->opened.state, LocalDbState::Healthy);
  EXPECT_TRUE(fs::is_regular_file(r.f.spool_path));
  EXPECT_TRUE(fs::is_directory(r.f.dir / "screenshots"));
  // The capture file went with the folder: its row would name nothing.
  EXPECT_EQ(again->carried, (std::array<uint32_t, 4>{3, 2, 0, 1}));
  EXPECT_EQ(ReplacedSpool::rows(again->opened.db), (std::array<int64_t, 4>{3, 2, 0, 1}));
}

}  // namespace
}  // namespace fw::spool
