#pragma once
// What the three upload passes share: taking one batch of queued rows into
// memory before the first request (the spool reads it), setting aside the
// rows that cannot be read so that they do not hold up the rows behind them, the report of a
// batch with nothing to send, the upload request and the final count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/drain_report.hpp"
#include "server/spool_access.hpp"
#include "server/sync_context.hpp"
#include "spool/local_db.hpp"
#include "spool/queue.hpp"
#include "spool/set_aside_rows.hpp"
#include "spool/sqlite.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace fw::server {

/// Takes the unreadable rows of a batch out of the pass. A segment is
/// blocked with a reason that names the column (spool::unreadable_row_reason),
/// so no later pass selects it until the start-up housekeeping releases the
/// blocked rows. The screenshot and app-usage tables have no column to hold a
/// row back, and a damaged row is still the user's data: it is left as it is,
/// noted in the spool's set-aside rows and passed over by this process's
/// passes. Each row is logged once per process, with its read error. A
/// failed block ends the pass with that error.
Status set_aside(spool::LocalDb& spool, spool::SendQueue queue,
                 const std::vector<spool::UnreadableRow>& rows);

/// Reads a batch with `read(spool)` (one of the spool's batch readers,
/// spool/queue.hpp) and sets its unreadable rows aside, in one hold of the
/// spool.
template <typename Record, typename Read>
Result<spool::Batch<Record>> take_batch(SpoolAccess& access, spool::SendQueue queue, Read&& read) {
  spool::Batch<Record> batch;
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
