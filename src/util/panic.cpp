#include "util/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fw {
namespace {
std::atomic<PanicHook> g_hook{nullptr};
}

PanicHook set_panic_hook(PanicHook hook) { return g_hook.exchange(hook); }
PanicHook current_panic_hook() { return g_hook.load(); }

void panic_at(const char* file, int line, const std::string& message) {
  const std::string location = file ? fmt::format("{}:{}", file, line) : "<unknown location>";
  if (PanicHook hook = g_hook.load()) hook(location, message);
  std::fprintf(stderr, "panicked at %s: %s\n", location.c_str(), message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fw
