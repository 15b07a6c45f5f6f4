#pragma once
// Writing a whole buffer to a file descriptor.

#include <string_view>

namespace fw {

/// Writes all of `bytes` to `fd`, continuing after partial writes and
/// interrupted calls. Gives 0, or the errno of the write that failed (EIO for
/// a write that wrote nothing without an error). Calls nothing but write(2),
/// so it is async-signal-safe.
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace fw
