#include "platform/linux/testing/main_page.hpp"

#include <string>

#include "testing/temp_dir.hpp"

namespace fw::testing {
namespace {

constexpr MainPage::Key kTab{0xff09}, kReturn{0xff0d}, kDown{0xff54};
// The focus's way back.
constexpr MainPage::Key kBackTab{0xff09, true};

}  // namespace

size_t MainPage::times_logged(const std::filesystem::path& frontend_log, std::string_view line) {
  const std::string text = read_file(frontend_log);
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

void MainPage::activate() {
  x_.set_focus(window_);
  x_.set_active_window(window_);
  x_.sync();
}

bool MainPage::keys(std::initializer_list<Key> keys) {
  for (const Key& k : keys)
    if (!x_.tap(k.keysym, k.shift)) return false;
  x_.sync();
  return true;
}

// The header comes first in the page's focus order: the tracker tab, the
// settings tab, the menu button.
bool MainPage::open_settings() { return keys({kTab, kTab, kReturn}); }

// From the settings tab: the menu button, the four language buttons, then
// the connection code's field and its import button.
bool MainPage::import_code(std::string_view code) {
  if (!keys({kTab, kTab, kTab, kTab, kTab, kTab})) return false;
  if (!x_.type_text(code)) return false;
  return keys({kTab, kReturn});
}

// The import button is disabled once the code is taken; the focus moves on
// from where it was: back over the code's field, the four language buttons,
// the menu button and the settings tab.
bool MainPage::open_tracker() {
  return keys(
      {kBackTab, kBackTab, kBackTab, kBackTab, kBackTab, kBackTab, kBackTab, kBackTab, kReturn});
}

// From the tracker tab: the settings tab, the menu button, the project list.
bool MainPage::choose_first_project() { return keys({kTab, kTab, kTab, kDown}); }

// From the project list: the task list, the description, the billable
// switch, the start button.
bool MainPage::press_start() { return keys({kTab, kTab, kTab, kTab, kReturn}); }

// The start button gives way to the stop button in its place; the focus left
// with the start button, and moves on from where it was: to the stop button
// (also after another window had the keyboard meanwhile).
bool MainPage::press_stop() { return keys({kTab, kReturn}); }

}  // namespace fw::testing
