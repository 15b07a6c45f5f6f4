#pragma once
// A pool of threads for tasks that may block (a command waiting on the network,
// a lock or a file). It never starves: a task that finds no idle worker gets a
// new thread at once, so a blocked task never holds up the next one. Workers
// that stay idle for a while end, so a burst of tasks does not leave threads
// behind. Nothing escapes a task: an exception is caught and logged.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "util/thread_annotations.hpp"

namespace fw {

class TaskPool {
 public:
  /// idle_linger: how long a worker with nothing to do waits for a task
  /// before it ends.
  explicit TaskPool(std::string name,
                    std::chrono::milliseconds idle_linger = std::chrono::seconds(30));
  /// Stops taking tasks and waits for the running and queued ones to finish.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// Runs the task on a worker: an idle one if there is one, else a new
  /// thread. Returns false (and drops the task) once the pool is shutting down.
  bool spawn(std::function<void()> task) EXCLUDES(mutex_);

  /// Number of live worker threads, and of those waiting for a task (for
  /// tests and diagnostics).
  size_t workers() const EXCLUDES(mutex_);
  size_t idle_workers() const EXCLUDES(mutex_);

 private:
  void work() EXCLUDES(mutex_);

  const std::string name_;
  const std::chrono::milliseconds linger_;
  mutable Mutex mutex_;
  std::condition_variable cv_;       // tasks queued or stopping
  std::condition_variable done_cv_;  // a worker ended
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  size_t idle_ GUARDED_BY(mutex_) = 0;
  size_t live_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace fw
