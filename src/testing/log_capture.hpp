#pragma once
// Captures the lines logged on every target while it lives, for tests that
// check a log text. Lines read "LEVEL target: message" (LEVEL as spdlog names
// it: trace, debug, info, warning, error).

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fw::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  /// True when some line contains the text.
  bool contains(const std::string& text) const;
  /// Number of lines that contain the text.
  size_t count(const std::string& text) const;
  /// Every captured line joined by new lines (for failure messages).
  std::string dump() const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace fw::testing
