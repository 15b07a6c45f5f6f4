#pragma once
// The single-instance guard of a web-view application, for any shell: the
// first launch keeps a server that takes later launches' arguments; a later
// launch hands its own over and ends.

#include <functional>
#include <memory>

#include "platform/single_instance.hpp"
#include "shell/app.hpp"

namespace fw::shell {

struct InstanceClaim {
  /// True when a running instance took this launch's arguments: the caller
  /// returns 0 without showing anything.
  bool handed_over = false;
  /// The first launch's server (null when handed over, or when the guard
  /// could not be set up and the application runs without it).
  std::unique_ptr<platform::InstanceServer> server;
};

/// Claims the single instance for this launch (arguments with the program
/// path first, and the working folder) when the hooks ask for the guard.
/// A later launch's message goes to `on_message` on the server's thread.
/// Without the guard the application still runs (logged).
InstanceClaim claim_instance(const AppContext& context, const AppHooks& hooks, int argc,
                             char** argv,
                             std::function<void(platform::InstanceMessage)> on_message);

}  // namespace fw::shell
