#pragma once
// A shared xcb connection with the atoms and extension facts the backends
// need, and helpers that turn xcb's replies and errors into Results. xcb (not
// Xlib) is used because Xlib's default error handler ends the process on the
// first protocol error, and a window that vanishes mid-query is an everyday
// protocol error here. xcb connections are thread-safe; everything this class
// holds is fixed once opened.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace fw::platform::x11 {

/// Frees what xcb hands out with malloc (replies, errors, events).
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

/// A short text for an X protocol error ("BadWindow (3)").
std::string error_text(const xcb_generic_error_t& e);

/// How a request's X error becomes an Error in the context `what`.
using XErrorMeaning = Error (*)(const xcb_generic_error_t& e, const char* what);
/// The plain meaning: the error's text (error_text) in the context `what`.
Error x_error(const xcb_generic_error_t& e, const char* what);

/// Waits for the reply of a request made with `cookie` (xcb_*_reply). A
/// protocol error (as `meaning` tells it), or a broken connection, gives an
/// error in the context `what`.
template <typename Reply, typename Cookie, typename ReplyFn>
Result<XcbPtr<Reply>> await_reply(xcb_connection_t* c, Cookie cookie, ReplyFn reply_fn,
                                  const char* what, XErrorMeaning meaning = x_error) {
  xcb_generic_error_t* err = nullptr;
  XcbPtr<Reply> reply(reply_fn(c, cookie, &err));
  XcbPtr<xcb_generic_error_t> error(err);
  if (error) return meaning(*error, what);
  if (!reply) return Error::msg("X connection lost").context(what);
  return reply;
}

/// Waits for the outcome of a checked request without a reply.
Status await_check(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what);

struct Atoms {
  xcb_atom_t net_active_window = XCB_NONE;
  xcb_atom_t net_wm_name = XCB_NONE;
  xcb_atom_t net_wm_pid = XCB_NONE;
  xcb_atom_t utf8_string = XCB_NONE;
  xcb_atom_t compound_text = XCB_NONE;
  xcb_atom_t gtk_application_id = XCB_NONE;
};

class Connection {
 public:
  /// Connects to the display (nullptr or "" for $DISPLAY), interns the atoms
  /// and asks which extensions are present.
  static Result<std::shared_ptr<Connection>> open(const std::string& display);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  const xcb_setup_t* setup() const { return xcb_get_setup(c_); }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  const Atoms& atoms() const { return atoms_; }
  /// Fails once the connection has broken (the server went away).
  Status healthy() const;

 private:
  Connection() = default;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  Atoms atoms_;
};

}  // namespace fw::platform::x11
