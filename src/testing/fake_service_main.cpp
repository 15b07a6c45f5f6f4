// fake-service: runs the fake of the service's HTTP API on 127.0.0.1 so that
// the agent can be tried by hand. It prints the API base URL and the
// connection code that pairs the agent with it, then one line per request,
// and runs until interrupted (Ctrl-C) or terminated.
//
//   fake-service [--port N] [--workspace UUID] [--token TOKEN]
//                [--project UUID=NAME]... [--archived-project UUID=NAME]...
//                [--control-port N] [--screenshot-interval SECONDS]
//
// Projects given on the command line replace the three built-in ones. With
// --control-port (0: any free port) it also serves the inspection and
// control routes of testing/fake_service_control and prints their address.
// With --screenshot-interval the workspace asks for screenshots at that
// interval (otherwise it asks for none). GET /fake/received with the token
// answers what the fake has taken so far.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/token_store.hpp"
#include "testing/fake_service.hpp"
#include "testing/fake_service_control.hpp"
#include "testing/stop_signals.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fake-service [--port N] [--workspace UUID] [--token TOKEN]\n"
               "                    [--project UUID=NAME]... [--archived-project UUID=NAME]...\n"
               "                    [--control-port N] [--screenshot-interval SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fw::testing::FakeServiceConfig config;
  int port = 0;
  std::optional<int> control_port;
  long screenshot_interval = 0;
  std::vector<fw::testing::FakeProject> projects;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--port") {
      port = std::atoi(argv[++i]);
    } else if (arg == "--control-port") {
      control_port = std::atoi(argv[++i]);
    } else if (arg == "--screenshot-interval") {
      char* end = nullptr;
      screenshot_interval = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || screenshot_interval <= 0) return usage();
    } else if (arg == "--workspace") {
      config.workspace_id = argv[++i];
    } else if (arg == "--token") {
      config.token = argv[++i];
    } else if (arg == "--project" || arg == "--archived-project") {
      std::string_view spec = argv[++i];
      size_t eq = spec.find('=');
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == spec.size()) return usage();
      projects.push_back({std::string(spec.substr(0, eq)), std::string(spec.substr(eq + 1)),
                          arg == "--archived-project"});
    } else {
      return usage();
    }
  }

  if (!projects.empty()) config.projects = projects;
  if (!config.token.empty() && config.token.rfind(fw::TOKEN_PREFIX, 0) != 0)
    std::fprintf(stderr, "fake-service: the agent accepts only tokens that start with %s\n",
                 std::string(fw::TOKEN_PREFIX).c_str());

  // Block the stop signals before any thread starts, then wait for one.
  const fw::testing::StopSignals stop_signals;

  fw::testing::FakeService fake(config);
  fake.add_task(config.projects[0].id, {{"id", "44444444-4444-4444-8444-444444444444"},
                                        {"projectId", config.projects[0].id},
                                        {"name", "Landing page"},
                                        {"description", "New hero section"},
                                        {"status", "in_progress"},
                                        {"updatedAt", "2024-01-15T09:30:00Z"}});
  if (screenshot_interval > 0) {
    nlohmann::json policy = fw::testing::FakeService::default_screenshot_config();
    policy["enabled"] = true;
    policy["intervalSeconds"] = screenshot_interval;
    fake.set_screenshot_config(policy);
  }
  fake.on_request([](const fw::testing::RecordedRequest& r, int status) {
    std::printf("%s %s%s%s -> %d\n", r.method.c_str(), r.path.c_str(), r.query.empty() ? "" : "?",
                r.query.c_str(), status);
    std::fflush(stdout);
  });
  if (auto started = fake.start(port); !started.ok()) {
    std::fprintf(stderr, "fake-service: %s\n", started.error().display().c_str());
    return 1;
  }
  fw::testing::FakeServiceControl control(fake);
  if (control_port) {
    if (auto started = control.start(*control_port); !started.ok()) {
      std::fprintf(stderr, "fake-service: control: %s\n", started.error().display().c_str());
      return 1;
    }
    std::printf("fake-service control on %s\n", control.url().c_str());
  }
  std::printf("fake-service listening on %s\n", fake.base_url().c_str());
  std::printf("connection code:\n%s\n", fake.connection_code().c_str());
  std::fflush(stdout);

  (void)stop_signals.wait();
  control.stop();
  fake.stop();
  return 0;
}
