#pragma once
// Starting and stopping tracking for the pages (the bodies of cmd_start and
// cmd_stop call start_tracking and stop_tracking) and for the tray (its
// start, stop and quit items). A start reads the settings and the bearer
// token afresh, checks that the agent is paired and that a project is chosen,
// and starts a session of the tracker with what they say; changes made while
// the session runs reach it at its next start.

#include <string>

#include "core/settings.hpp"
#include "platform/credentials.hpp"
#include "shell/app.hpp"
#include "tracking/session.hpp"
#include "tracking/tracker.hpp"
#include "util/result.hpp"

namespace fw {

/// The session the settings and the token describe. Errors, checked in this
/// order: "workspace_id not configured — pair the agent first" (an empty but
/// present workspace passes); "no project selected — choose a project before
/// tracking" (no project, or one of white space only). The project is
/// trimmed at both ends; task, description and the base URL are used as
/// stored.
Result<tracking::SessionPlan> session_plan(const AgentSettings& settings, std::string token);

/// Starts tracking: load_settings (its outermost phrase on failure), the
/// token (the store's error, or "no token configured — set one in Settings
/// first"), session_plan, then the tracker's start. When a session starts,
/// the start notification is shown; when one runs already, nothing happens
/// and the call succeeds. Until the checks pass nothing is changed. No event
/// is sent: the page that asked reads the status itself.
Status start_tracking(tracking::Tracker& tracker, const platform::CredentialStore& store,
                      shell::App& app);

/// Stops tracking and, only when a session was running, shows the stop
/// notification. Never fails. Returns once the session's last segment and
/// span are in the spool and its loops have ended; its last upload pass goes
/// on after it (tracking::stop_session).
void stop_tracking(tracking::Tracker& tracker, shell::App& app);

/// The tray's start: start_tracking with its error dropped, then
/// tracker-status-changed to every window.
void start_from_tray(tracking::Tracker& tracker, const platform::CredentialStore& store,
                     shell::App& app);

/// The tray's stop: stop_tracking, then tracker-status-changed.
void stop_from_tray(tracking::Tracker& tracker, shell::App& app);

/// The tray's quit, and a stop signal's: stops the session without a
/// notification, then ends the application with exit code 0 (the session's
/// last upload pass, bounded, ends before the tracker does). No event is sent.
void quit_agent(tracking::Tracker& tracker, shell::App& app);

}  // namespace fw
