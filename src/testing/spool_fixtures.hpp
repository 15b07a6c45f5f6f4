#pragma once
// Builders of spool files for tests: raw SQL on a file, the untyped layout
// that lets a test store any value in any column, and page-level damage.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "spool/local_db.hpp"
#include "spool/sqlite.hpp"
#include "testing/temp_dir.hpp"

namespace fw::testing {

/// The integer in the first column of the first row of `sql`; a failure fails
/// the current test (and gives -1).
int64_t query_int(sqlite::Connection& conn, const char* sql);

/// The text in the first column of the first row of `sql` ("<...>" when
/// there is none).
std::string query_text(sqlite::Connection& conn, const std::string& sql);

/// The window titles of the pending segments, in the order they began,
/// joined by commas.
std::string segment_titles(sqlite::Connection& conn);

/// Opens (or creates) the spool file at `path`; a failure fails the current
/// test and aborts the program, as no test can go on without its spool.
spool::LocalDb open_test_spool(const std::filesystem::path& path);

/// A fresh spool file "agent.db" (with its screenshots folder) in a folder of
/// its own, for tests of code that works on a LocalDb.
struct TempSpool {
  TempSpool();
  TempDir dir;

  spool::LocalDb& operator*() { return spool_; }
  spool::LocalDb* operator->() { return &spool_; }
  const spool::LocalDb& operator*() const { return spool_; }
  sqlite::Connection& conn() { return spool_.conn(); }
  /// Runs a batch of SQL; a failure fails the current test.
  void exec(const std::string& sql);
  /// query_int on the spool.
  int64_t count(const std::string& sql) { return query_int(conn(), sql.c_str()); }
  /// The text in the first column of the first row ("<...>" when there is none).
  std::string text(const std::string& sql);

 private:
  spool::LocalDb spool_;
};

/// Makes a sound spool file at `spool_path` holding `count` segments "seg-00000",
/// "seg-00001", ..., each of 60 s (started 1700000000 + 100 * i) with a window
/// title of `title_chars` letters.
void make_spool(const std::filesystem::path& spool_path, int count, size_t title_chars = 150);

/// What make_full_spool writes: rows of each queue table, on pages of
/// `page_size` bytes (SQLite's default when 0). The window titles of
/// segments and app usage are `text_chars` long (the longer, the fewer rows
/// a page holds); a screenshot row takes about 100 bytes.
struct SpoolShape {
  int segments = 0;
  int app_usage = 0;
  int screenshots = 0;
  bool checkpoint = true;
  size_t text_chars = 120;
  int page_size = 0;
};

/// Writes a sound spool file at `spool_path` in one transaction: segments "seg-000000",
/// ..., app-usage rows "app-000000", ... and screenshots "shot-000000", ...,
/// the row numbered i at rowid i + 1, every row valid for the salvage at any
/// time after 2024; each screenshot's capture file (64 bytes) is written into
/// `capture_dir`, and the checkpoint row "open". Gives false, having said
/// why on standard error, when something could not be written.
bool make_full_spool(const std::filesystem::path& spool_path, const SpoolShape& shape,
                     const std::filesystem::path& capture_dir);

/// Runs a batch of SQL on the database file at `path` (created if missing);
/// a failure fails the current test.
void exec_sql(const std::filesystem::path& path, const std::string& sql);

/// The four spool tables with every expected column but no declared type or
/// constraint, so that a row can hold text where an integer belongs, NULL
/// anywhere, or the same id twice: what a damaged file may contain.
extern const char* const UNTYPED_SPOOL_SCHEMA;

/// Page size of an SQLite file, read from its header.
size_t page_size_of(const std::filesystem::path& path);

/// Numbers (1-based) of the table b-tree leaf pages of an SQLite file, in file
/// order.
std::vector<size_t> table_leaf_pages(const std::filesystem::path& path);

/// Numbers (1-based) of the index b-tree leaf pages of an SQLite file, in
/// file order.
std::vector<size_t> index_leaf_pages(const std::filesystem::path& path);

/// Overwrites page `page` (1-based) of an SQLite file with the byte `fill`.
void overwrite_page(const std::filesystem::path& path, size_t page, unsigned char fill);

/// The pages of one table's b-tree in an undamaged SQLite file, each list in
/// rowid order: the inner pages below the root (the root itself is `root`)
/// and the leaves.
struct TablePages {
  size_t root = 0;
  std::vector<size_t> inner;
  std::vector<size_t> leaves;
};
TablePages table_pages(const std::filesystem::path& path, std::string_view table);

/// The rowids of `table` that can be read one by one, by
/// "SELECT {columns} FROM {table} WHERE rowid = ?1" for each rowid from 1 to
/// `last_rowid`: the rows that remain readable in a damaged file, found
/// independently of how the salvage reads.
std::vector<int64_t> rowids_readable_one_by_one(const std::filesystem::path& path,
                                                std::string_view table, std::string_view columns,
                                                int64_t last_rowid);

}  // namespace fw::testing
