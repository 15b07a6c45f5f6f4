#include "core/panic_hook.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include "core/startup_log.hpp"
#include "util/fd_write.hpp"
#include "util/panic.hpp"

namespace fw {
namespace {

constexpr const char* UNKNOWN_LOCATION = "<unknown location>";

PanicHook g_previous = nullptr;  // written once by install_panic_hook
std::atomic<bool> g_installed{false};

// For the signal handler, which may not allocate: the log file and its folder,
// resolved at installation ("" when the folders did not resolve).
char g_log_file[PATH_MAX];
char g_logs_folder[PATH_MAX];
// A stack for the handler on the installing thread, so that a stack overflow
// there can still be recorded.
alignas(64) char g_alt_stack[64 * 1024];

void panic_hook(const std::string& location, const std::string& message) {
  append_startup_log(panic_line(location, message));
  if (g_previous) g_previous(location, message);
}

void on_terminate() {
  std::string message = "<non-string panic payload>";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      if (s) message = s;
    } catch (...) {
    }
  }
  panic_with(UNKNOWN_LOCATION, message);
}

// Async-signal-safe pieces of the signal handler.
struct LineBuffer {
  char data[256];
  size_t len = 0;
  void add(const char* s) {
    while (*s && len < sizeof data) data[len++] = *s++;
  }
  void add_number(unsigned long long v) {
    char digits[24];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0 && len < sizeof data) data[len++] = digits[--n];
  }
  std::string_view view() const { return {data, len}; }
};

// mkdir -p with nothing but mkdir(2), for the handler.
void make_folders(const char* path) {
  char partial[PATH_MAX];
  size_t i = 0;
  for (; path[i] != '\0' && i + 1 < sizeof partial; ++i) {
    if (path[i] == '/' && i > 0) {
      partial[i] = '\0';
      ::mkdir(partial, 0700);
    }
    partial[i] = path[i];
  }
  partial[i] = '\0';
  ::mkdir(partial, 0700);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "unknown signal";
  }
}

void on_fatal_signal(int sig, siginfo_t* /*info*/, void* /*context*/) {
  const int saved_errno = errno;
  // The abort() that ends a raised fatal error: the hook has written already.
  if (!panic_in_progress()) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    LineBuffer line;
    line.add_number(now.tv_sec < 0 ? 0ULL : static_cast<unsigned long long>(now.tv_sec));
    line.add(" ");
    line.add("PANIC at <unknown location>: fatal signal ");
    line.add(signal_name(sig));
    line.add("\n");
    if (g_log_file[0] != '\0') {
      make_folders(g_logs_folder);
      const int fd = ::open(g_log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)write_all(fd, line.view());
        ::close(fd);
      }
    }
    LineBuffer report;
    report.add("panicked at <unknown location>: fatal signal ");
    report.add(signal_name(sig));
    report.add("\n");
    (void)write_all(STDERR_FILENO, report.view());
  }
  errno = saved_errno;
  // Raising again with the default action ends the process the way the
  // signal would have without us. SA_RESETHAND puts the default back only
  // when the signal came to this handler first; a library that installed its
  // own handler later and passes signals on to ours (as JavaScriptCore's and
  // the sanitizers' do) is still in place then, and would hand the raised
  // signal back here for ever.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  ::raise(sig);
}

void copy_path(char* out, const std::string& path) {
  out[0] = '\0';
  if (path.size() < PATH_MAX) std::memcpy(out, path.c_str(), path.size() + 1);
}

void install_signal_handlers() {
  if (const auto path = startup_log_path()) {
    copy_path(g_log_file, path->string());
    copy_path(g_logs_folder, path->parent_path().string());
    if (g_logs_folder[0] == '\0') g_log_file[0] = '\0';
  }
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) ::sigaction(sig, &action, nullptr);
}

}  // namespace

std::string panic_line(std::string_view location, std::string_view message) {
  std::string line = "PANIC at ";
  line += location;
  line += ": ";
  line += message;
  return line;
}

void install_panic_hook() {
  if (g_installed.exchange(true)) return;
  g_previous = set_panic_hook(&panic_hook);
  std::set_terminate(&on_terminate);
  install_signal_handlers();
}

void fatal_run_error(std::string_view error_text) {
  append_startup_log(fmt::format("FATAL run: {}", error_text));
  FW_PANIC("error while running Fennowick desktop agent: {}", error_text);
}

}  // namespace fw
