// soak-agent: the agent's tracking core as a process of its own, for the soak
// test that kills it at random moments. The real agent starts tracking only
// from its page or its tray; this program starts a session at once, with what
// the agent itself uses under it: the per-user folders and the instance lock,
// the spool opened and recovered as start-up does it (open_agent_spool and
// Tracker::create), the real X11 desktop, the capture, sync and screenshot
// loops and the background sync, against the service the settings name. The token comes from the
// command line into an in-memory store (the fake service's token; the soak
// has no keyring).
//
//   soak-agent --token TOKEN
//
// It prints one line once the session runs, flushed at once because a
// SIGKILL may follow any moment:
//   soak-agent: spool=healthy recovered=SECONDS tracking_since=UNIX_MS
// and on SIGTERM or SIGINT stops the session as the tray's quit does (the
// last segment written, the final upload pass), ends the background sync and
// prints "soak-agent: stopped" before it exits 0.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/background_sync_sources.hpp"
#include "core/startup.hpp"
#include "core/tracking_control.hpp"
#include "platform/credentials.hpp"
#include "testing/fake_app.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/stop_signals.hpp"
#include "tracking/background_sync.hpp"
#include "tracking/tracker.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace {

using namespace fw;

int fail_with(const std::string& why) {
  std::fprintf(stderr, "soak-agent: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string token;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--token") token = argv[i + 1];
  }
  if (token.empty()) return fail_with("usage: soak-agent --token TOKEN");

  // Blocked before any thread starts; taken by the wait below.
  const testing::StopSignals stop_signals;

  log::init_from_env();
  auto opened = open_agent_spool();
  if (opened.secondary) return fail_with("another agent holds the spool");
  const tracking::Tracker::Created created = tracking::Tracker::create(std::move(opened));
  const std::shared_ptr<tracking::Tracker> tracker = created.tracker;

  auto store = std::make_shared<testing::MemoryCredentialStore>();
  store->set_secret(platform::TOKEN_SERVICE, platform::TOKEN_USER, token);
  testing::FakeApp app(testing::two_window_context());
  tracker->screenshot_notifier.set([](uint32_t) {});

  ShutdownSignal background_stop;
  std::thread background([&] {
    tracking::background_sync_loop(*tracker, background_sync_sources(store), background_stop);
  });

  if (auto started = start_tracking(*tracker, *store, app); !started.ok()) {
    background_stop.trigger();
    background.join();
    return fail_with("start: " + started.error().display());
  }
  const uint64_t recovered = tracker->status().recovered_seconds;
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      system_clock().now().time_since_epoch());
  std::printf("soak-agent: spool=%s recovered=%llu tracking_since=%lld\n",
              std::string(tracking::local_db_state_text(created.facts.state)).c_str(),
              static_cast<unsigned long long>(recovered), static_cast<long long>(since.count()));
  std::fflush(stdout);

  (void)stop_signals.wait();
  stop_tracking(*tracker, app);
  background_stop.trigger();
  background.join();
  std::printf("soak-agent: stopped\n");
  std::fflush(stdout);
  return 0;
}
