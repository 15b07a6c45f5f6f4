#pragma once
// A plain X client for tests of the X11 backends: makes windows with titles,
// colours and classes, plays the window manager's part (_NET_ACTIVE_WINDOW,
// focus, stacking), and sends fake input through XTEST, keys by keysym and
// text included. Failures of its requests fail the current test
// (ADD_FAILURE) rather than being returned; a program that is not a test
// reads failures() instead.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace fw::testing {

class X11TestClient {
 public:
  static Result<std::unique_ptr<X11TestClient>> connect(const std::string& display);
  ~X11TestClient();
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  xcb_connection_t* get() const { return c_; }
  const std::string& display() const { return display_; }
  xcb_window_t root() const { return screen_->root; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_atom_t atom(std::string_view name);

  /// A mapped (unless `map` is false) top-level window filled with the pixel
  /// value `background` of the root visual.
  xcb_window_t create_window(int16_t x, int16_t y, uint16_t width, uint16_t height,
                             uint32_t background = 0, bool map = true);
  /// A mapped child window of `parent`.
  xcb_window_t create_child(xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h);
  void set_property(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t format,
                    std::string_view bytes);
  void set_net_wm_name(xcb_window_t w, std::string_view utf8);
  void set_wm_name(xcb_window_t w, std::string_view bytes, xcb_atom_t type = XCB_ATOM_STRING);
  void set_wm_class(xcb_window_t w, std::string_view instance, std::string_view klass);
  void set_net_wm_pid(xcb_window_t w, uint32_t pid);
  /// Plays the window manager: sets or deletes the root's _NET_ACTIVE_WINDOW.
  void set_active_window(xcb_window_t w);
  void remove_active_window();
  void set_focus(xcb_window_t w);
  void destroy(xcb_window_t w);

  /// XTEST input: key press/release, button press/release, pointer motion.
  void key(uint8_t keycode, bool press);
  void button(uint8_t button, bool press);
  void motion(int16_t x, int16_t y);
  void warp_pointer(int16_t x, int16_t y);
  /// A press and release of the key that gives `keysym`, with Shift held when
  /// that level needs it (or `shift` asks for it). False, and a failure, when
  /// the keyboard map has no such key.
  bool tap(uint32_t keysym, bool shift = false);
  /// Types printable ASCII text, line feeds as Return, key by key.
  bool type_text(std::string_view text);
  /// Moves the pointer to (x, y) of the root window and clicks button 1.
  void click(int16_t x, int16_t y);

  /// A window's rectangle in root coordinates; nothing once it is gone.
  struct Rect {
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
  };
  std::optional<Rect> geometry(xcb_window_t w);
  /// Puts the window at the bottom of the stacking order.
  void lower(xcb_window_t w);

  /// The children of the root window, bottom to top.
  std::vector<xcb_window_t> top_level_windows();
  /// A property of 8-bit units (a text) or of one 32-bit unit; nothing when
  /// the window has no such property (or is gone).
  std::optional<std::string> text_property(xcb_window_t w, xcb_atom_t property);
  std::optional<uint32_t> cardinal_property(xcb_window_t w, xcb_atom_t property);
  /// True when the window is mapped and all its ancestors are (false once it is gone).
  bool is_viewable(xcb_window_t w);
  /// Asks the window's client to close it, as a window manager's close button
  /// does: a WM_PROTOCOLS client message with WM_DELETE_WINDOW.
  void request_close(xcb_window_t w);

  /// A round trip: every request sent before has been processed.
  void sync();

  /// How many of its requests have failed so far.
  size_t failures() const { return failures_; }

 private:
  X11TestClient() = default;
  void check(xcb_void_cookie_t cookie, const char* what);
  void fail(const std::string& what);
  // Keycode and level (0 plain, 1 with Shift) of a keysym, from the server's
  // keyboard map, read on first use.
  std::optional<std::pair<uint8_t, int>> key_for(uint32_t keysym);
  std::vector<uint32_t> keysyms_;  // keysyms_per_keycode_ entries per keycode
  uint8_t keysyms_per_keycode_ = 0;
  uint8_t min_keycode_ = 0;
  size_t failures_ = 0;
  xcb_connection_t* c_ = nullptr;
  std::string display_;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace fw::testing
