#include "platform/linux/xcb_connection.hpp"

#include <array>
#include <cstring>

namespace fw::platform::x11 {
namespace {

const char* core_error_name(uint8_t code) {
  static constexpr std::array<const char*, 18> NAMES = {
      nullptr,       "BadRequest",  "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor",   "BadFont",     "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColormap", "BadGContext", "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  return code < NAMES.size() ? NAMES[code] : nullptr;
}

const char* connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "socket, pipe or stream error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "bad display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "no such screen";
    default:
      return "connection refused";
  }
}

}  // namespace

std::string error_text(const xcb_generic_error_t& e) {
  if (const char* name = core_error_name(e.error_code))
    return fmt::format("{} ({})", name, e.error_code);
  return fmt::format("X error {} (request {}.{})", e.error_code, e.major_code, e.minor_code);
}

Error x_error(const xcb_generic_error_t& e, const char* what) {
  return Error::msg(error_text(e)).context(what);
}

Status await_check(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what) {
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  if (error) return x_error(*error, what);
  if (xcb_connection_has_error(c)) return Error::msg("X connection lost").context(what);
  return ok_status();
}

Result<std::shared_ptr<Connection>> Connection::open(const std::string& display) {
  std::shared_ptr<Connection> conn(new Connection());
  const char* env = std::getenv("DISPLAY");
  const std::string shown = !display.empty() ? display : env ? env : "(unset)";
  int screen_number = 0;
  conn->c_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (int err = xcb_connection_has_error(conn->c_))
    return Error::msg(connection_error_text(err)).context("opening X display {}", shown);

  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn->c_));
  for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return Error::msg("no such screen").context("opening X display {}", shown);
  conn->screen_ = it.data;

  struct Want {
    const char* name;
    xcb_atom_t* slot;
  } wants[] = {
      {"_NET_ACTIVE_WINDOW", &conn->atoms_.net_active_window},
      {"_NET_WM_NAME", &conn->atoms_.net_wm_name},
      {"_NET_WM_PID", &conn->atoms_.net_wm_pid},
      {"UTF8_STRING", &conn->atoms_.utf8_string},
      {"COMPOUND_TEXT", &conn->atoms_.compound_text},
      {"_GTK_APPLICATION_ID", &conn->atoms_.gtk_application_id},
  };
  std::array<xcb_intern_atom_cookie_t, std::size(wants)> cookies;
  for (size_t i = 0; i < std::size(wants); ++i)
    cookies[i] =
        xcb_intern_atom(conn->c_, 0, static_cast<uint16_t>(strlen(wants[i].name)), wants[i].name);
  for (size_t i = 0; i < std::size(wants); ++i) {
    auto reply = await_reply<xcb_intern_atom_reply_t>(conn->c_, cookies[i], xcb_intern_atom_reply,
                                                      "interning an atom");
    if (!reply.ok()) return std::move(reply).error().context("opening X display {}", shown);
    *wants[i].slot = (*reply)->atom;
  }
  return conn;
}

Connection::~Connection() {
  if (c_) xcb_disconnect(c_);
}

Status Connection::healthy() const {
  if (int err = xcb_connection_has_error(c_))
    return Error::msg(connection_error_text(err)).context("X connection lost");
  return ok_status();
}

}  // namespace fw::platform::x11
