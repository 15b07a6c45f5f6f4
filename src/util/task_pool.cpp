#include "util/task_pool.hpp"

#include <exception>

#include "util/log.hpp"

namespace fw {

TaskPool::TaskPool(std::string name, std::chrono::milliseconds idle_linger)
    : name_(std::move(name)), linger_(idle_linger) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_.native());
  stopping_ = true;
  cv_.notify_all();
  // Workers are detached; wait until the last one has left work().
  done_cv_.wait(lock, [&]() NO_THREAD_SAFETY_ANALYSIS { return live_ == 0; });
}

bool TaskPool::spawn(std::function<void()> task) {
  MutexLock lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  // Every queued task beyond the idle workers gets a thread of its own.
  if (queue_.size() > idle_) {
    try {
      std::thread(&TaskPool::work, this).detach();
      ++live_;
    } catch (const std::system_error& e) {
      // No thread could be made: an idle or busy worker takes the task later.
      log::root().error("{}: cannot start a worker thread: {}", name_, e.what());
      if (live_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  } else {
    cv_.notify_one();
  }
  return true;
}

size_t TaskPool::workers() const {
  MutexLock lock(mutex_);
  return live_;
}

size_t TaskPool::idle_workers() const {
  MutexLock lock(mutex_);
  return idle_;
}

void TaskPool::work() {
  std::unique_lock lock(mutex_.native());
  for (;;) {
    // Annotations cannot follow std::unique_lock on the native mutex; every
    // access below happens with the lock held.
    auto has_work = [&]() NO_THREAD_SAFETY_ANALYSIS { return !queue_.empty() || stopping_; };
    bool woke = [&]() NO_THREAD_SAFETY_ANALYSIS {
      if (!queue_.empty()) return true;
      ++idle_;
      bool got = cv_.wait_for(lock, linger_, has_work);
      --idle_;
      return got;
    }();
    auto next = [&]() NO_THREAD_SAFETY_ANALYSIS -> std::function<void()> {
      if (!woke || queue_.empty()) return nullptr;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      return task;
    }();
    if (!next) break;
    lock.unlock();
    try {
      next();
    } catch (const std::exception& e) {
      log::root().error("{}: task failed: {}", name_, e.what());
    } catch (...) {
      log::root().error("{}: task failed with an unknown exception", name_);
    }
    next = nullptr;  // destroy the task's captures outside the lock too
    lock.lock();
  }
  [&]() NO_THREAD_SAFETY_ANALYSIS {
    --live_;
    done_cv_.notify_all();
  }();
}

}  // namespace fw
