// e2e-host: the whole agent (start-up, spool, tracker, commands, setup, tray,
// background sync, the real Linux desktop layer and keyring) with its windows
// served to a browser instead of GTK web views (testing/page_host). The
// end-to-end tests open its pages in headless Chromium.
//
//   e2e-host [agent arguments...]
//
// FW_PAGE_HOST_PORT chooses the port on 127.0.0.1 (any free one when unset).
// Once it listens it prints "page-host listening on http://127.0.0.1:N" on
// standard output. It exits as the agent does (tray quit, SIGINT, SIGTERM,
// after an installer has started), with the agent's exit code.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/startup.hpp"
#include "shell/desktop_leak_suppressions.hpp"
#include "testing/page_host.hpp"

extern "C" const char* __asan_default_options() { return fw::shell::DESKTOP_ASAN_OPTIONS; }
extern "C" const char* __lsan_default_suppressions() {
  return fw::shell::DESKTOP_LEAK_SUPPRESSIONS;
}

int main(int argc, char** argv) {
  fw::testing::PageHostOptions options;
  if (const char* port = std::getenv("FW_PAGE_HOST_PORT"); port && *port)
    options.port = std::atoi(port);
  options.on_listening = [](const std::string& origin) {
    std::printf("page-host listening on %s\n", origin.c_str());
    std::fflush(stdout);
  };
  return fw::TEST_run(argc, argv,
                      [options](fw::shell::AppContext context, fw::shell::AppHooks hooks,
                                std::shared_ptr<fw::shell::ManagedState> state) {
                        return fw::testing::build_page_host(options, std::move(context),
                                                            std::move(hooks), std::move(state));
                      });
}
