#include "core/texts.hpp"

#include "core/settings.hpp"

namespace fw {
namespace {

// French first: it is the language of every value the others do not match.
constexpr AgentTexts TEXTS[] = {
    {.language = "fr",
     .tray = {"Ouvrir Fennowick", "Démarrer le suivi", "Arrêter le suivi", "Quitter Fennowick"},
     .task_started = {"Tâche démarrée", "Le suivi de la tâche a commencé dans Fennowick."},
     .task_stopped = {"Tâche arrêtée", "Le suivi de la tâche est arrêté dans Fennowick."}},
    {.language = "en",
     .tray = {"Open Fennowick", "Start tracking", "Stop tracking", "Quit Fennowick"},
     .task_started = {"Task started", "Task tracking has started in Fennowick."},
     .task_stopped = {"Task stopped", "Task tracking has stopped in Fennowick."}},
    {.language = "ko",
     .tray = {"Fennowick 열기", "추적 시작", "추적 중지", "Fennowick 종료"},
     .task_started = {"작업 시작됨", "Fennowick에서 작업 추적을 시작했습니다."},
     .task_stopped = {"작업 중지됨", "Fennowick에서 작업 추적을 중지했습니다."}},
    {.language = "ja",
     .tray = {"Fennowick を開く", "記録を開始", "記録を停止", "Fennowick を終了"},
     .task_started = {"タスクを開始しました", "Fennowick でタスクの記録を開始しました。"},
     .task_stopped = {"タスクを停止しました", "Fennowick でタスクの記録を停止しました。"}},
};

}  // namespace

const AgentTexts& texts_for(std::string_view language) {
  const std::string lang = normalise_language(language);
  for (const AgentTexts& texts : TEXTS) {
    if (texts.language == lang) return texts;
  }
  return TEXTS[0];
}

}  // namespace fw
