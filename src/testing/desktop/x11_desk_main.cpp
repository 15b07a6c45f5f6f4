// x11-desk: plays the user's desktop on the display in DISPLAY for tests
// that run other programs (the end-to-end tests): it makes top-level
// windows, brings one to the front as a window manager does (the root's
// _NET_ACTIVE_WINDOW and the input focus) and types a key through XTEST, so
// that the agent samples them as a user's work. Commands come one per line
// on standard input; each is answered with one line, "ok ..." or "error ...":
//
//   window CLASS TITLE...   a mapped window of that WM_CLASS and title: "ok ID"
//   activate ID             makes it the active, focused window
//   title ID TITLE...       gives it another title
//   key                     presses and releases a key (the user is active)
//   quit                    ends (also at the end of the input)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "testing/desktop/x11_test_client.hpp"

namespace {

// A key with no effect in the test's windows ("a" on every Xvfb keymap).
constexpr uint8_t KEYCODE = 38;

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "x11-desk: DISPLAY is not set\n");
    return 2;
  }
  auto connected = fw::testing::X11TestClient::connect(display);
  if (!connected.ok()) {
    std::fprintf(stderr, "x11-desk: %s\n", connected.error().display().c_str());
    return 1;
  }
  fw::testing::X11TestClient& x = **connected;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") break;
    if (command == "window") {
      std::string klass;
      in >> klass;
      const std::string title = rest_of(in);
      if (klass.empty()) {
        std::cout << "error window needs a class" << std::endl;
        continue;
      }
      const xcb_window_t w = x.create_window(0, 0, 640, 480, 0x336699);
      x.set_wm_class(w, klass, klass);
      x.set_net_wm_name(w, title);
      x.set_net_wm_pid(w, static_cast<uint32_t>(::getpid()));
      x.sync();
      std::cout << "ok " << w << std::endl;
    } else if (command == "activate") {
      xcb_window_t w = 0;
      if (!(in >> w)) {
        std::cout << "error activate needs a window" << std::endl;
        continue;
      }
      x.set_active_window(w);
      x.set_focus(w);
      x.sync();
      std::cout << "ok" << std::endl;
    } else if (command == "title") {
      xcb_window_t w = 0;
      if (!(in >> w)) {
        std::cout << "error title needs a window" << std::endl;
        continue;
      }
      x.set_net_wm_name(w, rest_of(in));
      x.sync();
      std::cout << "ok" << std::endl;
    } else if (command == "key") {
      x.key(KEYCODE, true);
      x.key(KEYCODE, false);
      x.sync();
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error unknown command " << command << std::endl;
    }
  }
  return 0;
}
