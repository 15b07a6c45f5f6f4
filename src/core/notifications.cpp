#include "core/notifications.hpp"

#include "core/settings.hpp"
#include "util/log.hpp"

namespace fw {

NotificationText task_notification_text(std::string_view language, bool started) {
  const std::string lang = normalise_language(language);
  if (lang == "en") {
    return started ? NotificationText{"Task started", "Task tracking has started in Fennowick."}
                   : NotificationText{"Task stopped", "Task tracking has stopped in Fennowick."};
  }
  if (lang == "ja") {
    return started ? NotificationText{"タスクを開始しました",
                                      "Fennowick でタスクの記録を開始しました。"}
                   : NotificationText{"タスクを停止しました",
                                      "Fennowick でタスクの記録を停止しました。"};
  }
  if (lang == "ko") {
    return started ? NotificationText{"작업 시작됨", "Fennowick에서 작업 추적을 시작했습니다."}
                   : NotificationText{"작업 중지됨", "Fennowick에서 작업 추적을 중지했습니다."};
  }
  return started
             ? NotificationText{"Tâche démarrée", "Le suivi de la tâche a commencé dans Fennowick."}
             : NotificationText{"Tâche arrêtée", "Le suivi de la tâche est arrêté dans Fennowick."};
}

void notify_task_state(shell::App& app, bool started) {
  const NotificationText text = task_notification_text(current_language(), started);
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
