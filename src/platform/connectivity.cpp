#include "platform/connectivity.hpp"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace fw::platform {
namespace {

// Where the probe thread leaves its one answer. Shared by the thread and the
// waiter, so a waiter that gave up can go while the thread still runs.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Connectivity> answer;
};

}  // namespace

Connectivity probe_connectivity_with(ConnectivityQuery query, std::chrono::milliseconds timeout) {
  auto slot = std::make_shared<AnswerSlot>();
  try {
    std::thread([slot, query = std::move(query)] {
      Connectivity answer = Connectivity::Unknown;
      try {
        pthread_setname_np(pthread_self(), std::string(CONNECTIVITY_THREAD_NAME).c_str());
        answer = query();
      } catch (...) {
        // Nothing escapes the thread; the waiter then hears Unknown.
      }
      {
        std::lock_guard lock(slot->mutex);
        slot->answer = answer;
      }
      slot->ready.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return Connectivity::Unknown;
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->ready.wait_for(lock, timeout, [&] { return slot->answer.has_value(); }))
    return Connectivity::Unknown;
  return *slot->answer;
}

Connectivity probe_connectivity() {
  return probe_connectivity_with(&query_network_connectivity, CONNECTIVITY_TIMEOUT);
}

ConnectivityProbe call_connectivity_probe() {
  return [] { return probe_connectivity(); };
}

}  // namespace fw::platform
