#pragma once
// The lock that tells the first agent process of a user from later ones. The
// first process to take the lock on agent.lock keeps it until it exits; a
// process that finds it taken runs as the secondary instance. The lock file's
// contents are never read, written or truncated, and the agent never deletes
// it.
//
// A lock on a file is a lock on what the path named when it was taken: once
// the file is deleted (a clean-up of the data folder) or another one renamed
// over it, a later launch would take a lock of its own on a new file and run
// as a second primary. The holder therefore keeps watching the path
// (keep_instance_lock) and takes the lock again on whatever file is there the
// moment the path stops naming its own.

#include <filesystem>

namespace fw::platform {

enum class InstanceLock {
  Acquired,       ///< this process holds the lock: the primary instance
  HeldElsewhere,  ///< another process holds it: a secondary instance
  Failed,         ///< the file could not be opened or locked for another reason
};

/// Opens (creating if absent, never truncating) and locks `lock_file` without
/// waiting. On success the open descriptor stays open, and the lock held, for
/// the rest of the process; it is not inherited by child processes. A second
/// call in the same process locks through a new descriptor and so reports
/// HeldElsewhere for the same file.
InstanceLock acquire_instance_lock(const std::filesystem::path& lock_file);

/// Keeps the lock that the first successful acquire_instance_lock of this
/// process took, for the rest of the process: a thread of its own ("fw-lock")
/// watches the lock file, and when the path no longer names the locked file
/// (deleted, renamed away, another renamed over it) it takes the lock again
/// there at once, making the file (and its folder, if that has gone too)
/// again. A new file that another process locked first is logged as an
/// error: two agents may run then. Does nothing when no lock was taken, or
/// when it is kept already.
void keep_instance_lock();

}  // namespace fw::platform
