#pragma once
// The fake-service program run as a child process, as a person would start it
// by hand: its printed base URL and connection code are read back, and it is
// terminated when the guard ends.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fw::testing {

class FakeServiceProcess {
 public:
  /// Starts the program (build/<preset>/src/fake-service) with these
  /// arguments and reads its output up to the connection code. ok() tells
  /// whether that worked.
  FakeServiceProcess(const std::string& program, const std::vector<std::string>& args);
  ~FakeServiceProcess();
  FakeServiceProcess(const FakeServiceProcess&) = delete;
  FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

  bool ok() const { return !connection_code_.empty(); }
  /// What the program printed before the connection code (for failure messages).
  const std::string& output() const { return output_; }
  const std::string& connection_code() const { return connection_code_; }
  /// Sends SIGTERM and waits; the exit status as waitpid gives it.
  int stop();

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string output_;
  std::string connection_code_;
  int status_ = -1;
};

}  // namespace fw::testing
