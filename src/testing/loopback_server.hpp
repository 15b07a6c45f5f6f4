#pragma once
// Starting a cpp-httplib server of the test fakes on 127.0.0.1.

#include <thread>

#include "util/result.hpp"

namespace httplib {
class Server;
}  // namespace httplib

namespace fw::testing {

/// Binds 127.0.0.1 (port 0: any free port), runs the server on `thread` and
/// waits until it serves (before that, the server's stop() would be lost).
/// Gives the port.
Result<int> serve_on_loopback(httplib::Server& server, int port, std::thread& thread);

}  // namespace fw::testing
