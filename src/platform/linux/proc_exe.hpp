#pragma once
// The program a process runs, as the kernel names it in /proc/PID/exe.

#include <string>

#include "util/result.hpp"

namespace fw::platform {

/// The target of a /proc/.../exe link (`link`, e.g. "/proc/self/exe"), of any
/// length, without the " (deleted)" mark of a program replaced while it runs.
/// Fails with "reading {link}" around the system's text.
Result<std::string> read_exe_link(const std::string& link);

}  // namespace fw::platform
