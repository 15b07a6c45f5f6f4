#pragma once
// The desktop notifications of tracking, and the event that tells the pages
// the tracker's status changed. Neither ever fails its caller: a
// notification that cannot be shown is logged, an event that cannot be sent
// is dropped (the pages poll the status anyway).

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace fw {

/// The event the tray's start and stop send to every window, with null.
inline constexpr std::string_view TRACKER_STATUS_CHANGED = "tracker-status-changed";

/// Shows the start or stop notification in the current language of the
/// settings. A failure is logged at warn under the root target ("task
/// notification not shown: {}").
void notify_task_state(shell::App& app, bool started);

/// "A screenshot has been synced with Fennowick." for a count below 2, else
/// "{n} screenshots synced with Fennowick.". English only.
std::string screenshots_synced_body(uint32_t count);

/// Shows "Screenshot saved" with screenshots_synced_body(count). A failure is
/// logged at warn under the root target ("screenshot notification not shown:
/// {}").
void notify_screenshots_synced(shell::App& app, uint32_t count);

/// Sends TRACKER_STATUS_CHANGED with a null payload to every window; a failure
/// is ignored.
void emit_tracker_status_changed(shell::App& app);

}  // namespace fw
