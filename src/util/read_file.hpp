#pragma once
// Reading a whole file that must be a regular file. Something else at the path
// (a FIFO, a socket, a device, a folder) would block the reader on open or
// read, or feed it without end, so the file is opened without blocking and
// examined through the open descriptor before anything is read. Checking the
// path first and opening it after would leave time to swap the file.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "util/result.hpp"

namespace fw {

struct ReadFileError {
  /// Nothing at the path (ENOENT), or a path through something that is not a
  /// folder (ENOTDIR); callers that treat an absent file as empty or default
  /// tell this apart from every other failure.
  bool missing = false;
  /// The system's text, "not a regular file" or "larger than N bytes", without
  /// context.
  Error error;
};

/// The whole content of the regular file at `path` (links followed). Fails
/// when it cannot be opened or read, is not a regular file once opened, or
/// holds more than `max_bytes` bytes. Never blocks on what is not a regular
/// file: the open uses O_NONBLOCK, which regular files ignore.
Result<std::string, ReadFileError> read_regular_file(
    const std::filesystem::path& path, size_t max_bytes = std::numeric_limits<size_t>::max());

/// The first `max_bytes` bytes of the regular file at `path` (all of it when
/// it is shorter), on the same terms as read_regular_file: a larger file is
/// no failure here.
Result<std::string, ReadFileError> read_regular_file_head(const std::filesystem::path& path,
                                                          size_t max_bytes);

}  // namespace fw
