#pragma once
// What the three upload passes share: reading one batch of queued rows into
// memory before the first request.

#include <cstdint>
#include <string_view>
#include <vector>

#include "spool/sqlite.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace fw::server {

/// Runs a selection whose parameters are the workspace id (?1) and the row
/// limit (?2) and turns every row into a record with `read_row(statement,
/// now)`; `now` (the pass's clock) stands in for a stored time that is out of
/// range. A statement that cannot be prepared or bound fails with the
/// database's error; a row that cannot be stepped to or read fails with
/// `read_failure` around the cause.
template <typename Record, typename ReadRow>
Result<std::vector<Record>> read_batch(sqlite::Connection& conn, const char* sql,
                                       std::string_view workspace_id, int64_t limit,
                                       ReadRow read_row, std::string_view read_failure,
                                       WallTime now) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return stmt.error().to_error();
  if (auto bound = stmt->bind_all(workspace_id, limit); !bound.ok())
    return bound.error().to_error();
  std::vector<Record> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more.ok()) return std::move(more.error().to_error()).context("{}", read_failure);
    if (!*more) break;
    auto record = read_row(*stmt, now);
    if (!record.ok()) return std::move(record).error().context("{}", read_failure);
    rows.push_back(std::move(record).value());
  }
  return rows;
}

}  // namespace fw::server
