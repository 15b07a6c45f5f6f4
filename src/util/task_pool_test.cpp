#include "util/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;

// Blocks each caller until `count` callers are inside at the same time.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : count_(count) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == count_) cv_.notify_all();
    return cv_.wait_for(lock, testing::PATIENCE, [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
  int arrived_ = 0;
};

TEST(TaskPool, BlockedTasksNeverHoldUpLaterOnes) {
  // Every task waits until all of them run at once: a pool with a fixed number
  // of threads below 40 would never finish this.
  constexpr int TASKS = 40;
  Rendezvous all(TASKS);
  std::atomic<int> met{0};
  {
    TaskPool pool("test-pool");
    for (int i = 0; i < TASKS; ++i) {
      ASSERT_TRUE(pool.spawn([&] {
        if (all.arrive_and_wait()) ++met;
      }));
    }
  }  // the destructor waits for every task
  EXPECT_EQ(met.load(), TASKS);
}

TEST(TaskPool, IdleWorkersAreReusedAndEndAfterLingering) {
  TaskPool pool("test-pool", 200ms);
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  for (int i = 0; i < 5; ++i) {
    pool.spawn([&] {
      std::lock_guard lock(m);
      ++done;
      cv.notify_all();
    });
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, testing::PATIENCE, [&] { return done == i + 1; }));
    }
    // Wait until the worker is back waiting for work: a task spawned before
    // would rightly get a thread of its own. A time-out here fails the test,
    // rather than leaving it to fail later for a reason it does not show.
    ASSERT_TRUE(testing::eventually([&] { return pool.idle_workers() == pool.workers(); }))
        << pool.workers() << " workers, " << pool.idle_workers() << " idle";
  }
  // One task at a time: the first worker served them all.
  EXPECT_EQ(pool.workers(), 1u);
  EXPECT_TRUE(testing::eventually([&] { return pool.workers() == 0; }));
}

TEST(TaskPool, ExceptionsAreCaughtAndLogged) {
  testing::LogCapture logs;
  std::atomic<bool> after{false};
  {
    TaskPool pool("test-pool");
    pool.spawn([] { throw std::runtime_error("boom"); });
    pool.spawn([] { throw 7; });
    pool.spawn([&] { after = true; });
  }
  EXPECT_TRUE(after.load());
  EXPECT_TRUE(logs.contains("test-pool: task failed: boom")) << logs.dump();
  EXPECT_TRUE(logs.contains("test-pool: task failed with an unknown exception")) << logs.dump();
}

}  // namespace
}  // namespace fw
