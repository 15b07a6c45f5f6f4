// What a slow service does to tracking: 40 segments queued, the fake service
// answering every request after 3 s, a session capturing every 2 s (real
// clock, a foreground source that notes when it is asked) while its sync
// loop's first pass drains the queue, and the front window changing every 7 s
// during the pass. The pass is watched for its first PASS_SECONDS (default
// 25 s, 8 of its 40 answers and a third of the 9th request's wait), then the
// session is stopped.
//
//   slow-service-bench [PASS_SECONDS]
//
// Prints the largest gap between consecutive capture samples during the
// watched part of the pass (target < 2.1 s), how many of the window stays in
// it became their own segment with a start no more than 3 s after the switch
// (target: all), the status poll's latency (99th percentile over polls every
// 50 ms from the pass's start to the stop's end; target < 50 ms), how long
// the stop took to return (the loops ended, the request in flight answered;
// target < 3 s), and how long its last upload pass went on after it (it
// begins no request after tracking::FINAL_FLUSH_WINDOW; each answer comes
// after 3 s, so it sends two and leaves the rest queued).

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conditions.hpp"
#include "spool/local_db.hpp"
#include "testing/fake_service.hpp"
#include "testing/spool_rows.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tracker_rig.hpp"
#include "tracking/session.hpp"
#include "tracking/tracker.hpp"
#include "util/log.hpp"
#include "util/thread_annotations.hpp"
#include "util/time.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int QUEUED = 40;
constexpr auto ANSWER_DELAY = std::chrono::seconds(3);
constexpr auto STAY = std::chrono::seconds(7);
const char* const PROJECT = "11111111-1111-4111-8111-111111111111";

int fail(const std::string& what) {
  std::fprintf(stderr, "slow-service-bench: %s\n", what.c_str());
  return 1;
}

// The front window as the bench sets it; every ask is noted.
class NotingForeground final : public fw::platform::ForegroundSource {
 public:
  void show(const std::string& title) {
    fw::MutexLock lock(mu_);
    title_ = title;
  }
  std::vector<Steady::time_point> asked() const {
    fw::MutexLock lock(mu_);
    return asked_;
  }
  fw::Result<fw::platform::ForegroundWindow> foreground_window() override {
    fw::MutexLock lock(mu_);
    asked_.push_back(Steady::now());
    fw::platform::ForegroundWindow w;
    w.title = title_;
    w.app_name = "Editor";
    return w;
  }

 private:
  mutable fw::Mutex mu_;
  std::string title_ GUARDED_BY(mu_) = "before the pass";
  std::vector<Steady::time_point> asked_ GUARDED_BY(mu_);
};

fw::testing::QueuedSegment queued_row(int i, const std::string& workspace) {
  fw::testing::QueuedSegment row;
  row.id = fmt::format("0190a1b2-0000-7000-8000-{:012}", i);
  row.workspace_id = workspace;
  row.project_id = PROJECT;
  row.started_at = 1767323045 + 70 * int64_t{i};
  row.ended_at = row.started_at + 60;
  row.window_title = fmt::format("queued-{}.txt", i);
  row.created_at = 1000 + i;
  return row;
}

// Notes when the session's sync loop said it had ended.
class LoopEndSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::optional<Steady::time_point> ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()) == "sync loop exited")
      ended_ = Steady::now();
  }
  void flush_() override {}

 private:
  std::optional<Steady::time_point> ended_;
};

struct Stay {
  std::string title;
  int64_t switched_at = 0;  // wall seconds
};

struct Segment {
  std::string title;
  int64_t started_at = 0;
};

int64_t wall_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The segments left in the spool file (window title, start).
std::vector<Segment> spooled_segments(const std::string& path) {
  std::vector<Segment> out;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT window_title, started_at FROM pending_segments", -1,
                           &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* title = sqlite3_column_text(stmt, 0);
        out.push_back(
            {title ? reinterpret_cast<const char*>(title) : "", sqlite3_column_int64(stmt, 1)});
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return out;
}

// The segments posted to the fake ("Editor — {title}", startTime); its
// scripted answers keep no entries, so the requests are read.
std::vector<Segment> uploaded_segments(const fw::testing::FakeService& fake) {
  std::vector<Segment> out;
  const std::string prefix = "Editor \u2014 ";
  for (const auto& request :
       fake.requests_to("POST", fw::testing::FakeService::api("/time-entries"))) {
    const nlohmann::json entry = request.json();
    if (!entry.is_object()) continue;
    const std::string description = entry.value("description", "");
    if (description.rfind(prefix, 0) != 0) continue;
    auto start = fw::time::parse_rfc3339(entry.value("startTime", ""));
    if (!start) continue;
    out.push_back(
        {description.substr(prefix.size()),
         std::chrono::duration_cast<std::chrono::seconds>(start->time_since_epoch()).count()});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int watched = argc > 1 ? std::atoi(argv[1]) : 25;
  if (watched < 8) return fail("usage: slow-service-bench [PASS_SECONDS >= 8]");
  fw::bench::print_conditions(
      "the session's 3 loops, 1 status poller, 1 window changer, plus the fake service's threads");

  auto loop_end = std::make_shared<LoopEndSink>();
  fw::log::add_sink(loop_end);
  fw::log::tracker().set_level(spdlog::level::debug);

  fw::testing::FakeService fake;
  if (auto started = fake.start(); !started.ok()) return fail(started.error().display());
  const std::string workspace = fake.config().workspace_id;
  fake.reply_always("POST", fw::testing::FakeService::api("/time-entries"),
                    fw::testing::Reply::json(201, {{"id", "entry"}}).after(ANSWER_DELAY));

  fw::testing::TempDir dir;
  const std::string spool_path = (dir / "agent.db").string();
  auto opened = fw::spool::LocalDb::open(spool_path);
  if (!opened.ok()) return fail(opened.error().detail);
  fw::spool::LocalDb spool = std::move(opened).value();
  for (int i = 0; i < QUEUED; ++i) fw::testing::queue_row(spool, queued_row(i, workspace));

  auto foreground = std::make_shared<NotingForeground>();
  auto tracker = std::make_shared<fw::tracking::Tracker>(
      std::move(spool), fw::testing::fake_desktop_on_real_clock(foreground));

  fw::tracking::SessionPlan plan;
  plan.workspace_id = workspace;
  plan.assignment.project_id = PROJECT;
  plan.capture_interval_seconds = 2;
  plan.idle_threshold_seconds = 300;
  plan.sync_interval_seconds = 10;
  plan.sync_context = fw::server::sync_context_for(
      {.api_base_url = fake.base_url(), .workspace_id = workspace, .default_project_id = PROJECT},
      fake.config().token);
  auto started = fw::tracking::start_session(*tracker, plan);
  if (!started.ok() || !*started) return fail("the session did not start");

  // The first pass comes one sync period after the start (the screenshot
  // loop asks for its settings before that).
  const std::string entries = fw::testing::FakeService::api("/time-entries");
  const auto posts = [&] { return fake.requests_to("POST", entries).size(); };
  const auto began = Steady::now();
  while (posts() == 0) {
    if (Steady::now() - began > std::chrono::seconds(30)) return fail("no pass began");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto pass_start = Steady::now();

  std::atomic<bool> polling{true};
  std::vector<double> poll_ms;
  std::thread poller([&] {
    while (polling) {
      const auto t0 = Steady::now();
      (void)tracker->status();
      poll_ms.push_back(Millis(Steady::now() - t0).count());
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50));
    }
  });

  std::vector<Stay> stays;
  for (int i = 0; pass_start + STAY * (i + 1) <= pass_start + std::chrono::seconds(watched); ++i) {
    std::this_thread::sleep_until(pass_start + STAY * i);
    const std::string title = fmt::format("stay-{}", i);
    foreground->show(title);
    stays.push_back({title, wall_seconds()});
  }
  std::this_thread::sleep_until(pass_start + std::chrono::seconds(watched));
  const auto watched_end = Steady::now();
  const size_t requests_at_stop = posts();

  const auto stop_start = Steady::now();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    (void)fw::tracking::stop_session(*tracker);
    stopped = true;
  });
  while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stopper.join();
  const std::optional<Steady::time_point> loops_ended = loop_end->ended();
  const Seconds stop_took = Steady::now() - stop_start;
  polling = false;
  poller.join();
  const auto flush_start = Steady::now();
  fw::tracking::wait_for_final_flush(*tracker);
  const Seconds flush_took = Steady::now() - flush_start;
  const size_t flush_requests = posts() - requests_at_stop;

  // Gaps between samples during the watched part of the pass.
  const auto asked = foreground->asked();
  double largest_gap = 0;
  for (size_t i = 1; i < asked.size(); ++i) {
    if (asked[i] < pass_start || asked[i - 1] > watched_end) continue;
    largest_gap = std::max(largest_gap, Seconds(asked[i] - asked[i - 1]).count());
  }

  tracker.reset();
  std::vector<Segment> segments = spooled_segments(spool_path);
  for (auto& s : uploaded_segments(fake)) segments.push_back(std::move(s));
  int own = 0;
  int64_t worst_late = 0;
  for (const auto& stay : stays) {
    bool found = false;
    int64_t late = -1;
    for (const auto& seg : segments) {
      if (seg.title != stay.title) continue;
      late = seg.started_at - stay.switched_at;
      if (late >= -1 && late <= 3) found = true;
    }
    if (found) ++own;
    worst_late = std::max(worst_late, late < 0 ? int64_t{999} : late);
  }

  std::sort(poll_ms.begin(), poll_ms.end());
  const double p99 = poll_ms.empty() ? 0 : poll_ms[poll_ms.size() * 99 / 100];
  const double poll_max = poll_ms.empty() ? 0 : poll_ms.back();

  std::printf(
      "pass watched:             %d s of the first pass (%d queued, each answer after 3 s)\n",
      watched, QUEUED);
  std::printf("largest capture gap:      %.2f s (target < 2.1 s)\n", largest_gap);
  std::printf(
      "stays as own segments:    %d of %zu (latest start %lld s after its switch; 999: none)\n",
      own, stays.size(), static_cast<long long>(worst_late));
  std::printf(
      "status poll latency:      p99 %.2f ms, max %.2f ms over %zu polls (target p99 < 50 ms)\n",
      p99, poll_max, poll_ms.size());
  std::printf("stop until loops ended:   %.2f s\n",
              loops_ended ? Seconds(*loops_ended - stop_start).count() : -1.0);
  std::printf("stop to reply:            %.2f s (target < 3 s)\n", stop_took.count());
  std::printf(
      "last pass after the stop: %.2f s more (%zu segments posted after the watch ended, 3 s "
      "each; %zu segments still queued)\n",
      flush_took.count(), flush_requests, spooled_segments(spool_path).size());
  return 0;
}
