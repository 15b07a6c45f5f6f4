#include "testing/request_gate.hpp"

#include <mutex>

namespace fw::testing {

RequestGate::RequestGate(FakeService& fake, std::string method, std::string path)
    : method_(std::move(method)), path_(std::move(path)) {
  // The observer runs on the fake's worker after the answer is made and
  // before it is sent, so waiting in it holds the client's request.
  fake.on_request([this](const RecordedRequest& r, int) {
    if (r.method == method_ && r.path == path_) hold();
  });
}

RequestGate::~RequestGate() { open(); }

void RequestGate::hold() NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock lock(mutex_.native());
  ++arrived_;
  changed_.notify_all();
  while (!open_) changed_.wait(lock);
}

void RequestGate::await_held(size_t n) NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock lock(mutex_.native());
  while (arrived_ < n) changed_.wait(lock);
}

void RequestGate::open() {
  {
    MutexLock lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

void RequestGate::close() {
  MutexLock lock(mutex_);
  open_ = false;
  arrived_ = 0;
}

}  // namespace fw::testing
