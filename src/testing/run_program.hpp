#pragma once
// Runs a program to its end for a test: arguments, bytes on its standard
// input, environment changes, and what it wrote and how it exited.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

struct ProgramRun {
  /// The exit code, or -1 when the program did not exit normally (a signal,
  /// or it could not be started).
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs `program` with `args` (argv[0] is the program), feeding `input` on its
/// standard input. Each entry of `env` sets a variable (nullopt removes it) on
/// top of this process's environment.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = "",
                       const std::map<std::string, std::optional<std::string>>& env = {});

}  // namespace fw::testing
