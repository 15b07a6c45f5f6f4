#include "testing/desktop/x11_test_client.hpp"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

namespace fw::testing {

Result<std::unique_ptr<X11TestClient>> X11TestClient::connect(const std::string& display) {
  std::unique_ptr<X11TestClient> client(new X11TestClient());
  client->c_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(client->c_))
    return Error::fmt("cannot connect to X display {}", display);
  client->display_ = display;
  client->screen_ = xcb_setup_roots_iterator(xcb_get_setup(client->c_)).data;
  return client;
}

X11TestClient::~X11TestClient() {
  if (c_) xcb_disconnect(c_);
}

void X11TestClient::fail(const std::string& what) {
  ++failures_;
  ADD_FAILURE() << what;
}

void X11TestClient::check(xcb_void_cookie_t cookie, const char* what) {
  if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
    fail(std::string(what) + " failed with X error " + std::to_string(int(e->error_code)));
    std::free(e);
  }
}

xcb_atom_t X11TestClient::atom(std::string_view name) {
  auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookie, nullptr);
  if (!r) {
    fail("interning " + std::string(name) + " failed");
    return XCB_NONE;
  }
  xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

xcb_window_t X11TestClient::create_window(int16_t x, int16_t y, uint16_t width, uint16_t height,
                                          uint32_t background, bool map) {
  xcb_window_t w = xcb_generate_id(c_);
  const uint32_t values[] = {background, 1 /* override-redirect: no manager to wait for */};
  check(xcb_create_window_checked(c_, XCB_COPY_FROM_PARENT, w, root(), x, y, width, height, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                                  XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values),
        "CreateWindow");
  if (map) check(xcb_map_window_checked(c_, w), "MapWindow");
  return w;
}

xcb_window_t X11TestClient::create_child(xcb_window_t parent, int16_t x, int16_t y, uint16_t w,
                                         uint16_t h) {
  xcb_window_t child = xcb_generate_id(c_);
  check(xcb_create_window_checked(c_, XCB_COPY_FROM_PARENT, child, parent, x, y, w, h, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr),
        "CreateWindow (child)");
  check(xcb_map_window_checked(c_, child), "MapWindow (child)");
  return child;
}

void X11TestClient::set_property(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                 uint8_t format, std::string_view bytes) {
  const uint32_t units = static_cast<uint32_t>(bytes.size() / (format / 8));
  check(xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, w, property, type, format, units,
                                    bytes.data()),
        "ChangeProperty");
}

void X11TestClient::set_net_wm_name(xcb_window_t w, std::string_view utf8) {
  set_property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, utf8);
}

void X11TestClient::set_wm_name(xcb_window_t w, std::string_view bytes, xcb_atom_t type) {
  set_property(w, XCB_ATOM_WM_NAME, type, 8, bytes);
}

void X11TestClient::set_wm_class(xcb_window_t w, std::string_view instance,
                                 std::string_view klass) {
  std::string value(instance);
  value += '\0';
  value += klass;
  value += '\0';
  set_property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, value);
}

void X11TestClient::set_net_wm_pid(xcb_window_t w, uint32_t pid) {
  set_property(w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
               std::string_view(reinterpret_cast<const char*>(&pid), sizeof pid));
}

void X11TestClient::set_active_window(xcb_window_t w) {
  set_property(root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
               std::string_view(reinterpret_cast<const char*>(&w), sizeof w));
}

void X11TestClient::remove_active_window() {
  check(xcb_delete_property_checked(c_, root(), atom("_NET_ACTIVE_WINDOW")), "DeleteProperty");
}

void X11TestClient::set_focus(xcb_window_t w) {
  check(xcb_set_input_focus_checked(c_, XCB_INPUT_FOCUS_NONE, w, XCB_CURRENT_TIME),
        "SetInputFocus");
}

void X11TestClient::destroy(xcb_window_t w) {
  check(xcb_destroy_window_checked(c_, w), "DestroyWindow");
}

void X11TestClient::key(uint8_t keycode, bool press) {
  check(xcb_test_fake_input_checked(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                                    XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0),
        "XTEST key");
}

void X11TestClient::button(uint8_t b, bool press) {
  check(xcb_test_fake_input_checked(c_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, b,
                                    XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0),
        "XTEST button");
}

void X11TestClient::motion(int16_t x, int16_t y) {
  check(xcb_test_fake_input_checked(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), x, y, 0),
        "XTEST motion");
}

void X11TestClient::warp_pointer(int16_t x, int16_t y) {
  check(xcb_warp_pointer_checked(c_, XCB_NONE, root(), 0, 0, 0, 0, x, y), "WarpPointer");
}

std::optional<std::pair<uint8_t, int>> X11TestClient::key_for(uint32_t keysym) {
  if (keysyms_.empty()) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    min_keycode_ = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, min_keycode_, count), nullptr);
    if (!r) {
      fail("GetKeyboardMapping failed");
      return std::nullopt;
    }
    keysyms_per_keycode_ = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
    std::free(r);
  }
  // The plain level of every key first, so that a keysym on two keys takes
  // the one that needs no Shift.
  for (int level = 0; level < 2 && level < keysyms_per_keycode_; ++level) {
    for (size_t i = 0; i * keysyms_per_keycode_ < keysyms_.size(); ++i) {
      if (keysyms_[i * keysyms_per_keycode_ + static_cast<size_t>(level)] == keysym)
        return std::make_pair(static_cast<uint8_t>(min_keycode_ + i), level);
    }
  }
  return std::nullopt;
}

bool X11TestClient::tap(uint32_t keysym, bool shift) {
  constexpr uint32_t SHIFT_L = 0xffe1;
  const auto code = key_for(keysym);
  const auto shift_code = key_for(SHIFT_L);
  if (!code || !shift_code) {
    fail("no key gives keysym " + std::to_string(keysym));
    return false;
  }
  const bool with_shift = shift || code->second == 1;
  if (with_shift) key(shift_code->first, true);
  key(code->first, true);
  key(code->first, false);
  if (with_shift) key(shift_code->first, false);
  return true;
}

bool X11TestClient::type_text(std::string_view text) {
  constexpr uint32_t RETURN = 0xff0d;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Printable ASCII characters are their own keysyms.
    const bool printable = c >= 0x20 && c <= 0x7e;
    if (ch != '\n' && !printable) {
      fail("cannot type the character " + std::to_string(int(c)));
      return false;
    }
    if (!tap(ch == '\n' ? RETURN : c)) return false;
  }
  return true;
}

void X11TestClient::click(int16_t x, int16_t y) {
  motion(x, y);
  button(1, true);
  button(1, false);
}

std::optional<X11TestClient::Rect> X11TestClient::geometry(xcb_window_t w) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
  if (!g) return std::nullopt;
  Rect rect{0, 0, g->width, g->height};
  std::free(g);
  xcb_translate_coordinates_reply_t* t =
      xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root(), 0, 0), nullptr);
  if (!t) return std::nullopt;
  rect.x = t->dst_x;
  rect.y = t->dst_y;
  std::free(t);
  return rect;
}

void X11TestClient::lower(xcb_window_t w) {
  const uint32_t below = XCB_STACK_MODE_BELOW;
  check(xcb_configure_window_checked(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &below),
        "ConfigureWindow (stack below)");
}

std::vector<xcb_window_t> X11TestClient::top_level_windows() {
  std::vector<xcb_window_t> out;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root()), nullptr);
  if (!tree) {
    fail("QueryTree of the root failed");
    return out;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree);
  out.assign(children, children + xcb_query_tree_children_length(tree));
  std::free(tree);
  return out;
}

namespace {

// The property's reply, or nullptr; the caller frees it.
xcb_get_property_reply_t* get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
  if (r && r->type == XCB_NONE) {
    std::free(r);
    return nullptr;
  }
  return r;
}

}  // namespace

std::optional<std::string> X11TestClient::text_property(xcb_window_t w, xcb_atom_t property) {
  xcb_get_property_reply_t* r = get_property(c_, w, property);
  if (!r) return std::nullopt;
  std::optional<std::string> out;
  if (r->format == 8) {
    out.emplace(static_cast<const char*>(xcb_get_property_value(r)),
                static_cast<size_t>(xcb_get_property_value_length(r)));
  }
  std::free(r);
  return out;
}

std::optional<uint32_t> X11TestClient::cardinal_property(xcb_window_t w, xcb_atom_t property) {
  xcb_get_property_reply_t* r = get_property(c_, w, property);
  if (!r) return std::nullopt;
  std::optional<uint32_t> out;
  if (r->format == 32 && xcb_get_property_value_length(r) >= 4) {
    uint32_t v;
    std::memcpy(&v, xcb_get_property_value(r), sizeof v);
    out = v;
  }
  std::free(r);
  return out;
}

bool X11TestClient::is_viewable(xcb_window_t w) {
  xcb_get_window_attributes_reply_t* r =
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
  if (!r) return false;
  const bool viewable = r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return viewable;
}

void X11TestClient::request_close(xcb_window_t w) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = w;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  check(xcb_send_event_checked(c_, 0, w, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&event)),
        "SendEvent (WM_DELETE_WINDOW)");
}

void X11TestClient::sync() {
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

}  // namespace fw::testing
