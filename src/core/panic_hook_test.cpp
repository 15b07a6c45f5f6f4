#include "core/panic_hook.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "testing/agent_home.hpp"
#include "util/panic.hpp"

namespace fw {
namespace {

using ::testing::KilledBySignal;

// Each death test forks: the child installs the hook and dies, the parent
// reads what the child left in the shared temporary home.
class PanicHookTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  std::vector<std::string> markers() const { return home_.startup_markers(); }
  testing::AgentHome home_;
};

[[noreturn]] void throw_on_a_thread() {
  std::thread([] { throw std::runtime_error("worker failed"); }).join();
  std::abort();  // not reached: the escaping exception ends the process
}

TEST_F(PanicHookTest, FatalErrorIsRecordedOnceThenReported) {
  const int line = __LINE__ + 4;
  EXPECT_EXIT(
      {
        install_panic_hook();
        FW_PANIC("boom {}", 42);
      },
      KilledBySignal(SIGABRT), "panicked at .*panic_hook_test.cpp:[0-9]+: boom 42");
  // One line only: the abort() that follows the report adds none.
  EXPECT_EQ(markers(),
            (std::vector<std::string>{fmt::format("PANIC at {}:{}: boom 42", __FILE__, line)}));
}

TEST_F(PanicHookTest, EscapingExceptionsOnAnyThread) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        throw_on_a_thread();
      },
      KilledBySignal(SIGABRT), "panicked at <unknown location>: worker failed");
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::thread([] { throw 42; }).join();
      },
      KilledBySignal(SIGABRT), "panicked at <unknown location>: <non-string panic payload>");
  EXPECT_EQ(markers(), (std::vector<std::string>{
                           "PANIC at <unknown location>: worker failed",
                           "PANIC at <unknown location>: <non-string panic payload>",
                       }));
}

TEST_F(PanicHookTest, FatalSignals) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        // A real fault: a store to a page that may only be read.
        void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
      },
      KilledBySignal(SIGSEGV), "panicked at <unknown location>: fatal signal SIGSEGV");
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::abort();
      },
      KilledBySignal(SIGABRT), "fatal signal SIGABRT");
  EXPECT_EXIT(
      {
        install_panic_hook();
        ::raise(SIGBUS);
      },
      KilledBySignal(SIGBUS), "fatal signal SIGBUS");
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::thread([] { ::raise(SIGFPE); }).join();
      },
      KilledBySignal(SIGFPE), "fatal signal SIGFPE");
  const auto lines = markers();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "PANIC at <unknown location>: fatal signal SIGSEGV",
                       "PANIC at <unknown location>: fatal signal SIGABRT",
                       "PANIC at <unknown location>: fatal signal SIGBUS",
                       "PANIC at <unknown location>: fatal signal SIGFPE",
                   }));
}

TEST_F(PanicHookTest, FatalRunErrorWritesBothLines) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        fatal_run_error("no display");
      },
      KilledBySignal(SIGABRT),
      "panicked at .*: error while running Fennowick desktop agent: no display");
  const auto lines = markers();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "FATAL run: no display");
  EXPECT_TRUE(lines[1].starts_with("PANIC at ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": error while running Fennowick desktop agent: no display"))
      << lines[1];
}

void noisy_previous_hook(const std::string& location, const std::string& message) {
  std::fprintf(stderr, "previous hook saw %s / %s\n", location.c_str(), message.c_str());
}

TEST_F(PanicHookTest, PreviousHookStillRunsWhenTheLineCannotBeWritten) {
  std::filesystem::create_directories(home_.app_folder());
  testing::write_file(home_.logs_folder(), "not a folder");
  EXPECT_EXIT(
      {
        set_panic_hook(&noisy_previous_hook);
        install_panic_hook();
        FW_PANIC("unrecorded");
      },
      KilledBySignal(SIGABRT), "previous hook saw .*panic_hook_test.cpp:[0-9]+ / unrecorded");
  EXPECT_EQ(testing::read_file(home_.logs_folder()), "not a folder");
}

TEST(PanicLine, Format) { EXPECT_EQ(panic_line("src/a.cpp:7", "m"), "PANIC at src/a.cpp:7: m"); }

// A library that installs its own handler after ours and passes the signals
// it does not want on to the one it found (JavaScriptCore does so for
// SIGSEGV). Ours must still end the process, once, rather than raise the
// signal back into the library's handler for ever.
struct sigaction g_handler_before {};
volatile sig_atomic_t g_chained_calls = 0;

void chaining_handler(int sig, siginfo_t* info, void* context) {
  g_chained_calls = g_chained_calls + 1;
  if (g_chained_calls > 1) ::_exit(3);  // the signal came back: it would go round for ever
  g_handler_before.sa_sigaction(sig, info, context);
}

TEST_F(PanicHookTest, FatalSignalPassedOnByAnotherHandlerEndsTheProcess) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        struct sigaction chaining {};
        chaining.sa_sigaction = &chaining_handler;
        chaining.sa_flags = SA_SIGINFO;
        sigemptyset(&chaining.sa_mask);
        ::sigaction(SIGSEGV, &chaining, &g_handler_before);
        ::raise(SIGSEGV);
      },
      KilledBySignal(SIGSEGV), "panicked at <unknown location>: fatal signal SIGSEGV");
  EXPECT_EQ(markers(),
            (std::vector<std::string>{"PANIC at <unknown location>: fatal signal SIGSEGV"}));
}

}  // namespace
}  // namespace fw
