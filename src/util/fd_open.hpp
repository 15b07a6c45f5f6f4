#pragma once
// Opening a file descriptor as every file access of the agent does: a signal
// that interrupts the call (EINTR) is no failure, the open is made again.

#include <sys/types.h>

#include <filesystem>

namespace fw {

/// open(2) of `path` with `flags` (and `mode` for a file it creates), called
/// again while a signal interrupts it. Gives the descriptor, or -1 with errno
/// set by the open that failed. Calls nothing but open(2), so it is
/// async-signal-safe.
int open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0) noexcept;

}  // namespace fw
