#include "platform/linux/x11_idle.hpp"

#include <xcb/screensaver.h>

namespace fw::platform::x11 {

X11Idle::X11Idle(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {
  const xcb_query_extension_reply_t* ext =
      xcb_get_extension_data(conn_->get(), &xcb_screensaver_id);
  present_ = ext && ext->present;
}

Result<uint64_t> X11Idle::idle_milliseconds() {
  if (!present_) return Error::msg("the X server has no MIT-SCREEN-SAVER extension");
  xcb_connection_t* c = conn_->get();
  FW_TRY(auto info, await_reply<xcb_screensaver_query_info_reply_t>(
                        c, xcb_screensaver_query_info(c, conn_->root()),
                        xcb_screensaver_query_info_reply, "reading the idle time"));
  return uint64_t{info->ms_since_user_input};
}

}  // namespace fw::platform::x11
