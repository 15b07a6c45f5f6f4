#pragma once
// Start-up's road to a usable spool: open agent.db; when it is damaged (and
// this is the primary instance) move it aside with its companion files,
// rebuild it and salvage what can be read, then prune old backups; in every
// other failure run on an in-memory spool until the next start. Storage
// problems never stop the agent: the worst outcome is the in-memory spool
// (and only when not even that can be made does start-up end).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "spool/local_db.hpp"

namespace fw::spool {

/// Name prefix of the damaged files moved aside.
inline constexpr std::string_view kBackupPrefix = "agent.db.corrupt-";
/// Files SQLite keeps beside a database, in the order they are moved.
inline constexpr std::string_view kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};
/// Backups kept after a rebuild.
inline constexpr size_t kBackupsKept = 5;

/// Opens the spool at `db_path` for this run. `secondary` is true when another
/// instance holds the instance lock (it never moves or rebuilds anything);
/// `backup_stamp` is the local time formatted "%Y%m%d-%H%M%S", used to name a
/// backup. Always gives a usable spool (see LocalDb::open_in_memory for the
/// one fatal case).
OpenedLocalDb open_spool(const std::filesystem::path& db_path, bool secondary,
                         const std::string& backup_stamp);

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
