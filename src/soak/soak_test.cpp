// The soak: tracking for minutes while the active window changes every few
// seconds, the agent's process killed with SIGKILL at random moments and
// started again. Everything is real: a private X server, the tracking core in
// its own process (soak-agent) writing the spool file, the HTTP client against
// the fake service. Afterwards every segment is on the service exactly once,
// the time lost to each kill is bounded by the open segment's checkpoint
// writes, and the spool was sound after every kill.
//
// Kept out of the default test run (label "soak"); `scripts/test.sh --soak`
// runs it. FW_SOAK_SECONDS (default 600) sets its length, FW_SOAK_KILLS the
// number of kills (default 22 per 600 s, at least 1) and FW_SOAK_SEED the
// random seed (default: a fresh one, printed).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/settings.hpp"
#include "spool/sqlite.hpp"
#include "testing/agent_home.hpp"
#include "testing/child_process.hpp"
#include "testing/desktop/private_x_server.hpp"
#include "testing/desktop/x11_test_client.hpp"
#include "testing/fake_service.hpp"
#include "testing/temp_dir.hpp"
#include "tracking/segments.hpp"
#include "util/time.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::system_clock;

using testing::PROJECT;
constexpr int64_t CAPTURE_SECONDS = 2;

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  return std::strtoull(value, nullptr, 10);
}

double seconds_of(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// One window the user works in, from when it came to the front.
struct Shown {
  std::string title;
  double from = 0;
};

// Brings a new window to the front every few seconds until stopped: mostly
// short stays (7 to 15 s, each long enough to be a segment), now and then a
// long one (35 to 70 s) that only the checkpoint protects. Every window has a
// title of its own, so each stay is one segment. A key tap with every change
// keeps the desktop from going idle.
class WindowScript {
 public:
  WindowScript(testing::X11TestClient& x, uint32_t seed) : x_(x), rng_(seed) {}
  ~WindowScript() { stop(); }

  void start() {
    show_next();
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void run() {
    while (!stopping_) {
      std::uniform_int_distribution<int> kind(0, 4);
      const int stay_ms = kind(rng_) == 0 ? std::uniform_int_distribution<int>(35000, 70000)(rng_)
                                          : std::uniform_int_distribution<int>(7000, 15000)(rng_);
      const auto until = Clock::now() + std::chrono::milliseconds(stay_ms);
      while (!stopping_ && Clock::now() < until) std::this_thread::sleep_for(50ms);
      if (!stopping_) show_next();
    }
  }

  void show_next() {
    const std::string title = fmt::format("Soak window {:04}", next_++);
    const xcb_window_t w = x_.create_window(0, 0, 800, 600, 0x204080 + next_);
    x_.set_net_wm_name(w, title);
    x_.set_active_window(w);
    x_.key(50, true);  // Shift
    x_.key(50, false);
    x_.sync();
    const double at = seconds_of(Clock::now());
    if (previous_) x_.destroy(*previous_);
    previous_ = w;
    std::lock_guard lock(mutex_);
    shown_.push_back({title, at});
  }

  testing::X11TestClient& x_;
  std::mt19937 rng_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int next_ = 0;
  std::optional<xcb_window_t> previous_;
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

// One life of the agent's process.
struct Life {
  double launched = 0;
  double tracking_since = 0;  // as the agent printed it; 0 when it never got there
  double ended = 0;           // the SIGKILL, or the SIGTERM of the last run
  bool killed = true;
  std::string output;
};

// A time entry as the service stored it.
struct Entry {
  std::string id;  // the segment's id (sourceRef)
  std::string title;
  double start = 0;
  double end = 0;
};

// "ok", or what PRAGMA integrity_check says, for a copy of the spool (with
// its journal, if a kill left one) in a folder of its own: opening the copy
// rolls a hot journal back there, as the next start will do on the original.
std::string integrity_of_copy(const std::filesystem::path& data_folder) {
  testing::TempDir copy;
  for (const char* name : {"agent.db", "agent.db-journal", "agent.db-wal", "agent.db-shm"}) {
    std::error_code ec;
    if (std::filesystem::exists(data_folder / name, ec))
      std::filesystem::copy_file(data_folder / name, copy.path() / name, ec);
    if (ec) return fmt::format("copying {}: {}", name, ec.message());
  }
  auto conn = sqlite::Connection::open((copy.path() / "agent.db").string(), SQLITE_OPEN_READWRITE);
  if (!conn.ok()) return "opening the copy: " + conn.error().message();
  auto check = conn->prepare("PRAGMA integrity_check");
  if (!check.ok()) return check.error().message();
  std::string verdict;
  for (;;) {
    auto row = check->step();
    if (!row.ok()) return row.error().message();
    if (!*row) break;
    auto line = check->text(0);
    if (!line.ok()) return line.error().message();
    verdict += (verdict.empty() ? "" : "; ") + *line;
  }
  return verdict;
}

double parse_time(const json& text) {
  const auto t = time::parse_rfc3339(text.get<std::string>());
  return t ? seconds_of(*t) : 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The agent's logs and spool are all there is to read when a run fails, and
// the home folder goes with the test: on failure they are copied into the
// build tree (soak-output/), replacing an earlier failure's.
class KeepHomeOnFailure {
 public:
  explicit KeepHomeOnFailure(const testing::AgentHome& home) : home_(home) {}
  ~KeepHomeOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    namespace fs = std::filesystem;
    const fs::path out = fs::path(FW_BINARY_DIR) / "soak-output";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    // All but the runtime folder, whose sockets cannot be copied.
    for (const fs::directory_entry& e : fs::directory_iterator(home_.root(), ec)) {
      if (e.path() == home_.runtime_folder()) continue;
      std::error_code one;
      fs::copy(e.path(), out / e.path().filename(), fs::copy_options::recursive, one);
      if (one) ec = one;
    }
    std::printf("soak: the agent's logs and spool are kept in %s%s\n", out.c_str(),
                ec ? (" (incomplete: " + ec.message() + ")").c_str() : "");
  }
  KeepHomeOnFailure(const KeepHomeOnFailure&) = delete;
  KeepHomeOnFailure& operator=(const KeepHomeOnFailure&) = delete;

 private:
  const testing::AgentHome& home_;
};

TEST(Soak, KilledAgentLosesAtMostTheOpenSegmentsCheckpointInterval) {
  const uint64_t total_s = std::max<uint64_t>(env_number("FW_SOAK_SECONDS", 600), 30);
  const uint64_t kills = std::max<uint64_t>(env_number("FW_SOAK_KILLS", total_s * 22 / 600), 1);
  const uint32_t seed = static_cast<uint32_t>(env_number("FW_SOAK_SEED", std::random_device{}()));
  std::printf("soak: %llu s, %llu kills, seed %u (FW_SOAK_SEED=%u repeats it)\n",
              static_cast<unsigned long long>(total_s), static_cast<unsigned long long>(kills),
              seed, seed);
  std::fflush(stdout);
  std::mt19937 rng(seed);

  auto server = testing::PrivateXServer::start("1280x800x24");
  ASSERT_TRUE(server.ok()) << "the soak needs Xvfb: " << server.error().display();
  auto client = testing::X11TestClient::connect((*server)->display());
  ASSERT_TRUE(client.ok()) << client.error().display();
  testing::AgentHome home;
  home.env().set("DISPLAY", (*server)->display());
  KeepHomeOnFailure keep(home);

  // Declared before the service, which calls into them until it is gone.
  std::mutex answers_mutex;
  std::map<std::string, std::vector<int>> entry_answers;  // sourceRef -> statuses
  testing::FakeService fake;
  // The observer is set before the service starts: its threads read it.
  fake.on_request([&](const testing::RecordedRequest& r, int status) {
    if (r.method != "POST" || r.path != "/api/time-entries") return;
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("sourceRef")) return;
    std::lock_guard lock(answers_mutex);
    entry_answers[body["sourceRef"].get<std::string>()].push_back(status);
  });
  ASSERT_TRUE(fake.start().ok());
  fake.set_screenshot_config({{"enabled", true},
                              {"intervalSeconds", 60},
                              {"jpegQuality", 50},
                              {"captureAllMonitors", true},
                              {"onlyWhileTimerRunning", true}});
  fake.set_app_usage_settings({{"enabled", true},
                               {"collectDomains", false},
                               {"collectWindowTitles", true},
                               {"collectInputActivity", true}});

  AgentSettings settings;
  settings.api_base_url = fake.base_url();
  settings.workspace_id = fake.config().workspace_id;
  settings.default_project_id = PROJECT;
  settings.capture_interval_seconds = CAPTURE_SECONDS;
  settings.sync_interval_seconds = 10;
  settings.language = "en";
  ASSERT_TRUE(save_settings(settings).ok());
  const auto data_folder = home.data_folder();
  const std::filesystem::path agent = std::filesystem::path(FW_BINARY_DIR) / "src" / "soak-agent";
  const std::vector<std::string> args{"--token", fake.config().token};

  WindowScript windows(**client, rng());
  windows.start();

  // The lives of the process: kills+1 stretches of random length (a fifth to
  // nearly twice the mean) scaled to the soak's length; the last one ends
  // with a clean stop.
  std::vector<double> lengths;
  for (uint64_t i = 0; i <= kills; ++i)
    lengths.push_back(std::uniform_real_distribution<double>(0.2, 1.9)(rng));
  double sum = 0;
  for (double l : lengths) sum += l;
  for (double& l : lengths) l *= static_cast<double>(total_s) / sum;

  std::vector<Life> runs;
  size_t recoveries = 0;  // starts that found a checkpoint and made it a segment
  std::vector<std::string> integrity_failures;
  const auto soak_start = Clock::now();
  double planned = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    planned += lengths[i];
    const bool last = i + 1 == lengths.size();
    Life run;
    run.launched = seconds_of(Clock::now());
    const auto log = home.root() / fmt::format("soak-agent-{:02}.log", i);
    {
      testing::ChildProcess child(agent, args, log);
      const auto end_at =
          soak_start + std::chrono::milliseconds(static_cast<int64_t>(planned * 1000));
      std::this_thread::sleep_until(end_at);
      run.ended = seconds_of(Clock::now());
      run.killed = !last;
      child.signal(last ? SIGTERM : SIGKILL);
      const auto exit = child.wait(last ? 120s : 10s);
      ASSERT_TRUE(exit.has_value()) << "soak-agent did not end (run " << i << ")";
      if (last) {
        EXPECT_TRUE(exit->exited && exit->code == 0) << child.output();
      } else {
        EXPECT_TRUE(!exit->exited && exit->code == SIGKILL) << child.output();
      }
      run.output = child.output();
    }
    long long since_ms = 0;
    if (const size_t at = run.output.find("tracking_since="); at != std::string::npos)
      since_ms = std::atoll(run.output.c_str() + at + 15);
    run.tracking_since = static_cast<double>(since_ms) / 1000;
    if (const size_t at = run.output.find("recovered="); at != std::string::npos)
      recoveries += std::atoll(run.output.c_str() + at + 10) > 0;
    // Every start found the spool as the previous life left it, sound.
    if (run.tracking_since > 0) {
      EXPECT_NE(run.output.find("spool=healthy"), std::string::npos) << run.output;
    }
    if (last) {
      EXPECT_NE(run.output.find("soak-agent: stopped"), std::string::npos) << run.output;
    }
    // The spool as the kill left it, which the next start opens.
    const std::string verdict = integrity_of_copy(data_folder);
    if (verdict != "ok") integrity_failures.push_back(fmt::format("after run {}: {}", i, verdict));
    runs.push_back(std::move(run));
  }
  windows.stop();
  EXPECT_TRUE(integrity_failures.empty()) << ::testing::PrintToString(integrity_failures);

  // After the clean stop and its final pass nothing waits in the spool.
  {
    auto conn = sqlite::Connection::open((data_folder / "agent.db").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn.ok());
    for (const char* sql : {"SELECT COUNT(*) FROM pending_segments",
                            "SELECT COUNT(*) FROM open_segment_checkpoint"}) {
      auto s = conn->prepare(sql);
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(s->step().ok());
      EXPECT_EQ(*s->int64(0), 0) << sql;
    }
  }

  // The service's entries, each segment once.
  std::vector<Entry> entries;
  for (const json& e : fake.time_entries()) {
    std::string description = e["description"];
    const size_t dash = description.rfind(" \u2014 ");
    entries.push_back({e["sourceRef"],
                       dash == std::string::npos ? description : description.substr(dash + 5),
                       parse_time(e["startTime"]), parse_time(e["endTime"])});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.start < b.start; });
  // One window at a time: entries never overlap; two that did would be one
  // stretch of work counted twice under different ids.
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LE(entries[i - 1].end, entries[i].start)
        << entries[i - 1].title << " and " << entries[i].title << " overlap";
  }
  size_t resent = 0;
  {
    std::lock_guard lock(answers_mutex);
    for (const auto& [id, statuses] : entry_answers) resent += statuses.size() > 1;
  }

  // Per life: every stay that began and ended while the agent tracked is on
  // the service as its own entry, from sample to sample; and the time from
  // the last one kept (a closed segment or a checkpoint) to the kill is lost.
  // The checkpoint is rewritten on the first tick after 30 s have passed
  // since its last write, so its writes are up to one capture interval more
  // than 30 s apart; its stored end is cut to the second; and a tick's
  // commit takes a while on a loaded machine: one second more for that.
  const auto shown = windows.shown();
  const double bound =
      static_cast<double>(tracking::CHECKPOINT_INTERVAL.count() + CAPTURE_SECONDS + 1 + 1);
  std::vector<double> lost;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Life& run = runs[i];
    const double from = run.tracking_since > 0 ? run.tracking_since : run.ended;
    double kept_until = from;
    std::vector<const Entry*> mine;
    for (const Entry& e : entries) {
      if (e.start >= std::floor(run.launched) && e.start <= run.ended) {
        mine.push_back(&e);
        kept_until = std::max(kept_until, e.end);
      }
    }
    for (size_t k = 1; k < mine.size(); ++k) {
      EXPECT_LE(mine[k]->start - mine[k - 1]->end, 0.0)
          << "a gap in run " << i << " between " << mine[k - 1]->title << " and " << mine[k]->title;
    }
    for (size_t w = 0; w + 1 < shown.size(); ++w) {
      const double begin = shown[w].from, finish = shown[w + 1].from;
      // Stays the agent saw begin and end (its first sample comes one
      // capture interval after the start; a change is seen at the next
      // sample).
      if (begin < from + CAPTURE_SECONDS + 0.5 || finish + CAPTURE_SECONDS + 0.5 > run.ended)
        continue;
      const auto it = std::find_if(mine.begin(), mine.end(),
                                   [&](const Entry* e) { return e->title == shown[w].title; });
      if (it == mine.end()) {
        ADD_FAILURE() << "run " << i << ": no entry for " << shown[w].title;
        continue;
      }
      // The piece of the stay before that the agent saw, when shorter than a
      // segment's minimum (the start of a run), continues into this entry.
      const bool previous_booked =
          w > 0 && std::any_of(mine.begin(), mine.end(),
                               [&](const Entry* e) { return e->title == shown[w - 1].title; });
      const double early =
          previous_booked ? 0.0 : static_cast<double>(tracking::MIN_SEGMENT_SECONDS);
      EXPECT_GE((*it)->start, begin + 1 - (CAPTURE_SECONDS + 1) - early) << shown[w].title;
      EXPECT_LE((*it)->start, begin + 1 + CAPTURE_SECONDS + 1) << shown[w].title;
      EXPECT_NEAR((*it)->end, finish + 1, CAPTURE_SECONDS + 1) << shown[w].title;
    }
    if (!run.killed) continue;
    const double gone = run.ended - kept_until;
    lost.push_back(gone);
    EXPECT_LE(gone, bound) << "run " << i << " (" << run.ended - from << " s of tracking)";
  }

  double longest = 0;
  for (double l : lost) longest = std::max(longest, l);
  // How long a start took, from the process's launch to its running session
  // (the spool opened and recovered): time no kill loses, but not tracked.
  std::vector<double> starts;
  for (const Life& run : runs)
    if (run.tracking_since > 0) starts.push_back(run.tracking_since - run.launched);
  double tracked = 0;
  for (const Entry& e : entries) tracked += e.end - e.start;
  std::printf(
      "soak: kills %zu, segments %zu (%zu sent more than once, stored once), %.0f s tracked, "
      "%zu checkpoints recovered\n"
      "soak: seconds lost per kill: max %.1f, median %.1f (bound %.0f); "
      "start to tracking: median %.1f s\n",
      lost.size(), entries.size(), resent, tracked, recoveries, longest, median(lost), bound,
      median(starts));
  std::fflush(stdout);
  EXPECT_FALSE(entries.empty());
}

}  // namespace
}  // namespace fw
