#pragma once
// The state the web-view application keeps for the agent's whole run, found
// by its type in the application's managed state: the one tracker, shared by
// the commands, the tray and the setup callback, and the update offer last
// shown in the update window, with the installers this run has verified.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server/update_check.hpp"
#include "shell/app.hpp"
#include "tracking/tracker.hpp"
#include "util/thread_annotations.hpp"

namespace fw {

struct AppState {
  explicit AppState(std::shared_ptr<tracking::Tracker> t) : tracker(std::move(t)) {}

  const std::shared_ptr<tracking::Tracker> tracker;

  /// Held only to copy or replace the offer, never across other work.
  Mutex pending_update_mutex;
  std::optional<server::UpdateCheck> pending_update GUARDED_BY(pending_update_mutex);

  /// The installers downloaded and verified in this run: the path each
  /// download answered, with the digest its body had. An installer is
  /// started only when its file still has that digest. Held only to look up
  /// or record an entry.
  Mutex verified_installers_mutex;
  std::map<std::string, std::string> verified_installers GUARDED_BY(verified_installers_mutex);
};

/// The tracker of the application's managed AppState; nullptr when none is
/// registered.
inline std::shared_ptr<tracking::Tracker> agent_tracker(shell::App& app) {
  const auto state = app.state().get<AppState>();
  return state ? state->tracker : nullptr;
}

}  // namespace fw
