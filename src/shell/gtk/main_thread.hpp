#pragma once
// The main thread of the GTK application: jobs posted from any thread run
// there, in order, from the GLib main loop. call() runs a job there and waits
// for its result; on the main thread itself it runs at once. After shutdown()
// nothing runs any more: queued jobs are destroyed unrun and waiting callers
// get an error, so no caller waits for ever on a loop that has ended.

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "util/result.hpp"
#include "util/thread_annotations.hpp"

namespace fw::shell::gtk {

class MainThread {
 public:
  /// The calling thread becomes the main thread.
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_current() const { return std::this_thread::get_id() == id_; }

  /// Queues a job for the main thread. Returns false after shutdown().
  bool post(std::function<void()> job) EXCLUDES(mutex_);

  /// Runs the job on the main thread and returns its result.
  template <typename T>
  Result<T> call(std::function<Result<T>()> job) {
    if (is_current()) return job();
    auto task = std::make_shared<std::packaged_task<Result<T>()>>(std::move(job));
    std::future<Result<T>> result = task->get_future();
    // The queue holds the only reference: a job that shutdown() destroys
    // unrun breaks its promise, and the wait below ends. A reference kept
    // here would keep the promise alive, and the caller waiting for ever.
    if (!post([task = std::move(task)] { (*task)(); }))
      return Error::msg("the application has ended");
    try {
      return result.get();
    } catch (const std::future_error&) {
      return Error::msg("the application has ended");
    }
  }
  Status call_status(std::function<Status()> job) { return call<void>(std::move(job)); }

  /// Runs the queued jobs; called from the main loop's idle source.
  void run_pending() EXCLUDES(mutex_);
  /// Stops taking jobs and destroys the queued ones (main thread only).
  void shutdown() EXCLUDES(mutex_);

 private:
  const std::thread::id id_;
  Mutex mutex_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool scheduled_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace fw::shell::gtk
