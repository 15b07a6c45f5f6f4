// Salvage of a damaged spool: 20,000 rows over the four tables, 1% of the
// file's pages overwritten, then the rebuild that start-up performs. Prints
// the rows written, the rows that a probe of each rowid by itself can still
// read in the damaged file (made here, independently of the salvage), the
// rows the salvage kept, and the time each step took (all rows go into one
// transaction).
//
// Target: kept equals readable when every damaged page is a leaf of a table
// (damage to an inner page of a table's b-tree, or to an index, is told
// apart in the output).
//
// Then two spools of 20,000 segments, one with a damaged index page (every
// row still readable), one with damaged table leaves: for each, the salvage
// alone (rows per second) and the whole start of the built agent on a
// private Xvfb, from launching the process to its "db.recovered" marker.
// Targets: under 1 s of salvage, under 3 s from launch to the marker.

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "beside.hpp"
#include "conditions.hpp"
#include "spool/local_db.hpp"
#include "spool/open_spool.hpp"
#include "spool/salvage.hpp"
#include "testing/agent_home.hpp"
#include "testing/child_process.hpp"
#include "testing/desktop/private_x_server.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using fw::spool::LocalDb;
using fw::spool::SPOOL_TABLES;
using Clock = std::chrono::steady_clock;

namespace {

const fw::testing::SpoolShape SHAPE{12000, 5000, 2999, true, 120, 0};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Overwrites 1% of the pages (never page 1, which holds the schema: without
// it nothing at all can be read) with random bytes.
std::set<size_t> damage_pages(const fs::path& spool_path, uint32_t seed) {
  const size_t page_size = fw::testing::page_size_of(spool_path);
  const size_t pages = fs::file_size(spool_path) / page_size;
  const size_t count = std::max<size_t>(1, pages / 100);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(2, pages);
  std::set<size_t> chosen;
  while (chosen.size() < count) chosen.insert(pick(rng));
  for (size_t page : chosen)
    fw::testing::overwrite_page(spool_path, page, static_cast<unsigned char>(rng()));
  return chosen;
}

constexpr int LAUNCH_ROWS = 20000;

// The first "db." marker of the agent's start-up log, once there is one.
std::string db_marker(const fw::testing::AgentHome& home) {
  for (const auto& m : home.startup_markers())
    if (m.starts_with("db.")) return m;
  return "";
}

// Says why a scenario has no figures; false, for its caller to return.
bool not_measured(const char* name, const std::string& why) {
  std::printf("%s: not measured: %s\n", name, why.c_str());
  return false;
}

// A spool of LAUNCH_ROWS segments, damaged by `damage`; then the salvage
// alone, and a launch of `agent` on the same damaged file.
bool launch_scenario(const char* name, const fs::path& agent, const std::string& display,
                     const std::function<bool(const fs::path&)>& damage) {
  fw::testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  const fs::path damaged = data / "agent.db";
  const fw::testing::SpoolShape shape{LAUNCH_ROWS, 0, 0, false, 120, 0};
  if (!fw::testing::make_full_spool(damaged, shape, data / "screenshots"))
    return not_measured(name, "the spool could not be written");
  if (!damage(damaged)) return not_measured(name, "the spool could not be damaged");

  const fs::path fresh_path = dir / "fresh" / "agent.db";
  fs::create_directories(fresh_path.parent_path());
  auto fresh = LocalDb::open(fresh_path);
  if (!fresh.ok()) return not_measured(name, "no fresh spool: " + fresh.error().detail);
  auto t = Clock::now();
  const auto report = fw::spool::salvage_with_report(damaged, *fresh, std::time(nullptr));
  const double salvage_s = seconds_since(t);
  const uint64_t kept =
      std::accumulate(report.inserted.begin(), report.inserted.end(), uint64_t{0});
  std::printf("%s: salvage kept %llu of %d rows in %.3f s, %.0f rows per second (target: < 1 s)\n",
              name, static_cast<unsigned long long>(kept), LAUNCH_ROWS, salvage_s,
              salvage_s > 0 ? kept / salvage_s : 0.0);

  fw::testing::AgentHome home;
  home.env().set("DISPLAY", display);
  fs::create_directories(home.data_folder());
  fs::copy_file(damaged, home.data_folder() / "agent.db");
  t = Clock::now();
  fw::testing::ChildProcess launched(agent, {"--minimised"}, home.root() / "agent.out");
  std::string marker;
  while ((marker = db_marker(home)).empty()) {
    if (Clock::now() - t > std::chrono::seconds(300))
      return not_measured(name, "no database marker within 300 s\n" + launched.output());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double launch_s = seconds_since(t);
  std::printf("%s: launch to \"%s\" in %.3f s (target: < 3 s)\n", name, marker.c_str(), launch_s);
  launched.signal(SIGTERM);
  const auto exit = launched.wait(std::chrono::seconds(60));
  if (!marker.starts_with("db.recovered")) {
    std::printf("%s: the agent did not rebuild the spool\n", name);
    return false;
  }
  if (!exit || !exit->exited || exit->code != 0) {
    std::printf("%s: the agent did not stop cleanly on SIGTERM\n%s", name,
                launched.output().c_str());
    return false;
  }
  return true;
}

// One page of the segments' primary-key index overwritten: quick_check fails,
// every row of the table can still be read.
bool damage_index_page(const fs::path& spool_path) {
  const auto pages = fw::testing::index_leaf_pages(spool_path);
  if (pages.empty()) return false;
  fw::testing::overwrite_page(spool_path, pages[pages.size() / 2], 0xA5);
  return true;
}

// Three leaves of the segments' table overwritten, spread over the table.
bool damage_leaf_pages(const fs::path& spool_path) {
  const auto leaves = fw::testing::table_pages(spool_path, "pending_segments").leaves;
  if (leaves.size() < 4) return false;
  for (size_t i = 1; i <= 3; ++i)
    fw::testing::overwrite_page(spool_path, leaves[i * leaves.size() / 4], 0x5A);
  return true;
}

}  // namespace

int main() {
  fw::bench::print_conditions("1");
  fw::testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  const fs::path spool_path = data / "agent.db";

  auto t = Clock::now();
  if (!fw::testing::make_full_spool(spool_path, SHAPE, data / "screenshots")) {
    std::printf("salvage: not measured: the spool could not be written\n");
    return 1;
  }
  const double build_s = seconds_since(t);
  const size_t pages = fs::file_size(spool_path) / fw::testing::page_size_of(spool_path);
  const int written[4] = {SHAPE.segments, SHAPE.app_usage, SHAPE.screenshots, 1};
  const int written_total = written[0] + written[1] + written[2] + written[3];

  // Which b-tree each page belongs to, read before the damage.
  std::array<fw::testing::TablePages, 4> layout;
  for (size_t t = 0; t < 4; ++t)
    layout[t] = fw::testing::table_pages(spool_path, SPOOL_TABLES[t].name);
  const std::set<size_t> damaged = damage_pages(spool_path, 20240501);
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
    readable[t] = fw::testing::rowids_readable_one_by_one(spool_path, SPOOL_TABLES[t].name,
                                                          SPOOL_TABLES[t].columns, written[t])
                      .size();
  const double probe_s = seconds_since(t);
  const size_t readable_total = readable[0] + readable[1] + readable[2] + readable[3];

  // The salvage alone, into a fresh spool beside a copy of the damaged file.
  const fs::path copy = data / "damaged-copy.db";
  fs::copy_file(spool_path, copy);
  const fs::path fresh_path = dir / "fresh" / "agent.db";
  fs::create_directories(fresh_path.parent_path());
  fs::create_symlink(data / "screenshots", fresh_path.parent_path() / "screenshots");
  auto fresh = LocalDb::open(fresh_path);
  if (!fresh.ok()) {
    std::printf("salvage: not measured: no fresh spool: %s\n", fresh.error().detail.c_str());
    return 1;
  }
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
  std::printf("salvage: %llu rows read, %llu kept in %.2f s (%.0f rows per second)\n",
              static_cast<unsigned long long>(read), static_cast<unsigned long long>(kept),
              salvage_s, salvage_s > 0 ? kept / salvage_s : 0.0);

  // The whole start-up road: failed open, move aside, reopen, salvage, prune.
  t = Clock::now();
  auto opened = fw::spool::open_spool(spool_path, false, "20240501-101500");
  const double startup_s = seconds_since(t);
  const uint64_t startup_rows =
      std::accumulate(opened.salvaged.begin(), opened.salvaged.end(), uint64_t{0});
  std::printf(
      "open_spool: state %s, problem %s, %llu rows salvaged in %.2f s\n",
      opened.state == fw::spool::LocalDbState::Recovered ? "Recovered" : "not recovered",
      opened.problem ? std::string(fw::spool::problem_name(*opened.problem)).c_str() : "none",
      static_cast<unsigned long long>(startup_rows), startup_s);
  const bool kept_readable = kept == readable_total || inner > 0;

  const auto agent = fw::bench::program_beside_me("fennowick-agent");
  if (!agent.ok()) {
    std::printf("launches of the agent: not measured: %s\n", agent.error().display().c_str());
    return 1;
  }
  auto server = fw::testing::PrivateXServer::start("1280x800x24");
  if (!server.ok()) {
    std::printf("launches of the agent: not measured: no Xvfb: %s\n",
                server.error().display().c_str());
    return 1;
  }
  const bool index_ok =
      launch_scenario("index page", *agent, (*server)->display(), damage_index_page);
  const bool leaves_ok =
      launch_scenario("leaf pages", *agent, (*server)->display(), damage_leaf_pages);
  return kept_readable && index_ok && leaves_ok ? 0 : 1;
}
