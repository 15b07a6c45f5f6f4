#pragma once
// A user's hands on the agent's main window: the keys that open the settings
// view, import a connection code, choose a project, and press the page's own
// start and stop buttons. Keys go through XTEST to the window that has the
// keyboard focus, as a keyboard's would; each step begins from the place the
// previous one leaves the page's focus in, so they are taken in this order:
// open_settings, import_code, open_tracker, choose_first_project,
// press_start, then press_stop (press_start again after a stop).
//
// The steps only type: between them the caller waits for what the step
// starts to be done (the settings file holding the workspace, the project
// list shown, the tracker started), since the page answers keys at once but
// the agent and the service in their own time. A list counts as shown once
// the page has logged it (kProjectsListed, kTasksListed): the service having
// been asked is not enough, because a list still loading is disabled and
// the focus then passes it by.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "platform/linux/testing/x11_test_client.hpp"

namespace fw::testing {

class MainPage {
 public:
  /// What the page writes to frontend.log once it shows a list it loaded.
  static constexpr std::string_view kProjectsListed = "[info] projects.load ok";
  static constexpr std::string_view kTasksListed = "[info] tasks.load ok";
  /// How many times `frontend_log` holds `line` (0 while it does not exist).
  static size_t times_logged(const std::filesystem::path& frontend_log, std::string_view line);

  MainPage(X11TestClient& x, xcb_window_t window) : x_(x), window_(window) {}

  /// Plays the window manager on a click into the window: the keyboard focus
  /// and _NET_ACTIVE_WINDOW.
  void activate();
  /// From a page that has just booted (nothing focused): the header's
  /// settings tab.
  bool open_settings();
  /// In the settings view just opened: the connection code typed into its
  /// field, then its import button.
  bool import_code(std::string_view code);
  /// After the import: the header's tracker tab.
  bool open_tracker();
  /// In the tracker view, once the workspace's projects are listed: the first
  /// project of the project list.
  bool choose_first_project();
  /// Once the project's tasks are listed: the start button.
  bool press_start();
  /// While tracking: the stop button.
  bool press_stop();

  struct Key {
    uint32_t keysym;
    bool shift = false;
  };

 private:
  bool keys(std::initializer_list<Key> keys);
  X11TestClient& x_;
  xcb_window_t window_;
};

}  // namespace fw::testing
