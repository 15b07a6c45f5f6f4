#include "spool/salvage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "spool/capture_files.hpp"
#include "spool/checked_time.hpp"
#include "spool/column_reader.hpp"
#include "util/overflow.hpp"
#include "util/text.hpp"

namespace fw::spool {

namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::Statement;

namespace {

constexpr int OLD_FILE_FLAGS = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
constexpr int64_t EARLIEST_TIME = 1577836800;  // 2020-01-01T00:00:00Z
constexpr int64_t FUTURE_TOLERANCE = 3600;
constexpr int64_t LONGEST_APP_USAGE = 86400;
constexpr int64_t DURATION_TOLERANCE = 1;
constexpr uint64_t ROWS_PER_PASS = 200000;
// The most rows read from one table, however many passes and restarts it
// takes: the two passes' bound, so damage never makes a salvage read more.
constexpr uint64_t ROWS_PER_TABLE = 2 * ROWS_PER_PASS;

struct Context {
  int64_t latest = 0;                   // now + tolerance: the latest end or capture time
  std::optional<fs::path> capture_dir;  // canonical screenshots folder of the fresh spool
};

bool within_window(int64_t started, int64_t ended, const Context& ctx) {
  return started >= EARLIEST_TIME && ended >= started && ended <= ctx.latest;
}

// The capture file of a screenshot row must be the fresh spool's own: in its
// folder, named exactly "{id}.jpg", a regular file (not a link) of the size
// the row states.
bool capture_file_matches(const std::string& stored, const std::string& id, int64_t size,
                          const Context& ctx) {
  if (!ctx.capture_dir) return false;
  const auto file = capture_file_in(*ctx.capture_dir, stored);
  if (!file) return false;
  if (file->path.filename().native() != id + ".jpg") return false;
  return size >= 0 && file->size == static_cast<uint64_t>(size);
}

// Each binder reads one row of the old file, checks its table's rule and binds
// the insert's parameters; false skips the row.

bool bind_segment(const Statement& row, Statement& insert, const Context& ctx) {
  ColumnReader r(row);
  const std::string id = r.text(0);
  const std::string workspace = r.text(7);
  const int64_t started = r.int64(1);
  const int64_t ended = r.int64(2);
  const int64_t duration = r.int64(5);
  if (!r.ok() || text::is_blank(id) || text::is_blank(workspace)) return false;
  if (!within_window(started, ended, ctx) || duration < 0 ||
      !ends_as_stated(started, duration, ended, DURATION_TOLERANCE))
    return false;
  const auto app = r.opt_text(3), title = r.opt_text(4), project = r.opt_text(6);
  const auto created = r.opt_int64(8), last_attempt = r.opt_int64(9), attempts = r.opt_int64(10);
  const auto last_error = r.opt_text(11), blocked = r.opt_text(12), task = r.opt_text(13),
             description = r.opt_text(14);
  const auto billable = r.opt_int64(15);
  if (!r.ok()) return false;
  return insert
      .bind_all(id, started, ended, app, title, duration, project, workspace, created, last_attempt,
                attempts, last_error, blocked, task, description, billable)
      .ok();
}

bool bind_app_usage(const Statement& row, Statement& insert, const Context& ctx) {
  ColumnReader r(row);
  const std::string id = r.text(0), workspace = r.text(1), key = r.text(2), app = r.text(5);
  const int64_t started = r.int64(3);
  const int64_t ended = r.int64(4);
  const int64_t keystrokes = r.opt_int64(12).value_or(0);
  const int64_t mouse_events = r.opt_int64(13).value_or(0);
  if (!r.ok() || text::is_blank(id) || text::is_blank(workspace) || text::is_blank(key) ||
      text::is_blank(app))
    return false;
  const auto span = checked_sub(ended, started);
  if (!within_window(started, ended, ctx) || !span || *span > LONGEST_APP_USAGE || keystrokes < 0 ||
      mouse_events < 0)
    return false;
  const auto title = r.opt_text(6), domain = r.opt_text(7), project = r.opt_text(8),
             task = r.opt_text(9), entry = r.opt_text(10);
  const auto billable = r.opt_int64(11), activity = r.opt_int64(14), created = r.opt_int64(15),
             last_attempt = r.opt_int64(16), attempts = r.opt_int64(17);
  const auto last_error = r.opt_text(18);
  if (!r.ok()) return false;
  return insert
      .bind_all(id, workspace, key, started, ended, app, title, domain, project, task, entry,
                billable, keystrokes, mouse_events, activity, created, last_attempt, attempts,
                last_error)
      .ok();
}

bool bind_screenshot(const Statement& row, Statement& insert, const Context& ctx) {
  ColumnReader r(row);
  const std::string id = r.text(0), workspace = r.text(1), file_path = r.text(9);
  const int64_t captured = r.int64(2);
  const int64_t size = r.int64(10);
  if (!r.ok() || text::is_blank(id) || text::is_blank(workspace)) return false;
  if (captured < EARLIEST_TIME || captured > ctx.latest) return false;
  if (!capture_file_matches(file_path, id, size, ctx)) return false;
  const auto timezone = r.opt_text(3), monitor_name = r.opt_text(5), format = r.opt_text(8),
             entry = r.opt_text(11), last_error = r.opt_text(15);
  const auto monitor = r.opt_int64(4), width = r.opt_int64(6), height = r.opt_int64(7),
             created = r.opt_int64(12), last_attempt = r.opt_int64(13), attempts = r.opt_int64(14),
             blurred = r.opt_int64(16);
  if (!r.ok()) return false;
  return insert
      .bind_all(id, workspace, captured, timezone, monitor, monitor_name, width, height, format,
                file_path, size, entry, created, last_attempt, attempts, last_error, blurred)
      .ok();
}

// The checkpoint is copied without judgement: start-up's recovery decides
// whether it is kept.
bool bind_checkpoint(const Statement& row, Statement& insert, const Context&) {
  ColumnReader r(row);
  const std::string id = r.text(1), workspace = r.text(2);
  const auto project = r.opt_text(3), task = r.opt_text(4), description = r.opt_text(5);
  const auto billable = r.opt_int64(6);
  const int64_t started = r.int64(7), ended = r.int64(8);
  const auto app = r.opt_text(9), title = r.opt_text(10);
  const int64_t duration = r.int64(11);
  const auto updated = r.opt_int64(12);
  if (!r.ok()) return false;
  return insert
      .bind_all(id, workspace, project, task, description, billable, started, ended, app, title,
                duration, updated)
      .ok();
}

using Binder = bool (*)(const Statement&, Statement&, const Context&);

struct TableSalvage {
  Binder bind;
  const char* insert;
};

// In the order of SPOOL_TABLES.
constexpr TableSalvage TABLE_SALVAGE[] = {
    {bind_segment,
     "INSERT OR IGNORE INTO pending_segments (id, started_at, ended_at, app_name, window_title, "
     "duration_seconds, project_id, workspace_id, created_at, last_attempt_at, attempt_count, "
     "last_error, blocked_reason, task_id, description, billable) VALUES (?1, ?2, ?3, ?4, ?5, "
     "?6, ?7, ?8, COALESCE(?9, strftime('%s','now')), ?10, COALESCE(?11, 0), ?12, ?13, ?14, "
     "?15, COALESCE(?16, 0))"},
    {bind_app_usage,
     "INSERT OR IGNORE INTO pending_app_usage (id, workspace_id, idempotency_key, started_at, "
     "ended_at, app_name, window_title, domain, project_id, task_id, time_entry_id, billable, "
     "keystroke_count, mouse_event_count, activity_level, created_at, last_attempt_at, "
     "attempt_count, last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
     "COALESCE(?12, 0), ?13, ?14, ?15, COALESCE(?16, strftime('%s','now')), ?17, "
     "COALESCE(?18, 0), ?19)"},
    {bind_screenshot,
     "INSERT OR IGNORE INTO pending_screenshots (id, workspace_id, captured_at, "
     "captured_timezone, monitor_index, monitor_name, width_px, height_px, file_format, "
     "file_path, file_size_bytes, time_entry_id, created_at, last_attempt_at, attempt_count, "
     "last_error, blurred) VALUES (?1, ?2, ?3, ?4, COALESCE(?5, 0), ?6, COALESCE(?7, 0), "
     "COALESCE(?8, 0), COALESCE(?9, 'jpeg'), ?10, ?11, ?12, COALESCE(?13, strftime('%s','now')), "
     "?14, COALESCE(?15, 0), ?16, COALESCE(?17, 0))"},
    {bind_checkpoint,
     "INSERT OR IGNORE INTO open_segment_checkpoint (slot, id, workspace_id, project_id, task_id, "
     "description, billable, started_at, ended_at, app_name, window_title, duration_seconds, "
     "updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, COALESCE(?6, 0), ?7, ?8, ?9, ?10, ?11, "
     "COALESCE(?12, strftime('%s','now')))"},
};

// The number of columns in a comma-separated column list.
int column_count(std::string_view columns) {
  return 1 + static_cast<int>(std::count(columns.begin(), columns.end(), ','));
}

// Reads one table of the old file into the fresh spool. Every select names
// the table's columns followed by its rowid, so that each reader knows where
// it stopped.
class TableReader {
 public:
  TableReader(Connection& old, LocalDb& fresh, const SpoolTable& table, const TableSalvage& how,
              const Context& ctx, uint32_t& inserted, uint64_t& read)
      : old_(old),
        fresh_(fresh),
        table_(table),
        how_(how),
        ctx_(ctx),
        rowid_column_(column_count(table.columns)),
        inserted_(inserted),
        read_(read) {}

  // The forward pass, the backward pass, then the rows between where the two
  // stopped. A pass ends at the first error, so the passes alone lose every
  // row between a table's first and last damaged page: with two damaged
  // pages, most of the table.
  void run() {
    auto insert = fresh_.conn().prepare(how_.insert);
    if (!insert.ok()) return;
    insert_ = &*insert;
    const Pass forward = read_pass("ASC");
    if (!forward.prepared) return;  // a missing table or column: nothing more to read here
    const Pass backward = read_pass("DESC");
    if (!backward.prepared || forward.reached_end) return;
    // [from, to]: the rowids that neither pass reached.
    int64_t from = std::numeric_limits<int64_t>::min();
    if (forward.last) {
      if (*forward.last == std::numeric_limits<int64_t>::max()) return;
      from = *forward.last + 1;
    }
    int64_t to = std::numeric_limits<int64_t>::max();
    if (backward.last) {
      if (*backward.last == std::numeric_limits<int64_t>::min()) return;
      to = *backward.last - 1;
    }
    if (from <= to) read_between(from, to);
  }

 private:
  struct Pass {
    bool prepared = false;
    bool reached_end = false;     // stepped past the last row, without an error
    std::optional<int64_t> last;  // the rowid of the last row read
  };

  // One row from `select`: judged and, if it passes, inserted. Gives its
  // rowid, or none when that cannot be read.
  std::optional<int64_t> take_row(Statement& select) {
    ++read_;
    insert_->reset();
    if (how_.bind(select, *insert_, ctx_) && insert_->run().ok() && fresh_.conn().changes() > 0)
      ++inserted_;
    auto rowid = select.int64(rowid_column_);
    if (!rowid.ok()) return std::nullopt;
    return *rowid;
  }

  // A pass ends at the first error, at the last row, or after ROWS_PER_PASS rows.
  Pass read_pass(const char* direction) {
    Pass pass;
    auto select = old_.prepare(fmt::format("SELECT {}, rowid FROM {} ORDER BY rowid {}",
                                           table_.columns, table_.name, direction));
    if (!select.ok()) return pass;
    pass.prepared = true;
    for (uint64_t n = 0; n < ROWS_PER_PASS; ++n) {
      auto row = select->step();
      if (!row.ok()) break;
      if (!*row) {
        pass.reached_end = true;
        break;
      }
      if (auto rowid = take_row(*select)) pass.last = rowid;
    }
    return pass;
  }

  // What a restart at `at` found: a row (current in the statement), the end
  // of the range, or an error.
  enum class Restart { Row, End, Error };
  Restart restart(Statement& select, int64_t at, int64_t to) {
    ++restarts_;
    select.reset();
    if (!select.bind_all(at, to).ok()) return Restart::Error;
    auto row = select.step();
    if (!row.ok()) return Restart::Error;
    return *row ? Restart::Row : Restart::End;
  }

  // Reads the rows with rowid in [from, to] in rowid order. Where reading
  // fails (a damaged page), it restarts at the first rowid not yet read, and
  // where that fails too, finds the rows behind the damage with
  // skip_damage. Every row and every restart counts against the table's
  // bound, so damage anywhere, also on the b-tree's inner pages, ends in
  // bounded time.
  //
  // A restart says "rowid >= first rowid not yet read" rather than
  // "rowid > last rowid read": SQLite seeks "> x" by landing on x and
  // stepping on, and when x is the last row of a damaged page the landing
  // fails, which would lose the first row of the sound page behind it.
  void read_between(int64_t from, int64_t to) {
    auto select = old_.prepare(
        fmt::format("SELECT {}, rowid FROM {} WHERE rowid >= ?1 AND rowid <= ?2 ORDER BY rowid",
                    table_.columns, table_.name));
    if (!select.ok()) return;
    int64_t next = from;  // every rowid below it has been read or given up
    while (within_bound()) {
      const Restart found = restart(*select, next, to);
      if (found == Restart::End) return;
      if (found == Restart::Error) {
        // SQLite's own rowids begin at 1; below it there are only rows given
        // a rowid explicitly. A search begun at the lowest 64-bit value would
        // step so far by the time it reached 1 that it could pass every row.
        if (next < 1 && to >= 1) {
          next = 1;
          if (restart(*select, next, to) != Restart::Error) continue;
        }
        const auto after = skip_damage(*select, next, to);
        if (!after) return;
        next = *after;
        continue;
      }
      for (;;) {
        const auto rowid = take_row(*select);
        if (!rowid || *rowid >= to) return;  // without a rowid there is no place to go on from
        // A damaged page may hold rows out of order; reading never goes back.
        next = std::max(next, *rowid + 1);
        if (!within_bound()) return;
        auto row = select->step();
        if (!row.ok()) break;
        if (!*row) return;
      }
    }
  }

  // Reading fails at `failed`: the lowest rowid in (failed, to] at which a
  // restart reads a row or finds the end, or none. The steps grow (1, 2, 4,
  // ...) until a restart reads, so that a large damaged range costs few
  // restarts; then they halve, back to single rows, between the last restart
  // that failed and the first that read. A sound stretch shorter than the
  // step between two damaged ones can still be passed over.
  std::optional<int64_t> skip_damage(Statement& select, int64_t failed, int64_t to) {
    const auto ahead = [](int64_t from, uint64_t by) {
      return static_cast<int64_t>(static_cast<uint64_t>(from) + by);
    };
    const auto distance = [](int64_t lo, int64_t hi) {
      return static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    };
    int64_t lo = failed;  // a restart here fails
    int64_t hi = lo;      // a restart here reads
    for (uint64_t step = 1;; step = std::min(step * 2, uint64_t{1} << 62)) {
      if (lo >= to || !within_bound()) return std::nullopt;
      const int64_t at = ahead(lo, std::min(step, distance(lo, to)));
      if (restart(select, at, to) != Restart::Error) {
        hi = at;
        break;
      }
      lo = at;
    }
    while (distance(lo, hi) > 1) {
      if (!within_bound()) return std::nullopt;
      const int64_t mid = ahead(lo, distance(lo, hi) / 2);
      if (restart(select, mid, to) != Restart::Error) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    return hi;
  }

  bool within_bound() const { return read_ + restarts_ < ROWS_PER_TABLE; }

  Connection& old_;
  LocalDb& fresh_;
  const SpoolTable& table_;
  const TableSalvage& how_;
  const Context& ctx_;
  const int rowid_column_;
  uint32_t& inserted_;
  uint64_t& read_;
  Statement* insert_ = nullptr;
  uint64_t restarts_ = 0;
};

SalvageReport salvage_rows(Connection& old, LocalDb& fresh, int64_t now,
                           const std::function<void()>& before_commit) {
  SalvageReport report;
  Context ctx;
  ctx.latest = saturating_add(now, FUTURE_TOLERANCE);
  ctx.capture_dir = resolve_capture_dir(fresh.screenshots_dir());

  if (!fresh.conn().exec("BEGIN IMMEDIATE").ok()) return report;
  for (size_t t = 0; t < SPOOL_TABLES.size(); ++t) {
    TableReader(old, fresh, SPOOL_TABLES[t], TABLE_SALVAGE[t], ctx, report.inserted[t],
                report.rows_read[t])
        .run();
  }
  if (before_commit) before_commit();
  report.committed = fresh.conn().exec("COMMIT").ok();
  if (!report.committed) {
    (void)fresh.conn().exec("ROLLBACK");
    report.inserted = {};
  }
  return report;
}

}  // namespace

SalvageReport salvage_with_report(const fs::path& old_path, LocalDb& fresh, int64_t now,
                                  const std::function<void()>& before_commit) {
  auto old = Connection::open(old_path.string(), OLD_FILE_FLAGS);
  if (!old.ok()) {
    SalvageReport report;
    report.committed = true;  // nothing to copy, nothing lost
    return report;
  }
  return salvage_rows(*old, fresh, now, before_commit);
}

SalvageReport salvage_connection(Connection& old, LocalDb& fresh, int64_t now) {
  // One read transaction over the whole copy, its lock taken before the
  // fresh spool writes anything. A connection takes a journal it finds at
  // its file's path for one of its own, left by a crash, whenever it begins
  // to read; once its file is no longer at that path, the journal there is
  // the fresh spool's, which it must never play back.
  SalvageReport report;
  if (!old.exec("BEGIN").ok()) return report;
  bool reading = false;
  {
    auto first = old.prepare("SELECT COUNT(*) FROM sqlite_master");
    reading = first.ok() && first->step().ok();
  }
  if (reading) report = salvage_rows(old, fresh, now, {});
  (void)old.exec("COMMIT");
  return report;
}

SalvageCounts TEST_salvage_from(const fs::path& old_path, LocalDb& fresh) {
  return salvage_with_report(old_path, fresh, static_cast<int64_t>(std::time(nullptr))).inserted;
}

}  // namespace fw::spool
