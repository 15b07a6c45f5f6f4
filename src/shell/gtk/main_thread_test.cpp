#include "shell/gtk/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "testing/eventually.hpp"

namespace fw::shell::gtk {
namespace {

using namespace std::chrono_literals;

// The agent's quit: the loop has ended while a command waits for a job it
// queued for the main thread. The job is dropped unrun and the command gets
// an error; a command that waited for ever kept the task pool, and so the
// process, from ending.
TEST(MainThread, ShutdownAnswersACallerWhoseJobIsQueued) {
  MainThread main;
  std::atomic<bool> ran{false};
  std::promise<Status> answer;
  std::future<Status> answered = answer.get_future();
  std::thread caller([&] {
    answer.set_value(main.call_status([&]() -> Status {
      ran = true;
      return {};
    }));
  });
  // Queued: its idle source waits on the default context, which this test
  // never runs.
  ASSERT_TRUE(
      fw::testing::eventually([] { return g_main_context_pending(nullptr) != FALSE; }, 60s));
  main.shutdown();
  if (answered.wait_for(60s) != std::future_status::ready) {
    caller.detach();  // it waits for ever; the process ends it
    FAIL() << "the caller still waits after the shutdown";
  }
  caller.join();
  const Status status = answered.get();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "the application has ended");
  EXPECT_FALSE(ran);
}

// After the shutdown nothing is queued any more: a call fails at once.
TEST(MainThread, CallAfterShutdownFails) {
  MainThread main;
  main.shutdown();
  std::promise<Status> answer;
  std::thread caller([&] { answer.set_value(main.call_status([] { return ok_status(); })); });
  caller.join();
  const Status status = answer.get_future().get();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "the application has ended");
}

}  // namespace
}  // namespace fw::shell::gtk
