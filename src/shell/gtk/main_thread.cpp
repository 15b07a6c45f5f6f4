#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include "util/catching.hpp"
#include "util/log.hpp"

namespace fw::shell::gtk {

MainThread::MainThread() : id_(std::this_thread::get_id()) {}

MainThread::~MainThread() { shutdown(); }

bool MainThread::post(std::function<void()> job) {
  bool schedule = false;
  {
    MutexLock lock(mutex_);
    if (stopped_) return false;
    queue_.push_back(std::move(job));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) {
    // One idle source drains the whole queue; the default context belongs to
    // the main thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<MainThread*>(self)->run_pending();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  return true;
}

void MainThread::run_pending() {
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(mutex_);
      if (queue_.empty() || stopped_) {
        scheduled_ = false;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    run_catching(log::root(), "main-thread job", job);
  }
}

void MainThread::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  // Destroyed here, outside the lock: their waiters learn that nothing ran.
  dropped.clear();
  // An idle source that is still queued finds the queue stopped and ends.
  g_idle_remove_by_data(this);
}

}  // namespace fw::shell::gtk
