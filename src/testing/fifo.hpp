#pragma once
// FIFOs for the tests of readers that must refuse what is not a regular file
// without blocking on it. Opening a FIFO to read waits for a writer, and
// reading it waits for data, so a reader that gets this wrong hangs; these
// helpers turn that into a failed test instead of a ctest time-out.

#include <chrono>
#include <filesystem>
#include <functional>

namespace fw::testing {

/// Makes a FIFO at `path` (mode 0600); aborts the test program on failure.
void make_fifo(const std::filesystem::path& path);

/// Runs `work` on a thread of its own and tells whether it returned within
/// `bound`. When it has not, the FIFO at `fifo` is opened for writing and
/// closed again until `work` returns: a reader blocked opening or reading it
/// then meets the end of the file, so the thread can be joined and the test
/// fail on the answer rather than hang.
bool returns_within(const std::function<void()>& work, const std::filesystem::path& fifo,
                    std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace fw::testing
