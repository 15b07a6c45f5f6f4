// The agent's executable: everything happens in agent_main.
#include "core/startup.hpp"
#include "shell/desktop_leak_suppressions.hpp"

// Read by the sanitizer runtimes of the sanitizer build only: the desktop
// libraries' process-long caches are not our leaks.
extern "C" const char* __asan_default_options() { return fw::shell::DESKTOP_ASAN_OPTIONS; }
extern "C" const char* __lsan_default_suppressions() {
  return fw::shell::DESKTOP_LEAK_SUPPRESSIONS;
}

int main(int argc, char** argv) { return fw::agent_main(argc, argv); }
