#include "testing/desktop/main_page.hpp"

#include <atspi/atspi-constants.h>

#include <string>
#include <vector>

#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace fw::testing {
namespace {

using Element = AccessiblePage::Element;

constexpr MainPage::Key TAB{0xff09}, RETURN{0xff0d}, DOWN{0xff54};
// The focus's way back.
constexpr MainPage::Key BACK_TAB{0xff09, true};

// The elements the steps use: their roles, and their names in the English
// texts.
constexpr uint32_t BUTTON = ATSPI_ROLE_PUSH_BUTTON, LIST = ATSPI_ROLE_COMBO_BOX,
                   FIELD = ATSPI_ROLE_ENTRY;
constexpr std::string_view TRACKER_TAB = "Tracker", SETTINGS_TAB = "Settings",
                           CODE_FIELD = "Connection code", IMPORT = "Import connection code",
                           CLEAR_TOKEN = "Clear stored token", PROJECTS = "Project",
                           NO_PROJECT = "Project No project", START = "Start tracking",
                           STOP = "Stop tracking";

std::string described(const std::optional<Element>& e) {
  return e ? e->describe() : std::string("nothing");
}

}  // namespace

size_t MainPage::times_logged(const std::filesystem::path& frontend_log, std::string_view line) {
  const std::string text = read_file(frontend_log);
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

Result<std::unique_ptr<MainPage>> MainPage::attach(X11TestClient& x, xcb_window_t window, pid_t pid,
                                                   std::chrono::milliseconds limit, Wait wait) {
  // The accessible window is the one of the X window's title.
  const auto title = x.text_property(window, x.atom("_NET_WM_NAME"));
  if (!title) return Error::msg("the main window has no title");
  FW_TRY(auto page, AccessiblePage::connect());
  if (!wait) wait = eventually;
  if (!wait([&] { return page->find_window(pid, *title); }, limit)) {
    return Error::fmt("process {} published no window \"{}\" on the accessibility bus", pid,
                      *title);
  }
  return std::unique_ptr<MainPage>(
      new MainPage(x, window, std::move(page), limit, std::move(wait)));
}

MainPage::MainPage(X11TestClient& x, xcb_window_t window, std::unique_ptr<AccessiblePage> page,
                   std::chrono::milliseconds limit, Wait wait)
    : x_(x), window_(window), page_(std::move(page)), limit_(limit), wait_(std::move(wait)) {}

Status MainPage::activate() {
  x_.set_focus(window_);
  x_.set_active_window(window_);
  x_.sync();
  // Keys sent before the toolkit has taken the focus in would go to a window
  // that does not yet pass them to its page.
  if (!wait_([&] { return page_->active().value_or(false); }, limit_))
    return Error::msg("activate: the main window did not become the active window");
  return {};
}

std::string MainPage::focus_now() {
  std::optional<std::vector<Element>> reading;
  if (!wait_([&] { return (reading = page_->read()).has_value(); }, limit_))
    return "unknown (the page could not be read)";
  return described(AccessiblePage::focus_of(*reading));
}

Status MainPage::until(
    std::string_view step, std::string_view what,
    const std::function<bool(const std::vector<AccessiblePage::Element>&)>& ready) {
  const bool reached = wait_(
      [&] {
        auto reading = page_->read();
        return reading && ready(*reading);
      },
      limit_);
  if (!reached) return Error::fmt("{}: {} (the focus is on {})", step, what, focus_now());
  return {};
}

Status MainPage::key(std::string_view step, Key k) {
  if (!x_.tap(k.keysym, k.shift)) return Error::fmt("{}: cannot type key {}", step, k.keysym);
  x_.sync();
  return {};
}

Status MainPage::focus(std::string_view step, uint32_t role, std::string_view name, Key move,
                       int most) {
  const std::string target = "\"" + std::string(name) + "\"";
  std::string way;  // where the focus went, for the message
  std::optional<Element> at;
  FW_TRY_STATUS(until(step, "the page could not be read", [&](const std::vector<Element>& all) {
    at = AccessiblePage::focus_of(all);
    return true;
  }));
  for (int pressed = 0;; ++pressed) {
    if (at && at->is(role, name)) return {};
    if (pressed == most) {
      return Error::fmt("{}: {} did not get the focus in {} presses of {}; it went to{}", step,
                        target, most, move.shift ? "Shift+Tab" : "Tab", way);
    }
    FW_TRY_STATUS(key(step, move));
    // The next key only once this one has moved the focus: a key sent ahead
    // would land on whatever the page shows by the time it comes.
    const std::string from = at ? at->id : std::string();
    FW_TRY_STATUS(until(step, "the focus did not move from " + described(at),
                        [&](const std::vector<Element>& all) {
                          at = AccessiblePage::focus_of(all);
                          return at && at->id != from;
                        }));
    way += (way.empty() ? " " : ", ") + at->describe();
  }
}

Status MainPage::press(std::string_view step, std::string_view button, Key move, int most,
                       const Shown& then) {
  FW_TRY_STATUS(focus(step, BUTTON, button, move, most));
  FW_TRY_STATUS(until(step, "\"" + std::string(button) + "\" is not enabled", [](const auto& all) {
    const auto at = AccessiblePage::focus_of(all);
    return at && at->enabled;
  }));
  FW_TRY_STATUS(key(step, RETURN));
  return until(step, then.otherwise,
               [&](const auto& all) { return AccessiblePage::holds(all, then.role, then.name); });
}

// From a page that has just booted (nothing focused, or the page itself):
// the header comes first in the page's focus order, the tracker tab, then the
// settings tab.
Status MainPage::open_settings() {
  return press("open_settings", SETTINGS_TAB, TAB, 4,
               {FIELD, CODE_FIELD, "the settings view did not show the connection code's field"});
}

// From the settings tab: the menu button, the four language buttons, then
// the connection code's field and its import button.
Status MainPage::import_code(std::string_view code) {
  constexpr std::string_view step = "import_code";
  FW_TRY_STATUS(focus(step, FIELD, CODE_FIELD, TAB, 8));
  if (!x_.type_text(code)) return Error::fmt("{}: cannot type the connection code", step);
  x_.sync();
  // Every key typed has reached the field: none was lost to a focus moving.
  FW_TRY_STATUS(until(step, "the field does not hold the code as typed", [&](const auto& all) {
    const auto at = AccessiblePage::focus_of(all);
    return at && at->is(FIELD, CODE_FIELD) && at->text == code;
  }));
  // The page holds a token once the import is through; a view left before
  // that would show the unpaired page's setup card for a moment.
  return press(step, IMPORT, TAB, 2, {BUTTON, CLEAR_TOKEN, "the page did not take the code"});
}

// The import button is disabled once the code is taken, and the focus moves
// on from where it was: back over the code's field, the four language
// buttons, the menu button and the settings tab.
Status MainPage::open_tracker() {
  return press("open_tracker", TRACKER_TAB, BACK_TAB, 10,
               {LIST, PROJECTS, "the tracker view did not show the project list"});
}

// From the tracker tab: the settings tab, the menu button, the project list.
Status MainPage::choose_first_project() {
  constexpr std::string_view step = "choose_first_project";
  FW_TRY_STATUS(focus(step, LIST, PROJECTS, TAB, 5));
  FW_TRY_STATUS(key(step, DOWN));
  return until(step, "the project list still shows no project", [](const auto& all) {
    const auto at = AccessiblePage::focus_of(all);
    return at && at->is(LIST, PROJECTS) && at->name != NO_PROJECT;
  });
}

// From the project list: the task list, the description, the billable
// switch, the start button.
Status MainPage::press_start() {
  return press("press_start", START, TAB, 6, {BUTTON, STOP, "the page did not start tracking"});
}

// The start button gives way to the stop button in its place; the focus left
// with the start button, and moves on from where it was: to the stop button
// (also after another window had the keyboard meanwhile).
Status MainPage::press_stop() {
  return press("press_stop", STOP, TAB, 3, {BUTTON, START, "the page did not stop tracking"});
}

}  // namespace fw::testing
