#include "core/texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace fw {
namespace {

TEST(AgentTexts, FollowTheLanguageWithFrenchForAnyOther) {
  const AgentTexts fr{
      "fr",
      {"Ouvrir Fennowick", "Démarrer le suivi", "Arrêter le suivi", "Quitter Fennowick"},
      {"Tâche démarrée", "Le suivi de la tâche a commencé dans Fennowick."},
      {"Tâche arrêtée", "Le suivi de la tâche est arrêté dans Fennowick."}};
  const AgentTexts en{"en",
                      {"Open Fennowick", "Start tracking", "Stop tracking", "Quit Fennowick"},
                      {"Task started", "Task tracking has started in Fennowick."},
                      {"Task stopped", "Task tracking has stopped in Fennowick."}};
  const AgentTexts ko{"ko",
                      {"Fennowick 열기", "추적 시작", "추적 중지", "Fennowick 종료"},
                      {"작업 시작됨", "Fennowick에서 작업 추적을 시작했습니다."},
                      {"작업 중지됨", "Fennowick에서 작업 추적을 중지했습니다."}};
  const AgentTexts ja{"ja",
                      {"Fennowick を開く", "記録を開始", "記録を停止", "Fennowick を終了"},
                      {"タスクを開始しました", "Fennowick でタスクの記録を開始しました。"},
                      {"タスクを停止しました", "Fennowick でタスクの記録を停止しました。"}};
  const std::pair<std::string, const AgentTexts*> cases[] = {
      {"fr", &fr},    {"en", &en},      {" EN ", &en},    {"en-GB", &en}, {"ko", &ko},
      {"ko_KR", &ko}, {" ko-KR ", &ko}, {"ja", &ja},      {"ja_JP", &ja}, {"de", &fr},
      {"", &fr},      {"jap", &fr},     {"english", &fr},
  };
  for (const auto& [language, want] : cases) {
    const AgentTexts& got = texts_for(language);
    EXPECT_EQ(got.language, want->language) << language;
    EXPECT_EQ(got.tray, want->tray) << language;
    EXPECT_EQ(got.task_started, want->task_started) << language;
    EXPECT_EQ(got.task_stopped, want->task_stopped) << language;
  }
}

}  // namespace
}  // namespace fw
