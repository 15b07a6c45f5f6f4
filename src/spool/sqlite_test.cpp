#include "spool/sqlite.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "testing/temp_dir.hpp"

namespace fw::sqlite {
namespace {

Connection memory_connection() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

TEST(Sqlite, ForeignKeysAreEnforcedOnEveryConnection) {
  Connection conn = memory_connection();
  ASSERT_TRUE(conn.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE child (p INTEGER REFERENCES parent(id));")
                  .ok());
  auto orphan = conn.exec("INSERT INTO child VALUES (7)");
  ASSERT_FALSE(orphan.ok());
  EXPECT_TRUE(orphan.error().is_library());
  EXPECT_EQ(orphan.error().primary_code(), SQLITE_CONSTRAINT);
  EXPECT_EQ(orphan.error().extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST(Sqlite, BindsByPositionAndReadsTypedColumns) {
  Connection conn = memory_connection();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a, b, c, d, e)").ok());
  auto ins = conn.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(ins.ok());
  const int64_t big = std::numeric_limits<int64_t>::min();
  ASSERT_TRUE(ins->bind_all(std::string("x'); DROP TABLE t; --"), std::optional<std::string>(), big,
                            std::optional<int64_t>(42), std::nullopt)
                  .ok());
  ASSERT_TRUE(ins->run().ok());
  EXPECT_EQ(conn.changes(), 1);

  auto sel = conn.prepare("SELECT a, b, c, d, e FROM t");
  ASSERT_TRUE(sel.ok());
  auto row = sel->step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(sel->text(0).value(), "x'); DROP TABLE t; --");
  EXPECT_EQ(sel->optional_text(1).value(), std::nullopt);
  EXPECT_EQ(sel->int64(2).value(), big);
  EXPECT_EQ(sel->optional_int64(3).value(), 42);
  EXPECT_EQ(sel->optional_int64(4).value(), std::nullopt);
  auto done = sel->step();
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(*done);
}

TEST(Sqlite, ColumnReadsRefuseWrongTypesAndNull) {
  Connection conn = memory_connection();
  auto sel = conn.prepare("SELECT 'text', 12, NULL, 1.5, x'00ff', CAST(x'ff' AS TEXT)");
  ASSERT_TRUE(sel.ok());
  ASSERT_TRUE(sel->step().value());
  struct Case {
    int column;
    bool text_ok, opt_text_ok, int_ok, opt_int_ok;
  } cases[] = {
      {0, true, true, false, false},    // TEXT
      {1, false, false, true, true},    // INTEGER
      {2, false, true, false, true},    // NULL: only the optional forms
      {3, false, false, false, false},  // REAL is neither
      {4, false, false, false, false},  // BLOB is neither
      {5, false, false, false, false},  // TEXT that is not UTF-8
      {9, false, false, false, false},  // no such column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(sel->text(c.column).ok(), c.text_ok);
    EXPECT_EQ(sel->optional_text(c.column).ok(), c.opt_text_ok);
    EXPECT_EQ(sel->int64(c.column).ok(), c.int_ok);
    EXPECT_EQ(sel->optional_int64(c.column).ok(), c.opt_int_ok);
  }
  auto wrong = sel->int64(0);
  ASSERT_FALSE(wrong.ok());
  EXPECT_FALSE(wrong.error().is_library());
  EXPECT_EQ(wrong.error().extended_code(), 0);
}

TEST(Sqlite, ReportsTheLibraryCodeAndMessage) {
  Connection conn = memory_connection();
  auto bad = conn.prepare("SELECT nope FROM nowhere");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().is_library());
  EXPECT_EQ(bad.error().primary_code(), SQLITE_ERROR);
  EXPECT_EQ(bad.error().message(), "no such table: nowhere");

  ASSERT_TRUE(conn.exec("CREATE TABLE t (a NOT NULL)").ok());
  auto ins = conn.prepare("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(ins.ok());
  ASSERT_TRUE(ins->bind(1, std::nullopt).ok());
  auto failed = ins->run();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().extended_code(), SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_EQ(failed.error().message(), "NOT NULL constraint failed: t.a");

  ins->reset();
  auto range = ins->bind(2, int64_t{1});
  ASSERT_FALSE(range.ok());
  EXPECT_EQ(range.error().primary_code(), SQLITE_RANGE);

  // A batch stops at its first error and reports it.
  auto batch =
      conn.exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (NULL); INSERT INTO t VALUES (3)");
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().extended_code(), SQLITE_CONSTRAINT_NOTNULL);
  auto count = conn.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->int64(0).value(), 1);
}

// A message can quote what the file holds (names, a trigger's text), in any
// bytes; it is made text there, so that the status can show it as it is.
TEST(Sqlite, MessagesAreTextWhateverTheDatabaseHolds) {
  Connection conn = memory_connection();
  auto table = conn.prepare("SELECT 1 FROM \"t\xff\"");
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().message(), "no such table: t\uFFFD");

  ASSERT_TRUE(conn.exec("CREATE TABLE t (a);"
                        "CREATE TRIGGER refuse BEFORE INSERT ON t "
                        "BEGIN SELECT RAISE(ABORT, 'no \xc3 room'); END")
                  .ok());
  auto raised = conn.exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(raised.ok());
  EXPECT_TRUE(raised.error().is_library());
  EXPECT_EQ(raised.error().message(), "no \uFFFD room");
  EXPECT_EQ(raised.error().to_error().display(), "no \uFFFD room");

  auto sel = conn.prepare("SELECT 'x' AS \"c\xfe\"");
  ASSERT_TRUE(sel.ok());
  ASSERT_TRUE(sel->step().value());
  auto wrong = sel->int64(0);
  ASSERT_FALSE(wrong.ok());
  EXPECT_FALSE(wrong.error().is_library());
  EXPECT_EQ(wrong.error().message(), "column 0 (c\uFFFD): TEXT where INTEGER is required");
}

TEST(Sqlite, RefusesSeveralStatementsInOnePrepareAndRowsFromRun) {
  Connection conn = memory_connection();
  auto two = conn.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two.ok());
  EXPECT_FALSE(two.error().is_library());
  EXPECT_TRUE(conn.prepare("SELECT 1;  \n").ok());
  auto rows = conn.prepare("SELECT 1");
  ASSERT_TRUE(rows.ok());
  EXPECT_FALSE(rows->run().ok());
  // After a reset the statement runs again from the start.
  rows->reset();
  EXPECT_TRUE(rows->step().value());
}

TEST(Sqlite, OpenFailureCarriesCantOpen) {
  fw::testing::TempDir dir;
  auto missing = Connection::open((dir / "no/such/folder/x.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().primary_code(), SQLITE_CANTOPEN);
  EXPECT_FALSE(missing.error().message().empty());
}

}  // namespace
}  // namespace fw::sqlite
