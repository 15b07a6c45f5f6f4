#include "testing/spool_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "spool/local_db.hpp"
#include "spool/sqlite.hpp"
#include "testing/temp_dir.hpp"

namespace fw::testing {

void exec_sql(const std::filesystem::path& path, const std::string& sql) {
  auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!conn.ok()) {
    ADD_FAILURE() << "opening " << path << ": " << conn.error().message();
    return;
  }
  auto done = conn->exec(sql.c_str());
  if (!done.ok()) ADD_FAILURE() << "running SQL on " << path << ": " << done.error().message();
}

int64_t query_int(sqlite::Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) {
    ADD_FAILURE() << sql << ": " << stmt.error().message();
    return -1;
  }
  auto row = stmt->step();
  if (!row.ok() || !*row) {
    ADD_FAILURE() << sql << ": no row";
    return -1;
  }
  auto value = stmt->int64(0);
  if (!value.ok()) ADD_FAILURE() << sql << ": " << value.error().message();
  return value.value_or(-1);
}

spool::LocalDb open_test_spool(const std::filesystem::path& path) {
  auto made = spool::LocalDb::open(path);
  if (!made.ok()) {
    ADD_FAILURE() << "opening " << path << ": " << made.error().detail;
    std::abort();
  }
  return std::move(made).value();
}

TempSpool::TempSpool() : db(open_test_spool(dir / "agent.db")) {}

void TempSpool::exec(const std::string& sql) {
  auto done = conn().exec(sql.c_str());
  if (!done.ok()) ADD_FAILURE() << sql << ": " << done.error().message();
}

std::string TempSpool::text(const std::string& sql) {
  auto stmt = conn().prepare(sql);
  if (!stmt.ok()) return "<" + stmt.error().message() + ">";
  auto row = stmt->step();
  if (!row.ok()) return "<" + row.error().message() + ">";
  if (!*row) return "<no row>";
  return stmt->text(0).value_or("<not text>");
}

void make_spool(const std::filesystem::path& db, int count, size_t title_chars) {
  auto made = spool::LocalDb::open(db);
  ASSERT_TRUE(made.ok()) << made.error().detail;
  auto& conn = made->conn();
  ASSERT_TRUE(conn.exec("BEGIN").ok());
  auto ins = conn.prepare(
      "INSERT INTO pending_segments (id, started_at, ended_at, window_title, duration_seconds, "
      "workspace_id) VALUES (?1, ?2, ?3, ?4, 60, 'w')");
  ASSERT_TRUE(ins.ok());
  for (int i = 0; i < count; ++i) {
    ins->reset();
    const int64_t start = 1700000000 + int64_t{i} * 100;
    ASSERT_TRUE(
        ins->bind_all(fmt::format("seg-{:05}", i), start, start + 60, std::string(title_chars, 't'))
            .ok());
    ASSERT_TRUE(ins->run().ok());
  }
  ASSERT_TRUE(conn.exec("COMMIT").ok());
}

const char* const kUntypedSpoolSchema = R"sql(
CREATE TABLE pending_segments (id, started_at, ended_at, app_name, window_title,
  duration_seconds, project_id, workspace_id, created_at, last_attempt_at, attempt_count,
  last_error, blocked_reason, task_id, description, billable);
CREATE TABLE pending_app_usage (id, workspace_id, idempotency_key, started_at, ended_at,
  app_name, window_title, domain, project_id, task_id, time_entry_id, billable,
  keystroke_count, mouse_event_count, activity_level, created_at, last_attempt_at,
  attempt_count, last_error);
CREATE TABLE pending_screenshots (id, workspace_id, captured_at, captured_timezone,
  monitor_index, monitor_name, width_px, height_px, file_format, file_path, file_size_bytes,
  time_entry_id, created_at, last_attempt_at, attempt_count, last_error, blurred);
CREATE TABLE open_segment_checkpoint (slot, id, workspace_id, project_id, task_id,
  description, billable, started_at, ended_at, app_name, window_title, duration_seconds,
  updated_at);
)sql";

size_t page_size_of(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  if (bytes.size() < 100) return 0;
  const size_t raw =
      (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  return raw == 1 ? 65536 : raw;
}

std::vector<size_t> table_leaf_pages(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  const size_t size = page_size_of(path);
  std::vector<size_t> pages;
  if (size == 0) return pages;
  for (size_t page = 1; page * size <= bytes.size(); ++page) {
    const size_t header = (page - 1) * size + (page == 1 ? 100 : 0);
    if (static_cast<unsigned char>(bytes[header]) == 0x0D) pages.push_back(page);
  }
  return pages;
}

void overwrite_page(const std::filesystem::path& path, size_t page, unsigned char fill) {
  const size_t size = page_size_of(path);
  ASSERT_GT(size, 0u) << path;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>((page - 1) * size));
  const std::string block(size, static_cast<char>(fill));
  f.write(block.data(), static_cast<std::streamsize>(block.size()));
  ASSERT_TRUE(f.good()) << "overwriting page " << page << " of " << path;
}

}  // namespace fw::testing
