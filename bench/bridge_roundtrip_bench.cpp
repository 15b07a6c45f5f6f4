// How long a page waits for the tracker's status: one cmd_status round trip
// through the real WebKit bridge (the page's postMessage, the main thread's
// dispatch, the command handler's task on the application's pool, the
// status and its JSON, the reply back into the page), timed in the page with
// performance.now() over many calls, while a tracking session runs whose
// capture loop writes segments to a spool file.
//
//   bridge-roundtrip-bench [CALLS] [PAUSE_MS]    (default 1000 calls, 20 ms apart)
//
// Everything is the agent's own but the desktop and the service: the GTK
// application with the embedded pages, the program's command handler, a
// tracker on a spool file with the real clock, and a session started by the
// page's cmd_start (capture every 2 s, uploads every 10 s to the fake service
// on loopback). The foreground window is a fake whose title changes every
// third sample, so a segment of 6 s closes, and is written with its
// app-usage span, every third tick. The page's main window is shown, as it
// is when someone looks at the status.
//
// Prints the calls, the median, p90, p99 and maximum in the page, the same
// for the agent's part (from the handler taking the call to the answer), and
// how many ticks and segments the capture loop made meanwhile. Target: p99
// under 5 ms, so a page polling the status never stutters; the figure is
// reported against it, not asserted. Exits 0 when every step ran and every
// call was answered with the running session's status. Run it through
// scripts/bench.sh (a private Xvfb and D-Bus session).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conditions.hpp"
#include "core/app_state.hpp"
#include "core/autostart.hpp"
#include "core/commands.hpp"
#include "core/settings.hpp"
#include "platform/credentials.hpp"
#include "spool/local_db.hpp"
#include "spool/queue.hpp"
#include "testing/agent_home.hpp"
#include "testing/desktop/gtk_rig.hpp"
#include "testing/fake_service.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/tracker_rig.hpp"
#include "tracking/tracker.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string PROJECT = "11111111-1111-4111-8111-111111111111";

int fail(const std::string& what) {
  std::fprintf(stderr, "bridge-roundtrip-bench: %s\n", what.c_str());
  return 1;
}

// The foreground window of someone who moves on every few seconds: the same
// application, a new title every third sample (a 6 s segment at the 2 s
// capture interval; segments shorter than 5 s are never written).
class RotatingWindow final : public fw::platform::ForegroundSource {
 public:
  fw::Result<fw::platform::ForegroundWindow> foreground_window() override {
    const uint64_t n = samples_.fetch_add(1);
    fw::platform::ForegroundWindow w;
    w.app_name = "Editor";
    w.title = fmt::format("Document {} \u2014 Editor", n / 3);
    w.process_path = "/usr/bin/editor";
    w.pid = 4242;
    return w;
  }
  uint64_t samples() const { return samples_.load(); }

 private:
  std::atomic<uint64_t> samples_{0};
};

// Times, in milliseconds, from the handler taking a call to its answer.
class AgentTimes {
 public:
  void add(double ms) {
    std::lock_guard lock(mutex_);
    ms_.push_back(ms);
  }
  std::vector<double> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(ms_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<double> ms_;
};

// The program's command handler with a stopwatch around it: the call's
// responder is wrapped so that the answer notes how long the agent took.
fw::shell::InvokeHandler timed(fw::shell::InvokeHandler handler,
                               std::shared_ptr<AgentTimes> times) {
  return [handler = std::move(handler), times](fw::shell::App& app, fw::shell::CommandCall& call) {
    const auto taken = Clock::now();
    auto inner = std::make_shared<fw::shell::Responder>(std::move(call.responder));
    call.responder = fw::shell::Responder([inner, times, taken](fw::shell::Reply reply) {
      times->add(std::chrono::duration<double, std::milli>(Clock::now() - taken).count());
      if (reply.ok) {
        inner->resolve(std::move(reply.value));
      } else {
        inner->reject(std::move(reply.error));
      }
    });
    return handler(app, call);
  };
}

struct Spread {
  size_t n = 0;
  double mean = 0, median = 0, p90 = 0, p99 = 0, max = 0;
  size_t over_target = 0;
};

// Nearest-rank percentiles.
Spread spread(std::vector<double> ms, double target_ms) {
  Spread s;
  s.n = ms.size();
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  s.mean = sum / static_cast<double>(ms.size());
  const auto rank = [&](double p) {
    const auto r = static_cast<size_t>(std::ceil(p * static_cast<double>(ms.size())));
    return ms[std::clamp<size_t>(r, 1, ms.size()) - 1];
  };
  s.median = rank(0.5);
  s.p90 = rank(0.9);
  s.p99 = rank(0.99);
  s.max = ms.back();
  s.over_target = static_cast<size_t>(ms.end() - std::upper_bound(ms.begin(), ms.end(), target_ms));
  return s;
}

void print_spread(const char* what, const Spread& s, double target_ms) {
  std::printf(
      "%s: %zu calls, mean %.3f ms, median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms; "
      "%zu over %.0f ms\n",
      what, s.n, s.mean, s.median, s.p90, s.p99, s.max, s.over_target, target_ms);
}

// Segments the capture loop has written so far: those still queued and those
// the sync loop has delivered. Read under the spool lock, which every
// upload holds until its rows are settled, so no segment is counted twice
// or missed.
size_t segments_written(fw::tracking::Tracker& tracker, const fw::testing::FakeService& fake,
                        const std::string& workspace) {
  auto pending = tracker.with_spool([&](fw::spool::LocalDb& spool) {
    return fw::spool::count_pending_segments(spool.conn(), workspace);
  });
  return (pending.ok() ? *pending : 0) + fake.time_entries().size();
}

// Calls a command the way web/src/bridge.js does (its reply parsed as JSON);
// gives "ok:<reply>" or "err:<message>".
std::string page_call(const std::string& cmd) {
  return "const post = window.webkit.messageHandlers.fennowick.postMessage(JSON.stringify({cmd: '" +
         cmd +
         "', args: {}}));\n"
         "return await post.then(r => 'ok:' + JSON.stringify(JSON.parse(r)), e => 'err:' + "
         "e.message);";
}

// The timed polls: `calls` cmd_status round trips `pause` ms apart, after a
// few untimed ones. Gives the times, the answers that were not the running
// session's status, and performance.now()'s resolution as the page sees it.
std::string page_polls(int calls, int pause_ms) {
  return fmt::format(R"(
    const post = (cmd) => window.webkit.messageHandlers.fennowick.postMessage(
        JSON.stringify({{cmd, args: {{}}}}));
    const status = async () => JSON.parse(await post('cmd_status'));
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    let resolution = Infinity;
    for (let i = 0; i < 50; i++) {{
      const a = performance.now();
      let b = a;
      while (b === a) b = performance.now();
      resolution = Math.min(resolution, b - a);
    }}
    for (let i = 0; i < 20; i++) await status();
    const times = [];
    let wrong = 0, firstWrong = null;
    for (let i = 0; i < {0}; i++) {{
      if ({1} > 0) await sleep({1});
      const t0 = performance.now();
      let reply = null;
      try {{
        reply = await status();
      }} catch (e) {{
        firstWrong ??= String(e && e.message !== undefined ? e.message : e);
      }}
      times.push(performance.now() - t0);
      if (!reply || reply.running !== true) {{
        wrong++;
        firstWrong ??= JSON.stringify(reply);
      }}
    }}
    return {{times, wrong, firstWrong, resolution}};)",
                     calls, pause_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int pause_ms = argc > 2 ? std::atoi(argv[2]) : 20;
  if (calls < 1 || pause_ms < 0) return fail("usage: bridge-roundtrip-bench [CALLS] [PAUSE_MS]");
  constexpr double TARGET_MS = 5.0;
  fw::bench::print_conditions(
      "the agent's (GTK main thread, command pool, capture and sync loops) and WebKit's "
      "processes");

  // A private home and XDG folders, before GTK and GIO read them.
  fw::testing::AgentHome home;
  fw::testing::FakeService fake;
  if (auto started = fake.start(); !started.ok()) return fail(started.error().display());

  fw::AgentSettings settings;
  settings.api_base_url = fake.base_url();
  settings.workspace_id = fake.config().workspace_id;
  settings.default_project_id = PROJECT;
  settings.capture_interval_seconds = 2;
  settings.sync_interval_seconds = 10;
  settings.language = "en";
  if (auto saved = fw::save_settings(settings); !saved.ok()) return fail(saved.error().display());
  auto credentials = std::make_shared<fw::testing::MemoryCredentialStore>();
  credentials->set_secret(fw::platform::TOKEN_SERVICE, fw::platform::TOKEN_USER,
                          fake.config().token);

  std::filesystem::create_directories(home.data_folder());
  auto spool = fw::spool::LocalDb::open(home.data_folder() / "agent.db");
  if (!spool.ok()) return fail(spool.error().detail);
  auto window = std::make_shared<RotatingWindow>();
  auto tracker = std::make_shared<fw::tracking::Tracker>(
      std::move(*spool), fw::testing::fake_desktop_on_real_clock(window));

  auto state = std::make_shared<fw::shell::ManagedState>();
  state->manage(std::make_shared<fw::AppState>(tracker));
  auto agent_times = std::make_shared<AgentTimes>();
  fw::shell::AppHooks hooks;
  hooks.invoke_handler =
      timed(fw::make_invoke_handler(fw::CommandServices{credentials, fw::default_autostart_env()}),
            agent_times);

  bool ran = false;
  std::string failure;
  const auto poll_limit = std::chrono::seconds(60 + calls * (pause_ms + 100) / 1000);
  const auto drive = [&](fw::shell::gtk::GtkShellApp& app) {
    auto main = fw::shell::gtk::web_window(app, "main");
    if (!main) {
      failure = "no main window";
      return;
    }
    if (auto shown = main->show(); !shown.ok()) {
      failure = "showing the main window: " + shown.error().display();
      return;
    }
    if (!fw::shell::gtk::await_loaded(app, *main)) {
      failure = "the main page did not load";
      return;
    }
    auto started = main->TEST_evaluate(page_call("cmd_start"));
    if (!started.ok() || *started != "\"ok:null\"") {
      failure = "cmd_start: " + (started.ok() ? *started : started.error().display());
      return;
    }

    const size_t segments_before = segments_written(*tracker, fake, *settings.workspace_id);
    const uint64_t samples_before = window->samples();
    (void)agent_times->take();
    const auto t0 = Clock::now();
    auto polled = main->TEST_evaluate(page_polls(calls, pause_ms), poll_limit);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const uint64_t ticks = window->samples() - samples_before;
    const size_t segments =
        segments_written(*tracker, fake, *settings.workspace_id) - segments_before;
    std::vector<double> agent = agent_times->take();

    auto stopped = main->TEST_evaluate(page_call("cmd_stop"));
    if (!stopped.ok() || *stopped != "\"ok:null\"") {
      failure = "cmd_stop: " + (stopped.ok() ? *stopped : stopped.error().display());
      return;
    }
    if (!polled.ok()) {
      failure = "the polls: " + polled.error().display();
      return;
    }
    json result = json::parse(*polled, nullptr, false);
    if (!result.is_object() || !result["times"].is_array()) {
      failure = "the polls gave " + *polled;
      return;
    }
    const auto page = result["times"].get<std::vector<double>>();
    const int wrong = result["wrong"].get<int>();

    std::printf(
        "cmd_status through the WebKit bridge: %d calls %d ms apart over %.1f s, while "
        "the capture loop ran %llu ticks and wrote %zu segments\n",
        calls, pause_ms, seconds, static_cast<unsigned long long>(ticks), segments);
    std::printf(
        "performance.now() resolution in the page: %.3f ms (each time is whole steps of "
        "it; their mean is exact)\n",
        result["resolution"].get<double>());
    fw::bench::print_conditions("as above; the load average is the run's");
    const Spread in_page = spread(page, TARGET_MS);
    // The untimed warm-up calls are answered before the timed ones.
    if (agent.size() > page.size()) agent.erase(agent.begin(), agent.end() - page.size());
    print_spread("round trip in the page", in_page, TARGET_MS);
    print_spread("in the agent (handler to answer)", spread(agent, TARGET_MS), TARGET_MS);
    std::printf("p99 %.3f ms against the target of %.0f ms: %s\n", in_page.p99, TARGET_MS,
                in_page.p99 < TARGET_MS ? "met" : "MISSED");
    std::fflush(stdout);

    if (wrong != 0) {
      failure = fmt::format("{} calls were not answered with the running status; the first: {}",
                            wrong, result["firstWrong"].dump());
      return;
    }
    if (static_cast<int>(page.size()) != calls) {
      failure = fmt::format("{} of {} calls timed", page.size(), calls);
      return;
    }
    if (segments == 0) {
      failure = "the capture loop wrote no segment while the calls ran";
      return;
    }
    ran = true;
  };

  auto code = fw::shell::gtk::run_driven(fw::shell::gtk::real_context(), std::move(hooks), state,
                                         drive, poll_limit + 120s);
  if (!code.ok()) return fail("no application: " + code.error().display());
  if (*code != 0) return fail(fmt::format("the application ended with {}", *code));
  if (!ran) return fail(failure);
  return 0;
}
