#include "core/notifications.hpp"

#include "core/settings.hpp"
#include "core/texts.hpp"
#include "util/log.hpp"

namespace fw {

void notify_task_state(shell::App& app, bool started) {
  const AgentTexts& texts = texts_for(current_language());
  const NotificationText& text = started ? texts.task_started : texts.task_stopped;
  Status shown = app.notify(text.title, text.body);
  if (!shown.ok()) log::root().warn("task notification not shown: {}", shown.error().display());
}

std::string screenshots_synced_body(uint32_t count) {
  if (count < 2) return "A screenshot has been synced with Fennowick.";
  return fmt::format("{} screenshots synced with Fennowick.", count);
}

void notify_screenshots_synced(shell::App& app, uint32_t count) {
  Status shown = app.notify("Screenshot saved", screenshots_synced_body(count));
  if (!shown.ok())
    log::root().warn("screenshot notification not shown: {}", shown.error().display());
}

void emit_tracker_status_changed(shell::App& app) {
  (void)app.emit(TRACKER_STATUS_CHANGED, nullptr);
}

}  // namespace fw
