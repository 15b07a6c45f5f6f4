#pragma once
// What the three upload passes share: reading one batch of queued rows into
// memory before the first request, setting aside the rows that cannot be
// read so that they do not hold up the rows behind them, the report of a
// batch with nothing to send, the upload request and the final count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/drain_report.hpp"
#include "server/spool_access.hpp"
#include "server/sync_context.hpp"
#include "spool/column_reader.hpp"
#include "spool/local_db.hpp"
#include "spool/set_aside_rows.hpp"
#include "spool/sqlite.hpp"
#include "util/clock.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace fw::server {

/// A row of a selection that could not be read: where it is and why (the
/// error has the batch's read-failure phrase as its outermost phrase).
struct UnreadableRow {
  int64_t rowid = 0;
  spool::RowReadError why;
};

template <typename Record>
struct Batch {
  std::vector<Record> rows;
  std::vector<UnreadableRow> unreadable;
};

/// Runs a selection whose parameters are the workspace id (?1) and the row
/// limit (?2) and whose last column is the rowid, and turns every row into a
/// record with `read_row(statement, now)`; `now` (the pass's clock) stands in
/// for a stored time that is out of range. A row that cannot be read is given
/// in `unreadable` and the reading goes on, so the batch holds up to `limit`
/// records; `passed_over` more rows are selected to make up for rows that are
/// known to be unreadable and would otherwise take places in the batch. A
/// statement that cannot be prepared or bound fails with the database's
/// error; a row that cannot be stepped to fails with `read_failure` around
/// the cause.
template <typename Record, typename ReadRow>
Result<Batch<Record>> read_batch(sqlite::Connection& conn, const char* sql,
                                 std::string_view workspace_id, int64_t limit, ReadRow read_row,
                                 std::string_view read_failure, WallTime now,
                                 int64_t passed_over = 0) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return stmt.error().to_error();
  // A negative limit is SQLite's "no limit", here as in the selection.
  const bool capped = limit >= 0;
  if (auto bound = stmt->bind_all(workspace_id, capped ? limit + passed_over : limit); !bound.ok())
    return bound.error().to_error();
  Batch<Record> batch;
  while (!capped || static_cast<int64_t>(batch.rows.size()) < limit) {
    auto more = stmt->step();
    if (!more.ok()) return std::move(more.error().to_error()).context("{}", read_failure);
    if (!*more) break;
    auto record = read_row(*stmt, now);
    if (record.ok()) {
      batch.rows.push_back(std::move(record).value());
      continue;
    }
    auto rowid = stmt->int64(stmt->column_count() - 1);
    if (!rowid.ok()) return std::move(rowid.error().to_error()).context("{}", read_failure);
    spool::RowReadError why = std::move(record).error();
    why.error.context(std::string(read_failure));
    batch.unreadable.push_back({*rowid, std::move(why)});
  }
  return batch;
}

/// Takes the unreadable rows of a batch out of the pass. A segment is
/// blocked with a reason that names the column (spool::unreadable_row_reason),
/// so no later pass selects it until the start-up housekeeping releases the
/// blocked rows. The screenshot and app-usage tables have no column to hold a
/// row back, and a damaged row is still the user's data: it is left as it is,
/// noted in the spool's set-aside rows and passed over by this process's
/// passes. Each row is logged once per process, with its read error. A
/// failed block ends the pass with that error.
Status set_aside(spool::LocalDb& spool, spool::SendQueue queue,
                 const std::vector<UnreadableRow>& rows);

/// Reads a batch with `read(spool)` and sets its unreadable rows aside, in one
/// hold of the spool.
template <typename Record, typename Read>
Result<Batch<Record>> take_batch(SpoolAccess& access, spool::SendQueue queue, Read&& read) {
  Batch<Record> batch;
  FW_TRY_STATUS(access.with([&](spool::LocalDb& spool) -> Status {
    FW_TRY(batch, read(spool));
    return set_aside(spool, queue, batch.unreadable);
  }));
  return batch;
}

/// How a queue counts the rows of a workspace that still wait to be sent.
using CountPending = Result<uint32_t> (*)(sqlite::Connection&, std::string_view workspace_id);

/// `count` run in one hold of the spool.
Result<uint32_t> count_pending(SpoolAccess& access, CountPending count,
                               std::string_view workspace_id);

/// The report of a pass whose batch holds no row to send: nothing sent, and
/// nothing pending unless rows were set aside (`rows_set_aside`), which took
/// the batch's places: more may wait behind them, so the queue is counted.
Result<DrainReport> nothing_to_send(SpoolAccess& access, CountPending count,
                                    std::string_view workspace_id, bool rows_set_aside);

/// The upload POST of `body` to the API's `path` for the context's
/// workspace, with the context's time-out; its answer is read up to
/// UPLOAD_ANSWER's bytes (the status settles the rows, the body only explains).
http::Request upload_post(const SyncContext& context, std::string_view path, std::string body);

/// For a success that is not the service's (server/answers): logs the
/// warning "{what}: HTTP {status} is {phrase}; kept for the next pass" under
/// the sync target and gives foreign_answer's phrase ("not an answer of the
/// service (content type text/html)"); nothing for every other answer.
std::optional<std::string> foreign_upload_answer(const http::Response& answer,
                                                 std::string_view what);

}  // namespace fw::server
