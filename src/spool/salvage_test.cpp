#include "spool/salvage.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace fw::spool {
namespace {

namespace fs = std::filesystem;
using fw::testing::exec_sql;
using fw::testing::make_full_spool;
using fw::testing::query_int;
using fw::testing::TempDir;
using fw::testing::UNTYPED_SPOOL_SCHEMA;
using fw::testing::write_file;
using sqlite::Connection;

constexpr int64_t NOW = 1750000000;  // latest acceptable time: 1750003600

std::set<std::string> ids_in(Connection& conn, const char* select_ids) {
  std::set<std::string> out;
  auto stmt = conn.prepare(select_ids);
  EXPECT_TRUE(stmt.ok()) << select_ids;
  while (stmt->step().value_or(false)) out.insert(stmt->text(0).value_or("<unreadable>"));
  return out;
}

// A fresh spool in its own folder and an old file beside it built from the
// untyped layout.
struct SalvageFixture {
  TempDir dir;
  fs::path old_path = dir / "old.db";
  LocalDb fresh = [this] {
    fs::create_directories(dir / "data");
    return std::move(LocalDb::open(dir / "data" / "agent.db")).value();
  }();
  fs::path shots = dir / "data" / "screenshots";

  SalvageFixture() { exec_sql(old_path, UNTYPED_SPOOL_SCHEMA); }
  SalvageReport run() { return salvage_with_report(old_path, fresh, NOW); }
};

struct RowCase {
  const char* id;      // the id the row carries (for rows that should be copied)
  const char* values;  // the row, as a literal SQL tuple
  bool copied;
};

// Inserts each case's row with `insert_prefix` + its tuple, salvages, and
// checks that exactly the rows marked copied arrived.
void expect_copied(SalvageFixture& f, const std::string& insert_prefix,
                   const std::vector<RowCase>& cases, const char* select_ids, size_t table) {
  for (const auto& c : cases) exec_sql(f.old_path, insert_prefix + c.values);
  const SalvageReport report = f.run();
  std::set<std::string> expected;
  for (const auto& c : cases)
    if (c.copied) expected.insert(c.id);
  const std::set<std::string> got = ids_in(f.fresh.conn(), select_ids);
  for (const auto& c : cases) EXPECT_EQ(got.count(c.id) == 1, c.copied) << c.id << " " << c.values;
  EXPECT_EQ(got, expected);
  EXPECT_EQ(report.inserted[table], expected.size());
}

TEST(Salvage, SegmentRules) {
  SalvageFixture f;
  expect_copied(
      f,
      "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id, "
      "attempt_count) VALUES ",
      {
          {"ok", "('ok', 1600000000, 1600000060, 60, 'w', NULL)", true},
          {"early", "('early', 1577836799, 1577836859, 60, 'w', NULL)", false},
          {"earliest", "('earliest', 1577836800, 1577836860, 60, 'w', NULL)", true},
          {"late-1", "('late-1', 1600000000, 1600000061, 60, 'w', NULL)", true},
          {"late-2", "('late-2', 1600000000, 1600000062, 60, 'w', NULL)", false},
          {"early-1", "('early-1', 1600000000, 1600000059, 60, 'w', NULL)", true},
          {"early-2", "('early-2', 1600000000, 1600000058, 60, 'w', NULL)", false},
          {"backwards", "('backwards', 1600000060, 1600000000, -60, 'w', NULL)", false},
          {"negative", "('negative', 1600000000, 1600000000, -1, 'w', NULL)", false},
          {"at-latest", "('at-latest', 1750003540, 1750003600, 60, 'w', NULL)", true},
          {"future", "('future', 1750003541, 1750003601, 60, 'w', NULL)", false},
          {"zero", "('zero', 1600000000, 1600000000, 0, 'w', NULL)", true},
          // started + duration does not fit in 64 bits.
          {"overflow", "('overflow', 1600000000, 1600000100, 9223372036854775807, 'w', NULL)",
           false},
          {"overflow-end",
           "('overflow-end', 1600000000, 1600000000, -9223372036854775807, 'w', NULL)", false},
          {"blank-id", "(' \t', 1600000000, 1600000060, 60, 'w', NULL)", false},
          {"null-id", "(NULL, 1600000000, 1600000060, 60, 'w', NULL)", false},
          {"blank-ws", "('blank-ws', 1600000000, 1600000060, 60, '\u3000', NULL)", false},
          {"null-ws", "('null-ws', 1600000000, 1600000060, 60, NULL, NULL)", false},
          {"text-time", "('text-time', '1600000000', 1600000060, 60, 'w', NULL)", false},
          {"real-time", "('real-time', 1600000000.0, 1600000060, 60, 'w', NULL)", false},
          {"null-duration", "('null-duration', 1600000000, 1600000060, NULL, 'w', NULL)", false},
          {"bad-copied", "('bad-copied', 1600000000, 1600000060, 60, 'w', 'three')", false},
          {"bad-utf8", "(CAST(x'ff' AS TEXT), 1600000000, 1600000060, 60, 'w', NULL)", false},
      },
      "SELECT id FROM pending_segments", 0);
}

TEST(Salvage, SegmentColumnsAreCopiedWithDefaultsForNull) {
  SalvageFixture f;
  exec_sql(f.old_path,
           "INSERT INTO pending_segments VALUES ('full', 1600000000, 1600000060, 'app', 'title', "
           "60, 'p', 'w', 1650000000, 1650000100, 3, 'err', 'refused', 't', 'd', 1);"
           "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, "
           "workspace_id) VALUES ('sparse', 1600000000, 1600000060, 60, 'w');");
  const int64_t before = std::time(nullptr);
  EXPECT_EQ(f.run().inserted[0], 2u);
  auto& conn = f.fresh.conn();
  auto full = conn.prepare(
      "SELECT app_name, window_title, project_id, created_at, last_attempt_at, attempt_count, "
      "last_error, blocked_reason, task_id, description, billable FROM pending_segments "
      "WHERE id = 'full'");
  ASSERT_TRUE(full.ok());
  ASSERT_TRUE(full->step().value());
  EXPECT_EQ(full->text(0).value(), "app");
  EXPECT_EQ(full->text(1).value(), "title");
  EXPECT_EQ(full->text(2).value(), "p");
  EXPECT_EQ(full->int64(3).value(), 1650000000);
  EXPECT_EQ(full->int64(4).value(), 1650000100);
  EXPECT_EQ(full->int64(5).value(), 3);
  EXPECT_EQ(full->text(6).value(), "err");
  EXPECT_EQ(full->text(7).value(), "refused");  // a refused segment stays refused
  EXPECT_EQ(full->text(8).value(), "t");
  EXPECT_EQ(full->text(9).value(), "d");
  EXPECT_EQ(full->int64(10).value(), 1);

  auto sparse = conn.prepare(
      "SELECT app_name, created_at, last_attempt_at, attempt_count, blocked_reason, billable "
      "FROM pending_segments WHERE id = 'sparse'");
  ASSERT_TRUE(sparse.ok());
  ASSERT_TRUE(sparse->step().value());
  EXPECT_EQ(sparse->optional_text(0).value(), std::nullopt);
  const int64_t created = sparse->int64(1).value();  // the time of the salvage
  EXPECT_GE(created, before);
  EXPECT_LE(created, std::time(nullptr));
  EXPECT_EQ(sparse->optional_int64(2).value(), std::nullopt);
  EXPECT_EQ(sparse->int64(3).value(), 0);
  EXPECT_EQ(sparse->optional_text(4).value(), std::nullopt);
  EXPECT_EQ(sparse->int64(5).value(), 0);
}

TEST(Salvage, AppUsageRules) {
  SalvageFixture f;
  expect_copied(
      f,
      "INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at, "
      "app_name, keystroke_count, mouse_event_count) VALUES ",
      {
          {"ok", "('ok', 'w', 'k-ok', 1600000000, 1600000060, 'app', 5, 6)", true},
          {"day", "('day', 'w', 'k-day', 1600000000, 1600086400, 'app', 0, 0)", true},
          {"day+1", "('day+1', 'w', 'k-day+1', 1600000000, 1600086401, 'app', 0, 0)", false},
          {"early", "('early', 'w', 'k-early', 1577836799, 1577836800, 'app', 0, 0)", false},
          {"future", "('future', 'w', 'k-future', 1750003500, 1750003601, 'app', 0, 0)", false},
          {"backwards", "('backwards', 'w', 'k-back', 1600000060, 1600000000, 'app', 0, 0)", false},
          {"null-counts",
           "('null-counts', 'w', 'k-null', 1600000000, 1600000060, 'app', NULL, NULL)", true},
          {"neg-keys", "('neg-keys', 'w', 'k-neg', 1600000000, 1600000060, 'app', -1, 0)", false},
          {"neg-mouse", "('neg-mouse', 'w', 'k-negm', 1600000000, 1600000060, 'app', 0, -1)",
           false},
          {"text-keys", "('text-keys', 'w', 'k-text', 1600000000, 1600000060, 'app', '5', 0)",
           false},
          {"blank-app", "('blank-app', 'w', 'k-app', 1600000000, 1600000060, '  ', 0, 0)", false},
          {"null-app", "('null-app', 'w', 'k-napp', 1600000000, 1600000060, NULL, 0, 0)", false},
          {"blank-key", "('blank-key', 'w', ' ', 1600000000, 1600000060, 'app', 0, 0)", false},
          {"blank-ws", "('blank-ws', '', 'k-ws', 1600000000, 1600000060, 'app', 0, 0)", false},
          // The key is taken already: the first row wins, this one is not counted.
          {"same-key", "('same-key', 'w', 'k-ok', 1600000000, 1600000060, 'app', 0, 0)", false},
      },
      "SELECT id FROM pending_app_usage", 1);
  EXPECT_EQ(query_int(f.fresh.conn(),
                      "SELECT keystroke_count + mouse_event_count FROM "
                      "pending_app_usage WHERE id = 'null-counts'"),
            0);
}

TEST(Salvage, ScreenshotRowsNeedTheirOwnCaptureFile) {
  SalvageFixture f;
  const fs::path elsewhere = f.dir / "elsewhere";
  fs::create_directories(elsewhere);
  const auto shot = [&](const std::string& name, size_t size) {
    write_file(f.shots / name, std::string(size, 'j'));
    return (f.shots / name).string();
  };
  const std::string ok = shot("ok.jpg", 5);
  const std::string early = shot("early.jpg", 5);
  const std::string earliest = shot("earliest.jpg", 5);
  const std::string latest = shot("latest.jpg", 5);
  const std::string future = shot("future.jpg", 5);
  const std::string upper = shot("UPPER.jpg", 5);
  const std::string size = shot("size.jpg", 5);
  const std::string noformat = shot("noformat.jpg", 5);
  const std::string png = shot("png.png", 5);
  write_file(elsewhere / "away.jpg", "jjjjj");
  // A link in another folder to a file that would pass: the stored path is a link.
  const std::string linked = shot("linked.jpg", 5);
  fs::create_symlink(linked, elsewhere / "linked.jpg");
  // A link inside the folder, to a file elsewhere.
  write_file(elsewhere / "target.jpg", "jjjjj");
  fs::create_symlink(elsewhere / "target.jpg", f.shots / "inlink.jpg");
  fs::create_directories(f.shots / "folder.jpg");
  const std::string dots =
      (f.dir / "data" / "screenshots" / ".." / "screenshots" / "dots.jpg").string();
  write_file(f.shots / "dots.jpg", "jjjjj");

  auto old = Connection::open(f.old_path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(old.ok());
  auto insert = old->prepare(
      "INSERT INTO pending_screenshots (id, workspace_id, captured_at, file_path, "
      "file_size_bytes, file_format) VALUES (?1, 'w', ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(insert.ok());
  const auto row = [&](const std::string& id, int64_t captured,
                       const std::optional<std::string>& path, int64_t bytes,
                       std::optional<std::string> format = "jpeg") {
    insert->reset();
    ASSERT_TRUE(insert->bind_all(id, captured, path, bytes, format).ok());
    ASSERT_TRUE(insert->run().ok());
  };
  row("ok", 1600000000, ok, 5);
  row("early", 1577836799, early, 5);
  row("earliest", 1577836800, earliest, 5);
  row("latest", 1750003600, latest, 5);
  row("future", 1750003601, future, 5);
  row("upper", 1600000000, upper, 5);                             // name differs in case
  row("size", 1600000000, size, 6);                               // one byte more than stored
  row("size-less", 1600000000, size, 4);                          // name differs, and size
  row("away", 1600000000, (elsewhere / "away.jpg").string(), 5);  // another folder
  row("missing", 1600000000, (f.shots / "missing.jpg").string(), 5);
  row("linked", 1600000000, (elsewhere / "linked.jpg").string(), 5);
  row("inlink", 1600000000, (f.shots / "inlink.jpg").string(), 5);
  row("folder", 1600000000, (f.shots / "folder.jpg").string(), 4096);
  row("nopath", 1600000000, std::nullopt, 5);
  row("noformat", 1600000000, noformat, 5, std::nullopt);
  row("png", 1600000000, png, 5);    // not "{id}.jpg"
  row("dots", 1600000000, dots, 5);  // resolves into the folder
  const SalvageReport report = f.run();
  const std::set<std::string> expected = {"ok", "earliest", "latest", "noformat", "dots"};
  EXPECT_EQ(ids_in(f.fresh.conn(), "SELECT id FROM pending_screenshots"), expected);
  EXPECT_EQ(report.inserted[2], expected.size());
  auto& conn = f.fresh.conn();
  EXPECT_EQ(query_int(conn,
                      "SELECT COUNT(*) FROM pending_screenshots WHERE id = 'noformat' AND "
                      "file_format = 'jpeg' AND monitor_index = 0 AND width_px = 0 AND "
                      "blurred = 0 AND attempt_count = 0"),
            1);
  // The path is kept as stored, not in its canonical form.
  auto stored = conn.prepare("SELECT file_path FROM pending_screenshots WHERE id = 'dots'");
  ASSERT_TRUE(stored->step().value());
  EXPECT_EQ(stored->text(0).value(), dots);
}

TEST(Salvage, NoScreenshotIsTakenWhenTheFreshFolderIsGone) {
  SalvageFixture f;
  write_file(f.shots / "ok.jpg", "jjjjj");
  {
    auto old = Connection::open(f.old_path.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(old.ok());
    auto insert = old->prepare(
        "INSERT INTO pending_screenshots (id, workspace_id, captured_at, file_path, "
        "file_size_bytes) VALUES ('ok', 'w', 1600000000, ?1, 5)");
    ASSERT_TRUE(insert.ok() && insert->bind(1, (f.shots / "ok.jpg").string()).ok());
    ASSERT_TRUE(insert->run().ok());
  }
  const fs::path moved = f.dir / "moved";
  fs::rename(f.shots, moved);
  EXPECT_EQ(f.run().inserted[2], 0u);
}

TEST(Salvage, CheckpointIsCopiedWithoutJudgementOnceAtMost) {
  {
    SalvageFixture f;
    // Two rows (a damaged file may hold anything): the first one read wins.
    exec_sql(f.old_path,
             "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, started_at, ended_at, "
             "duration_seconds) VALUES (1, 'cp', 'w', 1000, 1002, 2);"
             "INSERT INTO open_segment_checkpoint (slot, id, workspace_id, started_at, ended_at, "
             "duration_seconds) VALUES (2, 'cp2', 'w', 1000, 1100, 100);");
    EXPECT_EQ(f.run().inserted[3], 1u);
    EXPECT_EQ(ids_in(f.fresh.conn(), "SELECT id FROM open_segment_checkpoint"),
              std::set<std::string>{"cp"});
    EXPECT_EQ(query_int(f.fresh.conn(),
                        "SELECT COUNT(*) FROM open_segment_checkpoint WHERE slot = 1 AND "
                        "billable = 0 AND updated_at > 0 AND duration_seconds = 2"),
              1);
  }
  struct Case {
    const char* values;
    uint32_t copied;
  } cases[] = {
      {"(1, NULL, 'w', 1000, 1100, 100)", 0},   {"(1, 'cp', NULL, 1000, 1100, 100)", 0},
      {"(1, 'cp', 'w', '1000', 1100, 100)", 0}, {"(1, 'cp', 'w', 1000, 1100, NULL)", 0},
      {"(1, ' ', ' ', -5, -900, 7)", 1},  // nothing is judged here
  };
  for (const auto& c : cases) {
    SalvageFixture f;
    exec_sql(f.old_path, std::string("INSERT INTO open_segment_checkpoint (slot, id, workspace_id, "
                                     "started_at, ended_at, duration_seconds) VALUES ") +
                             c.values);
    EXPECT_EQ(f.run().inserted[3], c.copied) << c.values;
  }
}

TEST(Salvage, SameIdTwiceIsCopiedOnce) {
  SalvageFixture f;
  exec_sql(f.old_path,
           "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, "
           "workspace_id, app_name) VALUES ('dup', 1600000000, 1600000060, 60, 'w', 'first');"
           "INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, "
           "workspace_id, app_name) VALUES ('dup', 1600000000, 1600000060, 60, 'w', 'second');");
  const SalvageReport report = f.run();
  EXPECT_EQ(report.inserted[0], 1u);
  EXPECT_EQ(report.rows_read[0], 4u);  // each row by both passes
  auto stmt = f.fresh.conn().prepare("SELECT app_name FROM pending_segments WHERE id = 'dup'");
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->text(0).value(), "first");
}

TEST(Salvage, TableOfAnOlderLayoutIsSkippedAndTheOthersAreStillRead) {
  TempDir dir;
  const fs::path old_path = dir / "old.db";
  // pending_segments without task_id, description, billable.
  exec_sql(old_path, R"sql(
    CREATE TABLE pending_segments (id, started_at, ended_at, app_name, window_title,
      duration_seconds, project_id, workspace_id, created_at, last_attempt_at, attempt_count,
      last_error, blocked_reason);
    INSERT INTO pending_segments (id, started_at, ended_at, duration_seconds, workspace_id)
      VALUES ('s', 1600000000, 1600000060, 60, 'w');
    CREATE TABLE pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at,
      app_name, window_title, domain, project_id, task_id, time_entry_id, billable,
      keystroke_count, mouse_event_count, activity_level, created_at, last_attempt_at,
      attempt_count, last_error);
    INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at,
      app_name) VALUES ('a', 'w', 'k', 1600000000, 1600000060, 'app');
  )sql");
  auto fresh = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(fresh.ok());
  const SalvageReport report = salvage_with_report(old_path, *fresh, NOW);
  EXPECT_EQ(report.inserted, (SalvageCounts{0, 1, 0, 0}));
  EXPECT_EQ(report.rows_read[0], 0u);
}

TEST(Salvage, UnreadableOldFileGivesZeros) {
  TempDir dir;
  auto fresh = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(TEST_salvage_from(dir / "missing.db", *fresh), (SalvageCounts{0, 0, 0, 0}));
  EXPECT_FALSE(fs::exists(dir / "missing.db"));  // read-only: never created
  write_file(dir / "noise.db", std::string(8192, '\x5a'));
  EXPECT_EQ(TEST_salvage_from(dir / "noise.db", *fresh), (SalvageCounts{0, 0, 0, 0}));
  EXPECT_EQ(fw::testing::read_file(dir / "noise.db"), std::string(8192, '\x5a'));
}

TEST(Salvage, DamageInTheMiddleLetsBothEndsThrough) {
  TempDir dir(fw::testing::memory_temp_base());
  const fs::path old_path = dir / "old" / "agent.db";
  fs::create_directories(old_path.parent_path());
  constexpr int ROWS = 3000;
  fw::testing::make_spool(old_path, ROWS, 200);
  const auto leaves = fw::testing::table_leaf_pages(old_path);
  ASSERT_GT(leaves.size(), 50u);
  fw::testing::overwrite_page(old_path, leaves[leaves.size() / 2], 0xFF);

  auto fresh = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(fresh.ok());
  const SalvageReport report = salvage_with_report(old_path, *fresh, NOW);
  const auto got = ids_in(fresh->conn(), "SELECT id FROM pending_segments");
  EXPECT_EQ(report.inserted[0], got.size());
  EXPECT_LT(got.size(), static_cast<size_t>(ROWS));  // the damaged page's rows are gone
  EXPECT_GT(got.size(), static_cast<size_t>(ROWS) * 9 / 10);
  EXPECT_TRUE(got.count("seg-00000"));                         // read forwards
  EXPECT_TRUE(got.count(fmt::format("seg-{:05}", ROWS - 1)));  // read backwards
  // Every salvaged row is one of the originals, unchanged.
  EXPECT_EQ(query_int(fresh->conn(),
                      "SELECT COUNT(*) FROM pending_segments WHERE id NOT LIKE 'seg-%' OR "
                      "ended_at - started_at != 60 OR duration_seconds != 60 OR "
                      "length(window_title) != 200 OR workspace_id != 'w'"),
            0);
}

// A spool of all four tables on small pages, so that each queue table spans
// dozens of leaves (and the segments have inner pages below their root),
// and the fresh spool that its capture files belong to.
struct DamagedSpool {
  TempDir dir{fw::testing::memory_temp_base()};
  fs::path old_path = dir / "old" / "agent.db";
  LocalDb fresh = [this] {
    fs::create_directories(dir / "data");
    fs::create_directories(old_path.parent_path());
    return std::move(LocalDb::open(dir / "data" / "agent.db")).value();
  }();
  fw::testing::SpoolShape shape{400, 200, 220, true, 60, 512};

  DamagedSpool() { EXPECT_TRUE(make_full_spool(old_path, shape, fresh.screenshots_dir())); }

  int rows_of(size_t table) const {
    return table == 0 ? shape.segments : table == 1 ? shape.app_usage : shape.screenshots;
  }

  // The ids of the rows of a queue table that a rowid probe still reads.
  std::set<std::string> readable_ids(size_t table) const {
    static const char* const PREFIX[] = {"seg", "app", "shot"};
    std::set<std::string> ids;
    for (int64_t rowid : fw::testing::rowids_readable_one_by_one(
             old_path, SPOOL_TABLES[table].name, SPOOL_TABLES[table].columns, rows_of(table)))
      ids.insert(fmt::format("{}-{:06}", PREFIX[table], rowid - 1));
    return ids;
  }
};

std::set<std::string> kept_ids(LocalDb& fresh, size_t table) {
  return ids_in(fresh.conn(), fmt::format("SELECT id FROM {}", SPOOL_TABLES[table].name).c_str());
}

TEST(Salvage, KeepsEveryRowThatCanBeReadOneByOne) {
  // Positions of the damaged leaves as fractions of a table's leaves: two
  // places, five places (two of them runs of two pages), the first and last
  // leaf with one between (neither pass reads anything), and a single sound
  // leaf between damaged ones.
  struct Case {
    const char* name;
    std::vector<double> at;
  } cases[] = {
      {"two places", {0.3, 0.7}},
      {"five places", {0.1, 0.25, 0.26, 0.5, 0.75, 0.76, 0.9}},
      {"both ends", {0.0, 0.5, 1.0}},
      {"one sound leaf between", {0.4, 0.42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamagedSpool spool;
    for (size_t t = 0; t < 3; ++t) {
      const auto pages = fw::testing::table_pages(spool.old_path, SPOOL_TABLES[t].name);
      ASSERT_GT(pages.leaves.size(), 40u) << SPOOL_TABLES[t].name;
      std::set<size_t> chosen;
      for (double at : c.at)
        chosen.insert(static_cast<size_t>(at * static_cast<double>(pages.leaves.size() - 1)));
      ASSERT_EQ(chosen.size(), c.at.size());
      for (size_t i : chosen) fw::testing::overwrite_page(spool.old_path, pages.leaves[i], 0xFF);
    }
    std::array<std::set<std::string>, 3> readable;
    for (size_t t = 0; t < 3; ++t) readable[t] = spool.readable_ids(t);

    const SalvageReport report = salvage_with_report(spool.old_path, spool.fresh, NOW);
    for (size_t t = 0; t < 3; ++t) {
      SCOPED_TRACE(SPOOL_TABLES[t].name);
      EXPECT_LT(readable[t].size(), static_cast<size_t>(spool.rows_of(t)));  // rows were lost
      EXPECT_EQ(kept_ids(spool.fresh, t), readable[t]);
      EXPECT_EQ(report.inserted[t], readable[t].size());
      // The passes and the reading between them never read a row twice.
      EXPECT_EQ(report.rows_read[t], readable[t].size());
    }
    EXPECT_EQ(report.inserted[3], 1u);
  }
}

TEST(Salvage, DamagedInnerPageEndsWithoutDuplicates) {
  for (const bool root : {false, true}) {
    SCOPED_TRACE(root ? "root page" : "inner page");
    DamagedSpool spool;
    const auto pages = fw::testing::table_pages(spool.old_path, "pending_segments");
    ASSERT_GE(pages.inner.size(), 2u);
    // An inner page in the middle cuts the rows of its leaves off; the root
    // cuts off every row of the table.
    fw::testing::overwrite_page(spool.old_path,
                                root ? pages.root : pages.inner[pages.inner.size() / 2], 0x00);
    const std::set<std::string> readable = spool.readable_ids(0);
    EXPECT_EQ(readable.empty(), root);
    EXPECT_LT(readable.size(), static_cast<size_t>(spool.shape.segments));

    const SalvageReport report = salvage_with_report(spool.old_path, spool.fresh, NOW);
    EXPECT_EQ(kept_ids(spool.fresh, 0), readable);
    EXPECT_EQ(report.inserted[0], readable.size());
    EXPECT_EQ(report.rows_read[0], readable.size());
    // The other tables are untouched: each row read by both passes, kept once.
    EXPECT_EQ(report.inserted[1], static_cast<uint32_t>(spool.shape.app_usage));
    EXPECT_EQ(report.rows_read[1], 2u * spool.shape.app_usage);
  }
}

}  // namespace
}  // namespace fw::spool
