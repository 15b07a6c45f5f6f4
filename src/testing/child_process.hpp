#pragma once
// Runs a program as a child process for a test: its standard output and error
// go to a file, it inherits this process's environment (so a ScopedEnv or an
// AgentHome applies to it), and it is killed if the test ends first.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

class ChildProcess {
 public:
  /// Starts `program` with `args` (argv[0] is the program's path); its
  /// output goes to `output_file`; it runs in `working_folder` when one is
  /// given, else in this process's. Aborts the test program when it cannot
  /// start.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               std::filesystem::path output_file,
               const std::optional<std::filesystem::path>& working_folder = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Sends a signal (no-op once the child has been waited for).
  void signal(int sig) const;

  struct Exit {
    bool exited = false;  ///< ended through exit(); otherwise killed by a signal
    int code = 0;         ///< the exit code, or the signal's number
  };
  /// Waits for the child to end, at most `limit`; nothing when it still runs
  /// then (it is left running).
  std::optional<Exit> wait(std::chrono::milliseconds limit);

  /// What the child wrote on standard output and error so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path output_file_;
};

}  // namespace fw::testing
