// Salvage of a damaged spool: 20,000 rows over the four tables, 1% of the
// file's pages overwritten, then the rebuild that start-up performs. Prints
// the rows written, the rows that a probe of each rowid by itself can still
// read in the damaged file (made here, independently of the salvage), the
// rows the salvage kept, and the time each step took. Each kept row is
// inserted in its own implicit transaction, so the time is dominated by one
// commit per row on the disk of the temporary folder.
//
// Target: kept equals readable when every damaged page is a leaf of a table
// (damage to an inner page of a table's b-tree, or to an index, is told
// apart in the output).

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>

#include "conditions.hpp"
#include "spool/local_db.hpp"
#include "spool/open_spool.hpp"
#include "spool/salvage.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using fw::spool::kSpoolTables;
using fw::spool::LocalDb;
using Clock = std::chrono::steady_clock;

namespace {

const fw::testing::SpoolShape kShape{12000, 5000, 2999, true, 120, 0};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Overwrites 1% of the pages (never page 1, which holds the schema: without
// it nothing at all can be read) with random bytes.
std::set<size_t> damage_pages(const fs::path& db_path, uint32_t seed) {
  const size_t page_size = fw::testing::page_size_of(db_path);
  const size_t pages = fs::file_size(db_path) / page_size;
  const size_t count = std::max<size_t>(1, pages / 100);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(2, pages);
  std::set<size_t> chosen;
  while (chosen.size() < count) chosen.insert(pick(rng));
  for (size_t page : chosen)
    fw::testing::overwrite_page(db_path, page, static_cast<unsigned char>(rng()));
  return chosen;
}

}  // namespace

int main() {
  fw::bench::print_conditions("1");
  fw::testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  const fs::path db_path = data / "agent.db";

  auto t = Clock::now();
  if (!fw::testing::make_full_spool(db_path, kShape, data / "screenshots")) return 1;
  const double build_s = seconds_since(t);
  const size_t pages = fs::file_size(db_path) / fw::testing::page_size_of(db_path);
  const int written[4] = {kShape.segments, kShape.app_usage, kShape.screenshots, 1};
  const int written_total = written[0] + written[1] + written[2] + written[3];

  // Which b-tree each page belongs to, read before the damage.
  std::array<fw::testing::TablePages, 4> layout;
  for (size_t t = 0; t < 4; ++t)
    layout[t] = fw::testing::table_pages(db_path, kSpoolTables[t].name);
  const std::set<size_t> damaged = damage_pages(db_path, 20240501);
  size_t leaves = 0, inner = 0;
  for (size_t page : damaged) {
    for (const auto& l : layout) {
      leaves += std::count(l.leaves.begin(), l.leaves.end(), page);
      inner += std::count(l.inner.begin(), l.inner.end(), page) + (l.root == page);
    }
  }
  std::printf(
      "spool: %d rows written (segments %d, app usage %d, screenshots %d, checkpoint 1), "
      "%zu pages, %zu damaged: %zu table leaves, %zu inner or root pages of a table, %zu other "
      "(indexes); built in %.2f s\n",
      written_total, written[0], written[1], written[2], pages, damaged.size(), leaves, inner,
      damaged.size() - leaves - inner, build_s);

  // The independent count: every rowid probed by itself.
  size_t readable[4] = {};
  t = Clock::now();
  for (size_t t = 0; t < 4; ++t)
    readable[t] = fw::testing::rowids_readable_one_by_one(db_path, kSpoolTables[t].name,
                                                          kSpoolTables[t].columns, written[t])
                      .size();
  const double probe_s = seconds_since(t);
  const size_t readable_total = readable[0] + readable[1] + readable[2] + readable[3];

  // The salvage alone, into a fresh spool beside a copy of the damaged file.
  const fs::path copy = data / "damaged-copy.db";
  fs::copy_file(db_path, copy);
  const fs::path fresh_path = dir / "fresh" / "agent.db";
  fs::create_directories(fresh_path.parent_path());
  fs::create_symlink(data / "screenshots", fresh_path.parent_path() / "screenshots");
  auto fresh = LocalDb::open(fresh_path);
  if (!fresh.ok()) return 1;
  t = Clock::now();
  const auto report = fw::spool::salvage_with_report(copy, *fresh, std::time(nullptr));
  const double salvage_s = seconds_since(t);
  const uint64_t read =
      std::accumulate(report.rows_read.begin(), report.rows_read.end(), uint64_t{0});
  const uint64_t kept =
      std::accumulate(report.inserted.begin(), report.inserted.end(), uint64_t{0});

  std::printf("%-12s %8s %9s %8s\n", "table", "written", "readable", "kept");
  const char* names[] = {"segments", "app usage", "screenshots", "checkpoint"};
  for (size_t t = 0; t < 4; ++t)
    std::printf("%-12s %8d %9zu %8u\n", names[t], written[t], readable[t], report.inserted[t]);
  std::printf("%-12s %8d %9zu %8llu  (%.1f%% of written kept, %.1f%% of readable)\n", "all",
              written_total, readable_total, static_cast<unsigned long long>(kept),
              100.0 * kept / written_total, readable_total ? 100.0 * kept / readable_total : 0.0);
  std::printf("kept %s readable%s; probing every rowid took %.2f s\n",
              kept == readable_total ? "equals" : "DIFFERS FROM",
              inner == 0 && leaves > 0 ? " (all damage on table leaves: the target applies)" : "",
              probe_s);
  std::printf(
      "salvage: %llu rows read, %llu kept in %.2f s (%.3f ms per kept row, one commit each)\n",
      static_cast<unsigned long long>(read), static_cast<unsigned long long>(kept), salvage_s,
      kept ? salvage_s * 1000.0 / kept : 0.0);

  // The whole start-up road: failed open, move aside, reopen, salvage, prune.
  t = Clock::now();
  auto opened = fw::spool::open_spool(db_path, false, "20240501-101500");
  const double startup_s = seconds_since(t);
  const uint64_t startup_rows =
      std::accumulate(opened.salvaged.begin(), opened.salvaged.end(), uint64_t{0});
  std::printf(
      "open_spool: state %s, problem %s, %llu rows salvaged in %.2f s\n",
      opened.state == fw::spool::LocalDbState::Recovered ? "Recovered" : "not recovered",
      opened.problem ? std::string(fw::spool::problem_name(*opened.problem)).c_str() : "none",
      static_cast<unsigned long long>(startup_rows), startup_s);
  return kept == readable_total || inner > 0 ? 0 : 1;
}
