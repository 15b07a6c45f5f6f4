// Salvage of a damaged spool: 20,000 rows over the four tables, 1% of the
// file's pages overwritten, then the rebuild that start-up performs. Prints
// the rows written, read and salvaged and the time each step took. Each
// salvaged row is inserted in its own implicit transaction, so the time is
// dominated by one commit per row on the disk of the temporary folder.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>

#include "spool/local_db.hpp"
#include "spool/open_spool.hpp"
#include "spool/salvage.hpp"
#include "testing/spool_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using fw::spool::LocalDb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSegments = 12000;
constexpr int kAppUsage = 5000;
constexpr int kScreenshots = 2999;
constexpr int kCheckpoints = 1;
constexpr int64_t kBase = 1700000000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool check(const fw::sqlite::SqlStatus& s, const char* what) {
  if (!s.ok()) std::fprintf(stderr, "%s: %s\n", what, s.error().message().c_str());
  return s.ok();
}

// Writes the spool in one transaction (the fixture, not what is measured).
bool build_spool(const fs::path& db_path) {
  auto opened = LocalDb::open(db_path);
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().detail.c_str());
    return false;
  }
  LocalDb& db = *opened;
  auto& conn = db.conn();
  if (!check(conn.exec("BEGIN"), "begin")) return false;
  auto seg = conn.prepare(
      "INSERT INTO pending_segments (id, started_at, ended_at, app_name, window_title, "
      "duration_seconds, project_id, workspace_id, task_id, description, billable) "
      "VALUES (?1, ?2, ?3, 'Editor', ?4, 60, 'project', 'workspace', 'task', 'work', 1)");
  auto app = conn.prepare(
      "INSERT INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at, "
      "app_name, window_title, domain, keystroke_count, mouse_event_count) "
      "VALUES (?1, 'workspace', ?2, ?3, ?4, 'Browser', ?5, 'example.org', 120, 340)");
  auto shot = conn.prepare(
      "INSERT INTO pending_screenshots (id, workspace_id, captured_at, monitor_index, width_px, "
      "height_px, file_format, file_path, file_size_bytes) "
      "VALUES (?1, 'workspace', ?2, 0, 1920, 1080, 'jpeg', ?3, 64)");
  if (!seg.ok() || !app.ok() || !shot.ok()) return false;
  const std::string title(120, 't');
  for (int i = 0; i < kSegments; ++i) {
    seg->reset();
    const int64_t start = kBase + int64_t{i} * 100;
    if (!check(seg->bind_all(fmt::format("seg-{:06}", i), start, start + 60, title), "bind") ||
        !check(seg->run(), "segment"))
      return false;
  }
  for (int i = 0; i < kAppUsage; ++i) {
    app->reset();
    const int64_t start = kBase + int64_t{i} * 100;
    if (!check(app->bind_all(fmt::format("app-{:06}", i), fmt::format("key-{:06}", i), start,
                             start + 90, title),
               "bind") ||
        !check(app->run(), "app usage"))
      return false;
  }
  const std::string jpeg(64, 'j');
  for (int i = 0; i < kScreenshots; ++i) {
    shot->reset();
    const std::string id = fmt::format("shot-{:06}", i);
    const fs::path file = db.screenshots_dir() / (id + ".jpg");
    fw::testing::write_file(file, jpeg);
    if (!check(shot->bind_all(id, kBase + int64_t{i} * 100, file.string()), "bind") ||
        !check(shot->run(), "screenshot"))
      return false;
  }
  for (int i = 0; i < kCheckpoints; ++i) {
    if (!check(conn.exec("INSERT INTO open_segment_checkpoint (slot, id, workspace_id, "
                         "started_at, ended_at, duration_seconds) "
                         "VALUES (1, 'open', 'workspace', 1700000000, 1700000300, 300)"),
               "checkpoint"))
      return false;
  }
  return check(conn.exec("COMMIT"), "commit");
}

// Overwrites 1% of the pages (never page 1, which holds the schema: without
// it nothing at all can be read) with random bytes.
size_t damage_pages(const fs::path& db_path, uint32_t seed) {
  const size_t page_size = fw::testing::page_size_of(db_path);
  const size_t pages = fs::file_size(db_path) / page_size;
  const size_t count = std::max<size_t>(1, pages / 100);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(2, pages);
  std::set<size_t> chosen;
  while (chosen.size() < count) chosen.insert(pick(rng));
  for (size_t page : chosen)
    fw::testing::overwrite_page(db_path, page, static_cast<unsigned char>(rng()));
  return count;
}

}  // namespace

int main() {
  fw::testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  const fs::path db_path = data / "agent.db";

  auto t = Clock::now();
  if (!build_spool(db_path)) return 1;
  const double build_s = seconds_since(t);
  const size_t pages = fs::file_size(db_path) / fw::testing::page_size_of(db_path);
  const size_t damaged = damage_pages(db_path, 20240501);
  const int written = kSegments + kAppUsage + kScreenshots + kCheckpoints;
  std::printf(
      "spool: %d rows (segments %d, app usage %d, screenshots %d, checkpoint %d), "
      "%zu pages, %zu damaged; built in %.2f s\n",
      written, kSegments, kAppUsage, kScreenshots, kCheckpoints, pages, damaged, build_s);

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
  const uint64_t salvaged =
      std::accumulate(report.inserted.begin(), report.inserted.end(), uint64_t{0});
  std::printf(
      "salvage: read %llu rows (both passes), salvaged %llu of %d "
      "(segments %u, app usage %u, screenshots %u, checkpoint %u) in %.2f s "
      "(%.3f ms per salvaged row)\n",
      static_cast<unsigned long long>(read), static_cast<unsigned long long>(salvaged), written,
      report.inserted[0], report.inserted[1], report.inserted[2], report.inserted[3], salvage_s,
      salvaged ? salvage_s * 1000.0 / salvaged : 0.0);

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
  return 0;
}
