#include "testing/loopback_server.hpp"

#include <httplib.h>

#include <chrono>

namespace fw::testing {

Result<int> serve_on_loopback(httplib::Server& s, int port, std::thread& thread) {
  if (port == 0) {
    port = s.bind_to_any_port("127.0.0.1");
    if (port <= 0) return Error::msg("binding 127.0.0.1 on any port failed");
  } else if (!s.bind_to_port("127.0.0.1", port)) {
    return Error::fmt("binding 127.0.0.1 port {} failed", port);
  }
  thread = std::thread([&s] { s.listen_after_bind(); });
  for (int i = 0; i < 5000 && !s.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.is_running()) return Error::fmt("the server on 127.0.0.1 port {} did not start", port);
  return port;
}

}  // namespace fw::testing
