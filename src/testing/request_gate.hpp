#pragma once
// Holds the fake service's answers to one route until the test lets them go,
// so that a test can act while an upload waits in a request: the answer is
// made, and the client gets it only once the gate opens (or the gate ends).

#include <condition_variable>
#include <cstddef>
#include <string>

#include "testing/fake_service.hpp"
#include "util/thread_annotations.hpp"

namespace fw::testing {

class RequestGate {
 public:
  /// Installs itself on `fake` (which must not have started yet), closed,
  /// for requests of that method to that full path (FakeService::api(...)).
  RequestGate(FakeService& fake, std::string method, std::string path);
  /// Opens the gate, so that no answer is held beyond the test.
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  /// Returns once `n` answers in all have reached the gate (held or let go).
  void await_held(size_t n) EXCLUDES(mutex_);
  /// Lets every answer held now and later go.
  void open() EXCLUDES(mutex_);
  /// Holds the answers that come from now on, counting them afresh.
  void close() EXCLUDES(mutex_);

 private:
  void hold() EXCLUDES(mutex_);

  const std::string method_;
  const std::string path_;
  Mutex mutex_;
  std::condition_variable changed_;  // waited on with mutex_.native()
  size_t arrived_ GUARDED_BY(mutex_) = 0;
  bool open_ GUARDED_BY(mutex_) = false;
};

}  // namespace fw::testing
