#pragma once
// The lock that tells the first agent process of a user from later ones. The
// first process to take the lock on agent.lock keeps it until it exits; a
// process that finds it taken runs as the secondary instance. The lock file's
// contents are never read, written or truncated, and it is never deleted.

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

}  // namespace fw::platform
