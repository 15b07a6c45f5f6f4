#include "util/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fw {
namespace {
std::atomic<PanicHook> g_hook{&default_panic_report};
std::atomic<bool> g_panicking{false};
thread_local bool t_in_hook = false;
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");
}  // namespace

void default_panic_report(const std::string& location, const std::string& message) {
  std::fprintf(stderr, "panicked at %s: %s\n", location.c_str(), message.c_str());
  std::fflush(stderr);
}

PanicHook set_panic_hook(PanicHook hook) {
  return g_hook.exchange(hook ? hook : &default_panic_report);
}

bool panic_in_progress() { return g_panicking.load(std::memory_order_relaxed); }

void panic_with(const std::string& location, const std::string& message) {
  g_panicking.store(true);
  if (!t_in_hook) {
    t_in_hook = true;
    g_hook.load()(location, message);
  } else {
    // A panic inside the hook: report it plainly and stop.
    default_panic_report(location, message);
  }
  std::abort();
}

void panic_at(const char* file, int line, const std::string& message) {
  panic_with(file ? fmt::format("{}:{}", file, line) : std::string("<unknown location>"), message);
}

}  // namespace fw
