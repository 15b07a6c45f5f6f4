#pragma once
// The path of the running program.

#include <filesystem>

#include "util/result.hpp"

namespace fw::platform {

/// The absolute path of the running program's file as the system names it
/// (symbolic links resolved). Fails when the system cannot tell.
Result<std::filesystem::path> current_exe_path();

}  // namespace fw::platform
