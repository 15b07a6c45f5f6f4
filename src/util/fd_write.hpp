#pragma once
// Writing a whole buffer to a file descriptor, and appending a record to a
// log file.

#include <filesystem>
#include <string_view>

namespace fw {

/// Writes all of `bytes` to `fd`, continuing after partial writes and
/// interrupted calls. Gives 0, or the errno of the write that failed (EIO for
/// a write that wrote nothing without an error). Calls nothing but write(2),
/// so it is async-signal-safe.
int write_all(int fd, std::string_view bytes) noexcept;

/// Appends `bytes` to `file` (created with mode 0600 when missing: logs are the user's alone)
/// through a descriptor opened for appending, so that records of concurrent writers, each appended
/// by one call, never interleave. Only a regular file is written: a FIFO, a device or a folder at
/// that path is refused at once (ENXIO or EINVAL), never waited on. Gives 0 or the errno that
/// failed.
int append_to_file(const std::filesystem::path& file, std::string_view bytes) noexcept;

}  // namespace fw
