#pragma once
// Start-up's road to a usable spool: open agent.db; when it is damaged (and
// this is the primary instance) salvage what can be read into a fresh spool
// beside it, then move the damaged file aside with its companion files, put
// the fresh spool in its place and prune old backups; in every other failure
// run on an in-memory spool until the next start. Storage problems never stop
// the agent: the worst outcome is the in-memory spool (and only when not even
// that can be made does start-up end).
//
// A rebuild may be cut short at any moment (a kill, a power cut). Until the
// fresh spool is complete and on the disk, the damaged file stays where it
// was, and the next start throws the unfinished fresh spool away and
// salvages again. From then on the record "agent.db.salvage-done" (the
// backup's name, the problem and the counts) says that only the moves are
// left, and the next start finishes them instead of salvaging anything.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "spool/local_db.hpp"

namespace fw::spool {

/// Name prefix of the damaged files moved aside.
inline constexpr std::string_view BACKUP_PREFIX = "agent.db.corrupt-";
/// Files SQLite keeps beside a database, in the order they are moved.
inline constexpr std::string_view COMPANION_SUFFIXES[] = {"-journal", "-wal", "-shm"};
/// Backups kept after a rebuild.
inline constexpr size_t BACKUPS_KEPT = 5;

/// The fresh spool a rebuild fills, beside agent.db, until it takes its place.
inline constexpr std::string_view SALVAGE_NAME = "agent.db.salvage";
/// Written (durably) once the fresh spool is complete: from then on the
/// rebuild is finished, never redone.
inline constexpr std::string_view SALVAGE_DONE_NAME = "agent.db.salvage-done";

/// The points of a rebuild after which a kill leaves something for the next
/// start to clean up or finish, in the order they are passed.
enum class RebuildStep {
  RowsCopied,       ///< every row inserted into the fresh spool, not committed
  FreshSynced,      ///< the fresh spool committed, closed and on the disk
  DoneRecorded,     ///< "agent.db.salvage-done" written
  DamagedMoved,     ///< the damaged file renamed to its backup name
  CompanionsMoved,  ///< its companion files renamed after it
  FreshInPlace,     ///< the fresh spool renamed to agent.db
  Finished,         ///< "agent.db.salvage-done" removed
};

/// Called at each step of a rebuild; tests use it to stop the process there.
using RebuildHook = std::function<void(RebuildStep)>;

/// Opens the spool at `spool_path` for this run. `secondary` is true when another
/// instance holds the instance lock: it opens only a file that exists, and
/// never moves, rebuilds or cleans anything. `backup_stamp` is the local time
/// formatted "%Y%m%d-%H%M%S", used to name a backup. Always gives a usable
/// spool (see LocalDb::open_in_memory for the one fatal case).
OpenedLocalDb open_spool(const std::filesystem::path& spool_path, bool secondary,
                         const std::string& backup_stamp, const RebuildHook& hook = {});

/// A spool opened again because its file had gone from under it.
struct ReopenedSpool {
  /// The spool now at the path, as open_spool opened it.
  OpenedLocalDb opened;
  /// Rows of the file that had gone copied into it, per table in the order
  /// segments, app usage, screenshots, checkpoint.
  std::array<uint32_t, 4> carried{};
};

/// When the file `spool` has open is no longer the one at its path (see
/// LocalDb::file_replaced), opens the spool at that path again by the rules
/// of start-up (open_spool with the role and stamp given: the file there, a
/// damaged one rebuilt, a fresh one with the schema, or the in-memory spool
/// when none can be used), its folder made again first if it has gone; then
/// copies into it the rows that the old file, still open, holds, as a salvage
/// does (a row whose id is there already stays as it is). None when the file
/// is still in place or the spool is not a file. The old connection is left
/// to the caller, who replaces it.
std::optional<ReopenedSpool> reopen_if_replaced(LocalDb& spool, bool secondary,
                                                const std::string& backup_stamp, int64_t now);

/// The first free backup path in `folder` for the stamp: "agent.db.corrupt-"
/// + stamp, then the same + "-2", "-3", ...; a candidate is free when neither
/// it nor any of its three companions exists.
std::filesystem::path choose_backup_path(const std::filesystem::path& folder,
                                         const std::string& backup_stamp);

/// Deletes old backups (each with its companions) in `folder` so that the
/// newest ones remain: the names that sort last in byte order, five in all.
/// `keep` (the backup just made) is never deleted, wherever it sorts.
/// Errors are ignored.
void prune_backups(const std::filesystem::path& folder, const std::string& keep);

}  // namespace fw::spool
