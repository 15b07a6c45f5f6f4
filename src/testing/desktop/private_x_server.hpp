#pragma once
// A private Xvfb server for one test (or one benchmark): the X tests change
// global state of their display (the active window, the input focus, the
// pointer, fake input, the screen's contents), so each runs on a server of
// its own rather than on one display shared by tests running in parallel.
// The server is ended with the object, and by the kernel if the process dies.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace fw::testing {

class PrivateXServer {
 public:
  /// Starts Xvfb with one screen ("WIDTHxHEIGHTxDEPTH") and waits until it
  /// accepts connections. Fails when Xvfb is missing or does not start.
  /// `extra_args` go to Xvfb as they are (e.g. {"-extension", "X-Resource"}
  /// to run without that extension).
  static Result<std::unique_ptr<PrivateXServer>> start(
      const std::string& screen = "1280x800x24", const std::vector<std::string>& extra_args = {});
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  /// The display name, ":N".
  const std::string& display() const { return display_; }

 private:
  PrivateXServer() = default;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace fw::testing
