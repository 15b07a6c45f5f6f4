#pragma once
// The fake-service program run as a child process, as a person would start it
// by hand: its printed base URL and connection code are read back, its lines
// after them (one per request) are kept in a file or dropped, so that the
// program never waits for a full pipe, and it is terminated when the guard
// ends.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fw::testing {

class FakeServiceProcess {
 public:
  /// Starts the program (build/<preset>/src/fake-service) with these
  /// arguments and reads its output up to the connection code. ok() tells
  /// whether that worked. Everything it prints goes to `log_file` as well
  /// when one is named.
  FakeServiceProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& log_file = {});
  ~FakeServiceProcess();
  FakeServiceProcess(const FakeServiceProcess&) = delete;
  FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

  bool ok() const { return !connection_code_.empty(); }
  /// What the program printed before the connection code (for failure messages).
  const std::string& output() const { return output_; }
  /// The API base URL it printed ("http://127.0.0.1:PORT/api").
  const std::string& base_url() const { return base_url_; }
  const std::string& connection_code() const { return connection_code_; }
  /// What the fake has taken so far (the answer of its fake_api::RECEIVED_PATH:
  /// "timeEntries", "appUsage", "screenshots"); an empty object when it
  /// cannot be asked.
  nlohmann::json received() const;
  /// Sends SIGTERM and waits; the exit status as waitpid gives it.
  int stop();

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  FILE* log_ = nullptr;
  std::thread drain_;  // copies the lines after the connection code to log_
  std::string output_;
  std::string connection_code_;
  std::string base_url_;
  int status_ = -1;
};

}  // namespace fw::testing
