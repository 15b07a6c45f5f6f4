// first-run-demo: what scripts/run-agent.sh shows where there is no display.
// It runs inside the private desktop of scripts/with-desktop.sh (an Xvfb, a
// D-Bus session with an unlocked keyring, HOME and the XDG folders inside the
// demonstration's folder) and plays a user's first minute with the agent:
//
//   the fake service is started and prints its connection code; the built
//   agent starts with its real pages; the code is typed into the settings
//   view and imported; a project is chosen and the page's start button
//   pressed; three windows of other applications take turns in front, with
//   keyboard and mouse input; then nothing is touched for a while (idle);
//   after the first screenshot has been uploaded the stop button is pressed.
//
// Then it prints what the fake service received (time entries, app usage,
// screenshots) and where the pictures of the main window at each step are.
// Everything it makes stays in FOLDER; it ends every process it started,
// also when interrupted. Exit code 0 when the agent did its job.
//
//   first-run-demo FOLDER

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/desktop/agent_window.hpp"
#include "testing/desktop/main_page.hpp"
#include "testing/desktop/x11_test_client.hpp"
#include "testing/fake_service_process.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

volatile std::sig_atomic_t g_signal = 0;
void on_signal(int sig) { g_signal = sig; }

struct Interrupted {};
struct Failure {
  std::string what;
};

void say(const std::string& line) {
  std::printf("demo: %s\n", line.c_str());
  std::fflush(stdout);
}

void check_interrupt() {
  if (g_signal) throw Interrupted{};
}

void pause_for(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    check_interrupt();
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(50ms, until - std::chrono::steady_clock::now()));
  }
}

// Polls for a state that stays once reached: false when it does not come
// within `limit`. An interrupt ends the wait at once.
bool reached(const std::function<bool()>& ready, std::chrono::milliseconds limit,
             std::chrono::milliseconds period = 100ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    check_interrupt();
    if (std::chrono::steady_clock::now() >= until) return false;
    pause_for(period);
  }
  return true;
}

// The same, a Failure with `what` when the state does not come.
void wait_for(const std::function<bool()>& ready, std::chrono::seconds limit,
              const std::string& what, std::chrono::milliseconds period = 100ms) {
  if (!reached(ready, limit, period)) throw Failure{what};
}

// A step of the page that failed, with its error.
void require(const fw::Status& step) {
  if (!step.ok()) throw Failure{step.error().display()};
}

void require(bool ok, const std::string& what) {
  if (!ok) throw Failure{what};
}

bool file_has(const fs::path& file, std::string_view text) {
  return fw::testing::read_file(file).find(text) != std::string::npos;
}

// A window of another application, as its program would make it.
struct OtherApp {
  const char* name;   // the desktop entry's Name
  const char* klass;  // WM_CLASS class, matched by StartupWMClass
  const char* title;
  uint32_t colour;
  xcb_window_t window = XCB_NONE;
};

std::string hms(const std::string& rfc3339) {
  // "2026-12-16T09:14:03.120Z" -> "09:14:03" (UTC, as the agent sends it)
  return rfc3339.size() >= 19 ? rfc3339.substr(11, 8) : rfc3339;
}

// Unix seconds of the agent's "2026-12-16T09:14:03.120Z" (0 when it is not that).
int64_t unix_seconds(const std::string& rfc3339) {
  std::tm tm{};
  if (std::sscanf(rfc3339.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return 0;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm));
}

class Demo {
 public:
  explicit Demo(fs::path folder) : folder_(std::move(folder)) {}
  // On a failure or an interrupt the agent is asked to end first (its web
  // processes end with it); only one that does not is killed.
  ~Demo() {
    if (agent_) {
      agent_->signal(SIGTERM);
      agent_->wait(15s);
    }
  }

  int run() {
    prepare();
    start_fake_service();
    start_agent();
    pair();
    start_tracking();
    work();
    stop_tracking();
    quit_agent();
    return report();
  }

 private:
  fs::path env_folder(const char* var) const {
    const char* v = std::getenv(var);
    if (!v || !*v)
      throw Failure{std::string(var) + " is not set (run me through scripts/with-desktop.sh)"};
    return v;
  }
  fs::path agent_folder() const {
    return env_folder("XDG_CONFIG_HOME") / "Fennowick" / "desktop-agent";
  }
  fs::path agent_log() const { return folder_ / "logs" / "agent.log"; }

  void prepare() {
    fs::create_directories(folder_ / "logs");
    fs::create_directories(folder_ / "pictures");
    const char* display = std::getenv("DISPLAY");
    require(display && *display, "DISPLAY is not set (run me through scripts/with-desktop.sh)");
    auto x = fw::testing::X11TestClient::connect(display);
    require(x.ok(), "cannot reach the private X server");
    x_ = std::move(x).value();

    // Short intervals, so that a minute shows the whole cycle: a sample every
    // 2 s, an upload every 10 s, idle after 10 s without input. English, the
    // agent's own default being French.
    const fs::path config = agent_folder() / "config";
    fs::create_directories(config);
    fw::testing::write_file(config / "settings.json",
                            json{{"api_base_url", "http://127.0.0.1:8080/api"},
                                 {"idle_threshold_seconds", 10},
                                 {"capture_interval_seconds", 2},
                                 {"sync_interval_seconds", 10},
                                 {"language", "en"}}
                                .dump(2));
    // The other applications' desktop entries, which give them their names.
    const fs::path apps = env_folder("XDG_DATA_HOME") / "applications";
    fs::create_directories(apps);
    for (const OtherApp& app : apps_) {
      fw::testing::write_file(apps / (std::string(app.klass) + ".desktop"),
                              std::string("[Desktop Entry]\nType=Application\nName=") + app.name +
                                  "\nExec=" + app.klass + "\nStartupWMClass=" + app.klass + "\n");
    }
    say("short intervals for the demonstration: a sample every 2 s, an upload every 10 s, idle "
        "after 10 s, a screenshot every 60 s");
  }

  void start_fake_service() {
    say("starting the fake service (" FW_FAKE_SERVICE_EXE ")");
    fake_ = std::make_unique<fw::testing::FakeServiceProcess>(
        FW_FAKE_SERVICE_EXE, std::vector<std::string>{"--screenshot-interval", "60"},
        folder_ / "logs" / "fake-service.log");
    require(fake_->ok(), "the fake service did not start:\n" + fake_->output());
    std::printf("%s", fake_->output().c_str());
    std::printf("%s\n", fake_->connection_code().c_str());
    std::fflush(stdout);
    json code = json::parse(fake_->connection_code());
    workspace_ = code.at("workspaceId").get<std::string>();
  }

  void start_agent() {
    say("starting the agent (" FW_AGENT_EXE ")");
    agent_ = std::make_unique<fw::testing::ChildProcess>(FW_AGENT_EXE, std::vector<std::string>{},
                                                         agent_log());
    const fs::path frontend = agent_folder() / "logs" / "frontend.log";
    wait_for(
        [&] {
          window_ = fw::testing::agent_window(*x_, agent_->pid(), "main").value_or(XCB_NONE);
          return window_ != XCB_NONE && x_->is_viewable(window_) &&
                 file_has(frontend, "[info] boot: ui mounted");
        },
        90s, "the agent's main window did not show its page (see " + agent_log().string() + ")");
    wait_for(
        [&] {
          auto shot = fw::testing::capture_window(*x_, window_);
          return shot.ok() && fw::testing::distinct_colours(*shot) > 50;
        },
        60s, "the agent's main window stayed blank");
    auto page = fw::testing::MainPage::attach(
        *x_, window_, agent_->pid(), 30s,
        [](const std::function<bool()>& ready, std::chrono::milliseconds limit) {
          return reached(ready, limit, 20ms);
        });
    if (!page.ok()) throw Failure{"cannot watch the main page: " + page.error().display()};
    page_ = std::move(page).value();
    require(page_->activate());
    picture("started", "the agent's main window, not yet paired");
  }

  void pair() {
    say("pairing: typing the connection code into the settings view and importing it");
    require(page_->open_settings());
    require(page_->import_code(fake_->connection_code()));
    const fs::path settings = agent_folder() / "config" / "settings.json";
    wait_for([&] { return file_has(settings, workspace_); }, 30s,
             "the connection code was not imported (see " + agent_log().string() + ")");
    pause_for(500ms);  // the page's confirmation
    picture("paired", "the settings view after the import");
  }

  void start_tracking() {
    using fw::testing::MainPage;
    const fs::path frontend = agent_folder() / "logs" / "frontend.log";
    require(page_->open_tracker());
    wait_for([&] { return MainPage::times_logged(frontend, MainPage::PROJECTS_LISTED) > 0; }, 30s,
             "the page did not list the projects (see " + frontend.string() + ")");
    const size_t tasks_listed = MainPage::times_logged(frontend, MainPage::TASKS_LISTED);
    require(page_->choose_first_project());
    wait_for(
        [&] { return MainPage::times_logged(frontend, MainPage::TASKS_LISTED) > tasks_listed; },
        30s, "the page did not list the project's tasks (see " + frontend.string() + ")");
    say("starting to track: the page's start button");
    require(page_->press_start());
    wait_for([&] { return file_has(agent_log(), "tracker started for workspace"); }, 30s,
             "tracking did not start (see " + agent_log().string() + ")");
    started_ = std::chrono::steady_clock::now();
    pause_for(2500ms);
    picture("tracking", "tracking has started");
  }

  // Work in another application's window: it comes to the front and gets
  // keys and pointer moves for `d`.
  void work_in(OtherApp& app, std::chrono::seconds d, const std::string& picture_name) {
    say(std::string("working in ") + app.name + ": \"" + app.title + "\"");
    x_->set_focus(app.window);
    x_->set_active_window(app.window);
    const auto rect = x_->geometry(app.window).value_or(fw::testing::X11TestClient::Rect{});
    const auto until = std::chrono::steady_clock::now() + d;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      x_->motion(static_cast<int16_t>(rect.x + 20 + (i * 37) % (rect.width - 40)),
                 static_cast<int16_t>(rect.y + 20 + (i * 23) % (rect.height - 40)));
      if (i % 2 == 0) x_->tap('a' + static_cast<uint32_t>(i % 26));
      x_->sync();
      pause_for(250ms);
      if (i == 24)
        picture(picture_name, std::string("the main window while ") + app.name + " is in front");
    }
  }

  void work() {
    // Beside the agent's window, on the side with more room, so that neither
    // the pointer nor the pictures meet it.
    const auto agent = x_->geometry(window_).value_or(fw::testing::X11TestClient::Rect{});
    const int screen_width = x_->screen()->width_in_pixels;
    const int left_room = agent.x, right_room = screen_width - (agent.x + agent.width);
    const int room = std::max(left_room, right_room);
    const int width = std::clamp(room - 60, 200, 640);
    const int x0 = left_room >= right_room ? 20 : agent.x + agent.width + 20;
    for (size_t i = 0; i < std::size(apps_); ++i) {
      OtherApp& app = apps_[i];
      app.window =
          x_->create_window(static_cast<int16_t>(x0 + 15 * i), static_cast<int16_t>(40 + 50 * i),
                            static_cast<uint16_t>(width), 420, app.colour);
      x_->set_wm_class(app.window, app.klass, app.klass);
      x_->set_net_wm_name(app.window, app.title);
      x_->set_wm_name(app.window, app.title);
      // Below the agent's window, so that its pictures show it whole.
      x_->lower(app.window);
    }
    x_->sync();
    require(x_->failures() == 0, "cannot make the other applications' windows");
    work_in(apps_[0], 12s, "writer");
    work_in(apps_[1], 12s, "spreadsheet");
    work_in(apps_[2], 8s, "terminal");
    say("hands off the keyboard and mouse for 16 s: the agent sees idle time (from 10 s on)");
    pause_for(15s);
    picture("idle", "the main window while the user is away");
    pause_for(1s);
    // Back at the agent's window, waiting for the first screenshot (taken a
    // minute after the start) to be uploaded.
    x_->motion(10, 10);
    require(page_->activate());
    say("back in the agent's window; waiting for the first screenshot to be uploaded");
    wait_for([&] { return !received().value("screenshots", json::array()).empty(); }, 60s,
             "no screenshot reached the fake service (see " + agent_log().string() + ")", 1s);
  }

  void stop_tracking() {
    say("stopping: the page's stop button");
    require(page_->press_stop());
    wait_for([&] { return file_has(agent_log(), "final flush:"); }, 60s,
             "tracking did not stop (see " + agent_log().string() + ")");
    tracked_ = std::chrono::steady_clock::now() - started_;
    pause_for(1s);
    picture("stopped", "tracking has stopped and the last segment is uploaded");
  }

  void quit_agent() {
    agent_->signal(SIGTERM);
    const auto exit = agent_->wait(30s);
    require(exit.has_value(), "the agent did not end on SIGTERM");
    agent_.reset();
  }

  json received() { return fake_->received(); }

  int report() {
    const json got = received();
    const json entries = got.value("timeEntries", json::array());
    const json usage = got.value("appUsage", json::array());
    const json shots = got.value("screenshots", json::array());
    std::printf(
        "\ndemo: the fake service received, for %lld s of tracking:\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(tracked_).count()));
    std::printf("  %zu time entries:\n", entries.size());
    int64_t total = 0, previous_end = 0;
    for (const auto& e : entries) {
      const int64_t seconds = e.value("durationSeconds", int64_t{0});
      total += seconds;
      const int64_t start = unix_seconds(e.value("startTime", ""));
      if (previous_end > 0 && start > previous_end) {
        std::printf("    (%lld s without an entry: idle, or a window in front for less than 5 s)\n",
                    static_cast<long long>(start - previous_end));
      }
      previous_end = unix_seconds(e.value("endTime", ""));
      std::printf("    %s-%s UTC %4lld s  %s\n", hms(e.value("startTime", "")).c_str(),
                  hms(e.value("endTime", "")).c_str(), static_cast<long long>(seconds),
                  e.value("description", "").c_str());
    }
    std::printf("    in all %lld s\n", static_cast<long long>(total));
    std::printf("  %zu app usage spans:\n", usage.size());
    for (const auto& u : usage) {
      std::printf("    %s-%s UTC  %-12s %s\n", hms(u.value("startedAt", "")).c_str(),
                  hms(u.value("endedAt", "")).c_str(), u.value("appName", "").c_str(),
                  u.contains("windowTitle") && u["windowTitle"].is_string()
                      ? ("\"" + u["windowTitle"].get<std::string>() + "\"").c_str()
                      : "");
    }
    std::printf("  %zu screenshots:\n", shots.size());
    for (const auto& s : shots) {
      std::printf("    %s UTC  %lldx%lld JPEG, %lld bytes\n",
                  hms(s.value("capturedAt", "")).c_str(),
                  static_cast<long long>(s.value("widthPx", int64_t{0})),
                  static_cast<long long>(s.value("heightPx", int64_t{0})),
                  static_cast<long long>(s.value("jpegBytes", int64_t{0})));
    }
    std::printf("\ndemo: pictures of the main window at each step:\n");
    for (const auto& [file, what] : pictures_)
      std::printf("  %s  (%s)\n", file.c_str(), what.c_str());
    std::printf("demo: logs in %s\n", (folder_ / "logs").c_str());
    std::fflush(stdout);
    require(!entries.empty(), "the fake service received no time entry");
    require(!usage.empty(), "the fake service received no app usage");
    require(!shots.empty(), "the fake service received no screenshot");
    return 0;
  }

  void picture(const std::string& name, const std::string& what) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02zu-", pictures_.size() + 1);
    const fs::path file = folder_ / "pictures" / (prefix + name + ".png");
    auto shot = fw::testing::capture_window(*x_, window_);
    if (!shot.ok()) {
      say("no picture of the main window (" + name + "): " + shot.error().display());
      return;
    }
    if (auto written = fw::testing::write_png(*shot, file); !written.ok()) {
      say(written.error().display());
      return;
    }
    pictures_.emplace_back(file.string(), what);
  }

  fs::path folder_;
  std::unique_ptr<fw::testing::X11TestClient> x_;
  std::unique_ptr<fw::testing::FakeServiceProcess> fake_;
  std::unique_ptr<fw::testing::ChildProcess> agent_;
  std::unique_ptr<fw::testing::MainPage> page_;
  xcb_window_t window_ = XCB_NONE;
  std::string workspace_;
  OtherApp apps_[3] = {
      {"Writer", "DemoWriter", "Quarterly report.odt - Writer", 0x3b6ea5},
      {"Spreadsheet", "DemoSheet", "Budget 2027.ods - Spreadsheet", 0x3f8f4f},
      {"Terminal", "DemoTerminal", "~/projects/website: make - Terminal", 0x202020},
  };
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration tracked_{};
  std::vector<std::pair<std::string, std::string>> pictures_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: first-run-demo FOLDER (inside scripts/with-desktop.sh)\n");
    return 2;
  }
  // A flag only: the waits look at it and unwind, and unwinding ends the
  // agent and the fake service. Handlers are not inherited by the programs
  // started (exec resets them), so the agent still answers SIGTERM.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  try {
    return Demo(argv[1]).run();
  } catch (const Interrupted&) {
    std::fprintf(stderr, "\ndemo: interrupted; the agent and the fake service are ended\n");
    return 130;
  } catch (const Failure& f) {
    std::fprintf(stderr, "demo: FAILED: %s\n", f.what.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo: FAILED: %s\n", e.what());
    return 1;
  }
}
