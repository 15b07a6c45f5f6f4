#pragma once
// A user's hands on the agent's main window: the keys that open the settings
// view, import a connection code, choose a project, and press the page's own
// start and stop buttons. Keys go through XTEST to the window that has the
// keyboard focus, as a keyboard's would.
//
// The page is watched as assistive technology sees it (AccessiblePage): a
// step moves the focus with Tab until the element it needs has it, one key
// at a time, each only once the previous one has moved the focus, and then
// types on that element; it never counts on a number of presses landing
// there, since the page may still be drawing or moving its focus when a key
// comes. Every wait ends at the limit given to attach(), with an error that
// names the step, what it waited for and where the focus was. The elements
// are found by their English names: the agent's settings must say "en".
//
// The steps are taken in this order: open_settings, import_code,
// open_tracker, choose_first_project, press_start, then press_stop
// (press_start again after a stop). Between them the caller waits for what
// the step starts to be done (the settings file holding the workspace, the
// project list shown, the tracker started), since the page answers keys at
// once but the agent and the service in their own time. A list counts as
// shown once the page has logged it (PROJECTS_LISTED, TASKS_LISTED): the
// service having been asked is not enough, because a list still loading is
// disabled and the focus then passes it by.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "testing/desktop/accessible_page.hpp"
#include "testing/desktop/x11_test_client.hpp"
#include "util/result.hpp"

namespace fw::testing {

class MainPage {
 public:
  /// What the page writes to frontend.log once it shows a list it loaded.
  static constexpr std::string_view PROJECTS_LISTED = "[info] projects.load ok";
  static constexpr std::string_view TASKS_LISTED = "[info] tasks.load ok";
  /// How many times `frontend_log` holds `line` (0 while it does not exist).
  static size_t times_logged(const std::filesystem::path& frontend_log, std::string_view line);

  /// Polls `ready` until it holds (true) or `limit` passes (false); a program
  /// that must stay answerable to its signals gives one of its own.
  using Wait = std::function<bool(const std::function<bool()>& ready, std::chrono::milliseconds)>;

  /// The main window `window` of the agent process `pid`, once its page is
  /// published on the accessibility bus. Every wait takes at most `limit`.
  static Result<std::unique_ptr<MainPage>> attach(X11TestClient& x, xcb_window_t window, pid_t pid,
                                                  std::chrono::milliseconds limit,
                                                  Wait wait = nullptr);

  /// Plays the window manager on a click into the window (the keyboard focus
  /// and _NET_ACTIVE_WINDOW), and waits for the window to be the active one.
  Status activate();
  /// The header's settings tab, until the settings view shows its
  /// connection code's field.
  Status open_settings();
  /// In the settings view: the connection code typed into its field (the
  /// field then holds exactly the code), then its import button, until the
  /// page holds the token.
  Status import_code(std::string_view code);
  /// After the import: the header's tracker tab, until the tracker view
  /// shows its project list.
  Status open_tracker();
  /// In the tracker view, once the workspace's projects are listed: the first
  /// project of the project list, until the list shows it.
  Status choose_first_project();
  /// Once the project's tasks are listed: the start button, until the page
  /// shows the stop button.
  Status press_start();
  /// While tracking: the stop button, until the page shows the start button.
  Status press_stop();

  struct Key {
    uint32_t keysym;
    bool shift = false;
  };

 private:
  MainPage(X11TestClient& x, xcb_window_t window, std::unique_ptr<AccessiblePage> page,
           std::chrono::milliseconds limit, Wait wait);
  // Presses `move` until the element of this role (AtspiRole) and name has
  // the focus, at most `most` times.
  Status focus(std::string_view step, uint32_t role, std::string_view name, Key move, int most);
  // What a press brings: an element of this role (AtspiRole) and label that
  // the page then shows, and what to say when it does not.
  struct Shown {
    uint32_t role;
    std::string_view name;
    std::string_view otherwise;
  };
  // Moves the focus to the button `button` as focus() does, presses Return
  // once it is enabled, and waits for the page to show `then`.
  Status press(std::string_view step, std::string_view button, Key move, int most,
               const Shown& then);
  // Waits until a whole reading of the page satisfies `ready`; `what` names
  // what was waited for.
  Status until(std::string_view step, std::string_view what,
               const std::function<bool(const std::vector<AccessiblePage::Element>&)>& ready);
  Status key(std::string_view step, Key k);
  // Where the focus is now, for messages.
  std::string focus_now();

  X11TestClient& x_;
  xcb_window_t window_;
  std::unique_ptr<AccessiblePage> page_;
  std::chrono::milliseconds limit_;
  Wait wait_;
};

}  // namespace fw::testing
