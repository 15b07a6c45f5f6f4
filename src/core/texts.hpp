#pragma once
// The texts the agent shows outside its pages, the tray's menu and the task
// notifications, in the pages' four languages: one table, so that a language
// is added or a text changed in one place. The pages keep their own texts
// (web/src/texts/).

#include <string_view>

namespace fw {

/// The four texts of the tray menu, in item order.
struct TrayLabels {
  std::string_view show;
  std::string_view start;
  std::string_view stop;
  std::string_view quit;
  bool operator==(const TrayLabels&) const = default;
};

/// A notification's title and body.
struct NotificationText {
  std::string_view title;
  std::string_view body;
  bool operator==(const NotificationText&) const = default;
};

/// Everything the agent says outside its pages in one language.
struct AgentTexts {
  std::string_view language;  ///< "fr", "en", "ko" or "ja"
  TrayLabels tray;
  NotificationText task_started;
  NotificationText task_stopped;
};

/// The texts of a language: normalise_language picks "en", "ko" or "ja"; every
/// other value gives French.
const AgentTexts& texts_for(std::string_view language);

}  // namespace fw
