// What one capture tick costs on an X11 desktop: the median time of
// sample_foreground with 50 top-level windows on a private Xvfb; the whole
// tick (sample, status update and spool writes on a real spool file) when the
// segment is extended, when it closes (a segment and an app-usage row), and
// when the checkpoint is rewritten; and the process's CPU use while it samples
// every 2 s for a while.
//
//   capture-tick-bench [SECONDS]    (default 60; e.g. 6 for a quick try)
//
// Targets: under 1 ms per sample, under 0.5 % of one core. The tick holds the
// status lock for all but its sample, so a status poll meanwhile waits for
// its spool writes (bridge-roundtrip-bench measures the polls).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "conditions.hpp"
#include "platform/desktop.hpp"
#include "spool/local_db.hpp"
#include "testing/desktop/private_x_server.hpp"
#include "testing/desktop/x11_test_client.hpp"
#include "testing/fake_clock.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "tracking/capture_loop.hpp"
#include "tracking/foreground.hpp"
#include "tracking/tracker.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Spread {
  double median_us, p90_us, max_us;
};

Spread spread(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 9 / 10], us.back()};
}

// "{what}: median N us, p90 N us, max N us{note}" on its own line.
void print_spread(const char* what, const Spread& s, const char* note = "") {
  std::printf("%s: median %.0f us, p90 %.0f us, max %.0f us%s\n", what, s.median_us, s.p90_us,
              s.max_us, note);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "capture-tick-bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds < 2) return fail("the duration must be at least 2 seconds");
  fw::bench::print_conditions("1 (the ticks run on the main thread), plus a private Xvfb");

  auto server = fw::testing::PrivateXServer::start();
  if (!server.ok()) return fail(server.error().display());
  auto client = fw::testing::X11TestClient::connect((*server)->display());
  if (!client.ok()) return fail(client.error().display());
  fw::testing::X11TestClient& x = **client;

  std::vector<xcb_window_t> windows;
  for (int i = 0; i < 50; ++i) {
    xcb_window_t w = x.create_window(static_cast<int16_t>(i * 20), static_cast<int16_t>(i * 12),
                                     400, 300, 0x336699);
    x.set_net_wm_name(w, "Document " + std::to_string(i) + " \u2014 Editor");
    x.set_wm_class(w, "editor", "Editor");
    windows.push_back(w);
  }
  x.set_active_window(windows.back());
  x.sync();

  fw::testing::ScopedEnv env;
  env.set("DISPLAY", (*server)->display());
  fw::platform::Desktop desktop = fw::platform::open_desktop();
  if (desktop.unavailable) return fail(desktop.unavailable->display());
  fw::tracking::ForegroundSampler sampler(desktop.foreground, desktop.idle, desktop.address_bar);

  auto first_start = Clock::now();
  fw::tracking::ForegroundSample first = sampler.sample_foreground(300, true);
  const double first_us = Micros(Clock::now() - first_start).count();
  if (!first.window_title || !first.app_name) return fail("the sample did not see the window");

  const auto time_samples = [&](int n) {
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      fw::tracking::ForegroundSample s = sampler.sample_foreground(300, true);
      us.push_back(Micros(Clock::now() - t0).count());
      if (!s.app_name) std::fprintf(stderr, "capture-tick-bench: a sample missed the window\n");
    }
    return spread(std::move(us));
  };
  const Spread active = time_samples(1000);
  // Without a window manager's _NET_ACTIVE_WINDOW: the focus, climbed to its top level.
  x.remove_active_window();
  x.set_focus(windows[25]);
  x.sync();
  const Spread focus = time_samples(1000);
  x.set_active_window(windows.back());
  x.sync();

  std::printf("first sample (reads the application entries): %.0f us\n", first_us);
  print_spread("sample_foreground, active window", active, " (1000 samples; target < 1000 us)");
  print_spread("sample_foreground, focus fallback", focus);
  std::fflush(stdout);

  // Whole ticks against a spool file, on a fake clock so that each tick can
  // be made to extend, close or checkpoint the segment.
  {
    fw::testing::TempDir dir;
    auto spool = fw::spool::LocalDb::open(dir / "agent.db");
    if (!spool.ok()) return fail(spool.error().detail);
    fw::testing::FakeClock clock;
    fw::tracking::TrackerEnvironment tick_env;
    tick_env.clock = &clock;
    tick_env.desktop = desktop;
    fw::tracking::Tracker tracker(std::move(spool).value(), std::move(tick_env));
    fw::tracking::CaptureSession session;
    session.workspace_id = "bench";
    session.shutdown = std::make_shared<fw::ShutdownSignal>();
    session.app_usage = std::make_shared<fw::tracking::AppUsagePolicyCell>(
        fw::tracking::AppUsagePolicy{true, true, true, false});
    session.counters = std::make_shared<fw::platform::ActivityCounters>();
    {
      tracker.with_state(
          [](fw::tracking::Tracker::LockedState& locked) { locked.state.status.running = true; });
    }
    fw::tracking::CaptureLoop loop(tracker, session);
    loop.begin();
    const auto time_ticks = [&](int n, std::chrono::seconds step, bool switch_window) {
      std::vector<double> us;
      for (int i = 0; i < n; ++i) {
        if (switch_window) {
          x.set_active_window(windows[static_cast<size_t>(i % 2)]);
          x.sync();
        }
        clock.advance(step);
        auto t0 = Clock::now();
        loop.tick();
        us.push_back(Micros(Clock::now() - t0).count());
      }
      return spread(std::move(us));
    };
    const Spread extend = time_ticks(500, std::chrono::seconds(10), false);
    const Spread close = time_ticks(500, std::chrono::seconds(10), true);
    const Spread checkpoint = time_ticks(500, std::chrono::seconds(30), false);
    x.set_active_window(windows.back());
    x.sync();
    print_spread("capture tick, segment extended", extend);
    print_spread("capture tick, segment closed (segment + app usage written)", close);
    print_spread("capture tick, checkpoint rewritten", checkpoint);
    std::fflush(stdout);
  }

  // One sample every 2 s, as the capture loop takes them.
  const auto period = std::chrono::seconds(2);
  const double cpu0 = cpu_seconds();
  const auto start = Clock::now();
  int samples = 0;
  for (auto next = start; next < start + std::chrono::seconds(seconds); next += period) {
    std::this_thread::sleep_until(next);
    (void)sampler.sample_foreground(300, true);
    ++samples;
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu0;
  std::printf(
      "cpu over %.0f s (%d samples every 2 s): %.4f %% of one core "
      "(%.1f ms of cpu; target < 0.5 %%)\n",
      wall, samples, 100.0 * cpu / wall, cpu * 1000);
  return 0;
}
