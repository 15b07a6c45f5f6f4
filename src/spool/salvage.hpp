#pragma once
// Salvage: copies every row that can still be read, and makes sense, from a
// damaged spool file (already moved aside) into a fresh spool. Whatever cannot
// be read stays behind in the old file, which is only ever read here.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "spool/local_db.hpp"

namespace fw::spool {

/// Rows copied per table, in the order segments, app usage, screenshots,
/// checkpoint (the last one 0 or 1).
using SalvageCounts = std::array<uint32_t, 4>;

/// What one salvage did: the rows inserted into the fresh spool and the rows
/// read from the old file (both passes together), per table, and whether they
/// were committed.
struct SalvageReport {
  SalvageCounts inserted{};
  std::array<uint64_t, 4> rows_read{};
  /// False when the fresh spool's transaction could not be begun or
  /// committed: then none of the inserted rows remain in it.
  bool committed = false;
};

/// For tests: copies the readable, sensible rows of the spool file at
/// `old_path` into `fresh`, judging times against the current Unix second.
/// Never fails: an old file that cannot be opened gives four zeros.
SalvageCounts TEST_salvage_from(const std::filesystem::path& old_path, LocalDb& fresh);

/// Copies the rows as TEST_salvage_from does, judged against `now` (Unix
/// seconds), and reports the rows read too. Every insert goes into one
/// transaction on `fresh` (a commit per row cost a disk flush per row);
/// `before_commit`, when given, runs with all rows inserted and none
/// committed yet.
SalvageReport salvage_with_report(const std::filesystem::path& old_path, LocalDb& fresh,
                                  int64_t now, const std::function<void()>& before_commit = {});

/// salvage_with_report from a connection that is open already (the spool's
/// own, on a file that is no longer at its path): the same rows, rules and
/// one transaction on `fresh`; `old` is only read.
SalvageReport salvage_connection(sqlite::Connection& old, LocalDb& fresh, int64_t now);

}  // namespace fw::spool
