#include "platform/linux/x11_input_listener.hpp"

#include <pthread.h>
#include <xcb/xinput.h>

#include <system_error>
#include <thread>

#include "platform/linux/xcb_connection.hpp"
#include "util/log.hpp"

namespace fw::platform::x11 {
namespace {

void count_events(std::shared_ptr<Connection> conn, uint8_t xi_opcode,
                  std::shared_ptr<ActivityCounters> counters) {
  ::pthread_setname_np(::pthread_self(), ACTIVITY_THREAD_NAME);
  try {
    xcb_connection_t* c = conn->get();
    while (XcbPtr<xcb_generic_event_t> event{xcb_wait_for_event(c)}) {
      if ((event->response_type & 0x7F) != XCB_GE_GENERIC) continue;
      const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (ge->extension != xi_opcode) continue;
      switch (ge->event_type) {
        case XCB_INPUT_RAW_KEY_PRESS:
          counters->keystrokes.fetch_add(1, std::memory_order_relaxed);
          break;
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_MOTION:
          counters->mouse_events.fetch_add(1, std::memory_order_relaxed);
          break;
        default:
          break;
      }
    }
    Status health = conn->healthy();
    log::activity().warn("input listener ended: {}",
                         health.ok() ? std::string("event wait ended") : health.error().display());
  } catch (const std::exception& e) {
    log::activity().warn("input listener ended: {}", e.what());
  } catch (...) {
    log::activity().warn("input listener ended: unknown exception");
  }
}

Status subscribe(const Connection& conn, uint8_t& xi_opcode) {
  xcb_connection_t* c = conn.get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
  if (!ext || !ext->present) return Error::msg("the X server has no XInput extension");
  xi_opcode = ext->major_opcode;

  // Announcing 2.2 makes the server send raw events whatever grabs are active.
  FW_TRY(auto version, await_reply<xcb_input_xi_query_version_reply_t>(
                           c, xcb_input_xi_query_version(c, 2, 2), xcb_input_xi_query_version_reply,
                           "asking for XInput 2"));
  if (version->major_version < 2)
    return Error::fmt("the X server has XInput {}.{}, not 2", version->major_version,
                      version->minor_version);

  struct {
    xcb_input_event_mask_t header;
    uint32_t mask;
  } selection = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                 XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                     XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
  return await_check(c, xcb_input_xi_select_events_checked(c, conn.root(), 1, &selection.header),
                     "selecting raw input events");
}

}  // namespace

X11InputListener::X11InputListener(std::string display) : display_(std::move(display)) {}

Status X11InputListener::start(std::shared_ptr<ActivityCounters> counters) {
  const auto failed = [](Error e) -> Status {
    log::activity().warn("input listener not started: {}", e.display());
    return e;
  };
  auto conn = Connection::open(display_);
  if (!conn.ok()) return failed(std::move(conn).error());
  uint8_t xi_opcode = 0;
  if (Status s = subscribe(**conn, xi_opcode); !s.ok()) return failed(std::move(s).error());
  try {
    std::thread(count_events, std::move(conn).value(), xi_opcode, std::move(counters)).detach();
  } catch (const std::system_error& e) {
    return failed(Error::msg(e.what()).context("starting the listener thread"));
  }
  return ok_status();
}

}  // namespace fw::platform::x11
