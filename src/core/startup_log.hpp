#pragma once
// startup.log in the logs folder: one line per start-up milestone and per fatal
// error, "{unix seconds} {message}\n". It is only ever appended to, by this
// process, by a second instance and by a crashing one alike, so each line goes
// out in a single write on a descriptor opened for appending: lines of
// concurrent writers never interleave inside a line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

/// "{seconds} {message}\n"; a negative time (a clock before 1970) writes 0.
/// The message is written unchanged (a line feed in it spans two lines).
std::string startup_log_line(int64_t unix_seconds, std::string_view message);

/// Where startup.log is (the logs folder, then "startup.log"), or nothing
/// when the per-user folders cannot be resolved. Creates nothing.
std::optional<std::filesystem::path> startup_log_path();

/// Appends a line with the current time. Resolves the folders afresh, creates
/// the logs folder when missing, and opens and closes the file on every call.
/// Never fails and never throws: any problem makes it a silent no-op.
void append_startup_log(std::string_view message) noexcept;

}  // namespace fw
