#include "core/tracking_control.hpp"

#include "core/notifications.hpp"
#include "core/token_store.hpp"
#include "util/text.hpp"

namespace fw {

Result<tracking::SessionPlan> session_plan(const AgentSettings& settings, std::string token) {
  if (!settings.workspace_id)
    return Error::msg("workspace_id not configured — pair the agent first");
  const std::string project =
      settings.default_project_id ? std::string(text::trim(*settings.default_project_id)) : "";
  if (project.empty()) return Error::msg("no project selected — choose a project before tracking");

  tracking::SessionPlan plan;
  plan.workspace_id = *settings.workspace_id;
  plan.assignment.project_id = project;
  plan.assignment.task_id = settings.default_task_id;
  plan.assignment.description = settings.default_description;
  plan.assignment.billable = settings.default_billable;
  plan.capture_interval_seconds = settings.capture_interval_seconds;
  plan.idle_threshold_seconds = settings.idle_threshold_seconds;
  plan.sync_interval_seconds = settings.sync_interval_seconds;

  tracking::ScreenshotSettings& shots = plan.screenshots;
  shots.enabled = settings.screenshot_enabled;
  shots.interval_seconds =
      tracking::effective_screenshot_interval(settings.screenshot_interval_seconds);
  shots.capture_all_monitors = settings.screenshot_all_monitors;
  shots.only_while_timer_running = settings.screenshot_only_when_timer_running;
  shots.jpeg_quality = settings.screenshot_jpeg_quality;
  shots.blur = false;
  shots.excluded_apps.clear();

  plan.sync_context = server::sync_context_for({.api_base_url = settings.api_base_url,
                                                .workspace_id = *settings.workspace_id,
                                                .default_project_id = project},
                                               std::move(token));
  return plan;
}

Status start_tracking(tracking::Tracker& tracker, const platform::CredentialStore& store,
                      shell::App& app) {
  auto settings = load_settings();
  if (!settings.ok()) return Error::msg(settings.error().outermost());
  FW_TRY(std::optional<std::string> token, load_token(store, platform::Unlock::MayAsk));
  if (!token) return Error::msg("no token configured — set one in Settings first");
  FW_TRY(tracking::SessionPlan plan, session_plan(*settings, std::move(*token)));
  FW_TRY(bool started, tracking::start_session(tracker, std::move(plan)));
  if (started) notify_task_state(app, true);
  return {};
}

void stop_tracking(tracking::Tracker& tracker, shell::App& app) {
  if (tracking::stop_session(tracker) == tracking::StopOutcome::Stopped)
    notify_task_state(app, false);
}

void start_from_tray(tracking::Tracker& tracker, const platform::CredentialStore& store,
                     shell::App& app) {
  (void)start_tracking(tracker, store, app);
  emit_tracker_status_changed(app);
}

void stop_from_tray(tracking::Tracker& tracker, shell::App& app) {
  stop_tracking(tracker, app);
  emit_tracker_status_changed(app);
}

void quit_agent(tracking::Tracker& tracker, shell::App& app) {
  (void)tracking::stop_session(tracker);
  app.exit(0);
}

}  // namespace fw
