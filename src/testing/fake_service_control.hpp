#pragma once
// The fake service's inspection and control routes, for tests that run the
// fake-service program as a process of its own (the end-to-end tests). They
// listen on a port of their own on 127.0.0.1, apart from the API, so that
// the API's answers (404 for any path it does not have) stay as the
// service's:
//   GET  /time-entries, /screenshots, /app-usage   what the fake has taken, as JSON arrays
//   GET  /requests                  every request so far: method, path, query
//   POST /projects/<id>/archived    body "true" or "false": archives the project or restores it
//   POST /screenshot-config         body: the JSON answer of GET /screenshots/agent-config

#include <memory>
#include <thread>

#include "testing/fake_service.hpp"
#include "util/result.hpp"

namespace fw::testing {

class FakeServiceControl {
 public:
  explicit FakeServiceControl(FakeService& fake);
  ~FakeServiceControl();
  FakeServiceControl(const FakeServiceControl&) = delete;
  FakeServiceControl& operator=(const FakeServiceControl&) = delete;

  /// Binds 127.0.0.1 (port 0: any free port) and starts serving.
  Status start(int port = 0);
  void stop();
  /// "http://127.0.0.1:PORT".
  std::string url() const;

 private:
  FakeService& fake_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace fw::testing
