#include "testing/spool_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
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

TempSpool::TempSpool() : spool_(open_test_spool(dir / "agent.db")) {}

void TempSpool::exec(const std::string& sql) {
  auto done = conn().exec(sql.c_str());
  if (!done.ok()) ADD_FAILURE() << sql << ": " << done.error().message();
}

std::string query_text(sqlite::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return "<" + stmt.error().message() + ">";
  auto row = stmt->step();
  if (!row.ok()) return "<" + row.error().message() + ">";
  if (!*row) return "<no row>";
  return stmt->text(0).value_or("<not text>");
}

std::string segment_titles(sqlite::Connection& conn) {
  return query_text(conn,
                    "SELECT group_concat(window_title, ',') FROM "
                    "(SELECT window_title FROM pending_segments ORDER BY started_at)");
}

std::string TempSpool::text(const std::string& sql) { return query_text(conn(), sql); }

void make_spool(const std::filesystem::path& spool_path, int count, size_t title_chars) {
  auto made = spool::LocalDb::open(spool_path);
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

namespace {

bool reported(const sqlite::SqlStatus& s, const char* what) {
  if (!s.ok()) std::fprintf(stderr, "%s: %s\n", what, s.error().message().c_str());
  return s.ok();
}

}  // namespace

bool make_full_spool(const std::filesystem::path& spool_path, const SpoolShape& shape,
                     const std::filesystem::path& capture_dir) {
  auto opened =
      sqlite::Connection::open(spool_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened.ok()) {
    std::fprintf(stderr, "opening %s: %s\n", spool_path.c_str(), opened.error().message().c_str());
    return false;
  }
  auto& conn = *opened;
  if (shape.page_size != 0 &&
      !reported(conn.exec(fmt::format("PRAGMA page_size = {}", shape.page_size).c_str()),
                "page size"))
    return false;
  if (!reported(spool::apply_schema(conn), "schema") || !reported(conn.exec("BEGIN"), "begin"))
    return false;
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
  for (const auto* stmt : {&seg, &app, &shot}) {
    if (!stmt->ok()) {
      std::fprintf(stderr, "preparing an insert: %s\n", stmt->error().message().c_str());
      return false;
    }
  }
  constexpr int64_t BASE = 1700000000;
  const std::string text(shape.text_chars, 't');
  for (int i = 0; i < shape.segments; ++i) {
    seg->reset();
    const int64_t start = BASE + int64_t{i} * 100;
    if (!reported(seg->bind_all(fmt::format("seg-{:06}", i), start, start + 60, text), "bind") ||
        !reported(seg->run(), "segment"))
      return false;
  }
  for (int i = 0; i < shape.app_usage; ++i) {
    app->reset();
    const int64_t start = BASE + int64_t{i} * 100;
    if (!reported(app->bind_all(fmt::format("app-{:06}", i), fmt::format("key-{:06}", i), start,
                                start + 90, text),
                  "bind") ||
        !reported(app->run(), "app usage"))
      return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(capture_dir, ec);
  const std::string jpeg(64, 'j');
  for (int i = 0; i < shape.screenshots; ++i) {
    shot->reset();
    const std::string id = fmt::format("shot-{:06}", i);
    const std::filesystem::path file = capture_dir / (id + ".jpg");
    write_file(file, jpeg);
    if (!reported(shot->bind_all(id, BASE + int64_t{i} * 100, file.string()), "bind") ||
        !reported(shot->run(), "screenshot"))
      return false;
  }
  if (shape.checkpoint &&
      !reported(conn.exec("INSERT INTO open_segment_checkpoint (slot, id, workspace_id, "
                          "started_at, ended_at, duration_seconds) "
                          "VALUES (1, 'open', 'workspace', 1700000000, 1700000300, 300)"),
                "checkpoint"))
    return false;
  return reported(conn.exec("COMMIT"), "commit");
}

const char* const UNTYPED_SPOOL_SCHEMA = R"sql(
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

namespace {

// The pages whose b-tree page type byte is `type`.
std::vector<size_t> pages_of_type(const std::filesystem::path& path, unsigned char type) {
  const std::string bytes = read_file(path);
  const size_t size = page_size_of(path);
  std::vector<size_t> pages;
  if (size == 0) return pages;
  for (size_t page = 1; page * size <= bytes.size(); ++page) {
    const size_t header = (page - 1) * size + (page == 1 ? 100 : 0);
    if (static_cast<unsigned char>(bytes[header]) == type) pages.push_back(page);
  }
  return pages;
}

}  // namespace

std::vector<size_t> table_leaf_pages(const std::filesystem::path& path) {
  return pages_of_type(path, 0x0D);
}

std::vector<size_t> index_leaf_pages(const std::filesystem::path& path) {
  return pages_of_type(path, 0x0A);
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

namespace {

uint64_t read_be(const std::string& bytes, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

// Walks the b-tree below `page`, appending inner pages and leaves in key order.
void walk_table(const std::string& bytes, size_t page_size, size_t page, bool is_root,
                TablePages& out, int depth) {
  ASSERT_LT(depth, 20) << "b-tree too deep: a cycle?";
  const size_t base = (page - 1) * page_size;
  const size_t header = base + (page == 1 ? 100 : 0);
  const auto type = static_cast<unsigned char>(bytes.at(header));
  if (type == 0x0D) {
    out.leaves.push_back(page);
    return;
  }
  ASSERT_EQ(type, 0x05) << "page " << page << " is no table b-tree page";
  if (!is_root) out.inner.push_back(page);
  const size_t cells = read_be(bytes, header + 3, 2);
  for (size_t i = 0; i < cells; ++i) {
    const size_t cell = base + read_be(bytes, header + 12 + 2 * i, 2);
    walk_table(bytes, page_size, read_be(bytes, cell, 4), false, out, depth + 1);
  }
  walk_table(bytes, page_size, read_be(bytes, header + 8, 4), false, out, depth + 1);
}

}  // namespace

TablePages table_pages(const std::filesystem::path& path, std::string_view table) {
  TablePages pages;
  {
    auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READONLY);
    if (!conn.ok()) {
      ADD_FAILURE() << "opening " << path << ": " << conn.error().message();
      return pages;
    }
    auto root =
        conn->prepare("SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    if (!root.ok() || !root->bind(1, table).ok() || !root->step().value_or(false)) {
      ADD_FAILURE() << "no table " << table << " in " << path;
      return pages;
    }
    pages.root = static_cast<size_t>(root->int64(0).value_or(0));
  }
  const std::string bytes = read_file(path);
  walk_table(bytes, page_size_of(path), pages.root, true, pages, 0);
  return pages;
}

std::vector<int64_t> rowids_readable_one_by_one(const std::filesystem::path& path,
                                                std::string_view table, std::string_view columns,
                                                int64_t last_rowid) {
  std::vector<int64_t> readable;
  auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!conn.ok()) return readable;
  auto probe = conn->prepare(fmt::format("SELECT {} FROM {} WHERE rowid = ?1", columns, table));
  if (!probe.ok()) return readable;
  for (int64_t rowid = 1; rowid <= last_rowid; ++rowid) {
    probe->reset();
    if (!probe->bind(1, rowid).ok()) continue;
    if (probe->step().value_or(false)) readable.push_back(rowid);
  }
  return readable;
}

}  // namespace fw::testing
