#pragma once
// Where a benchmark finds the programs it runs: in the folder of its own
// executable, where the build puts them beside it (bench/CMakeLists.txt).
// Never a path of the build tree compiled in: a bench copied elsewhere, or
// run from another tree, would run another build's program.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "util/result.hpp"

namespace fw::bench {

/// The program `name` beside this executable; fails, saying where it was
/// looked for, when there is none that can be run.
inline Result<std::filesystem::path> program_beside_me(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::fmt("cannot find this program's folder: {}", ec.message());
  const std::filesystem::path path = self.parent_path() / name;
  if (::access(path.c_str(), X_OK) != 0)
    return Error::fmt("no program {} beside this bench", path.string());
  return path;
}

}  // namespace fw::bench
