// The built agent in a desktop session of its own: a private Xvfb (so that
// what the test sees of the agent's windows is the agent's alone), the D-Bus
// session and keyring of scripts/with-desktop.sh, and a temporary home. The
// windows are checked as the X server sees them, and used through XTEST as a
// user would.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/agent_home.hpp"
#include "testing/child_process.hpp"
#include "testing/desktop/agent_window.hpp"
#include "testing/desktop/main_page.hpp"
#include "testing/desktop/private_x_server.hpp"
#include "testing/desktop/x11_test_client.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/token_entry_lock.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;

constexpr auto LIMIT = testing::PATIENCE;  // the sanitizer build starts slowly

class AgentDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testing::PrivateXServer::start("1280x800x24");
    ASSERT_TRUE(server.ok()) << "this test needs Xvfb: " << server.error().display();
    server_ = std::move(server).value();
    auto client = testing::X11TestClient::connect(server_->display());
    ASSERT_TRUE(client.ok()) << client.error().display();
    x_ = std::move(client).value();
  }

  // A fresh home on this test's display.
  std::unique_ptr<testing::AgentHome> new_home() {
    auto home = std::make_unique<testing::AgentHome>();
    home->env().set("DISPLAY", server_->display());
    return home;
  }

  std::unique_ptr<testing::ChildProcess> start_agent(const testing::AgentHome& home,
                                                     const std::string& name,
                                                     const std::vector<std::string>& args = {}) {
    return std::make_unique<testing::ChildProcess>(FW_AGENT_EXE, args,
                                                   home.root() / (name + ".out"));
  }

  // The agent's top-level window of this role ("main", "update"), once it exists.
  std::optional<xcb_window_t> window_of(pid_t pid, const std::string& role) {
    return testing::agent_window(*x_, pid, role);
  }

  xcb_window_t wait_for_window(pid_t pid, const std::string& role) {
    std::optional<xcb_window_t> w;
    EXPECT_TRUE(testing::eventually([&] { return (w = window_of(pid, role)).has_value(); }, LIMIT))
        << "no " << role << " window";
    return w.value_or(XCB_NONE);
  }

  bool main_viewable(pid_t pid) {
    const auto w = window_of(pid, "main");
    return w && x_->is_viewable(*w);
  }

  std::unique_ptr<testing::PrivateXServer> server_;
  std::unique_ptr<testing::X11TestClient> x_;
};

size_t count_of(const testing::AgentHome& home, const std::string& marker) {
  const auto m = home.startup_markers();
  return static_cast<size_t>(std::count(m.begin(), m.end(), marker));
}

void wait_for_marker(const testing::AgentHome& home, const std::string& marker, size_t n = 1) {
  ASSERT_TRUE(testing::eventually([&] { return count_of(home, marker) >= n; }, LIMIT))
      << "waiting for " << marker << "\n"
      << testing::read_file(home.startup_log());
}

// A step that failed, with its error.
::testing::AssertionResult done(const Status& step) {
  if (step.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << step.error().display();
}

void expect_exit_code(const std::optional<testing::ChildProcess::Exit>& exit, int code,
                      const std::string& output) {
  ASSERT_TRUE(exit.has_value()) << "still running\n" << output;
  EXPECT_TRUE(exit->exited) << "killed by signal " << exit->code << "\n" << output;
  EXPECT_EQ(exit->code, code) << output;
}

// The window line of setup, and what the X server shows, for arguments that
// are and are not exactly --minimised.
TEST_F(AgentDesktop, MainWindowShownUnlessStartedMinimised) {
  struct Case {
    std::vector<std::string> args;
    const char* window_marker;
    bool shown;
  } cases[] = {
      {{}, "window.ready", true},
      {{"--minimised"}, "window.skipped:--minimised", false},
      {{"--Minimised"}, "window.ready", true},
      {{"--minimised=1"}, "window.ready", true},
      {{"other", "--minimised"}, "window.skipped:--minimised", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_marker + std::string(" ") + std::to_string(c.args.size()));
    auto home = new_home();
    auto agent = start_agent(*home, "agent", c.args);
    wait_for_marker(*home, "setup.done");
    const auto markers = home->startup_markers();
    EXPECT_EQ(std::count(markers.begin(), markers.end(), c.window_marker), 1);
    EXPECT_EQ(count_of(*home, "tray.ready"), 1u);
    if (c.shown) {
      const xcb_window_t main = wait_for_window(agent->pid(), "main");
      EXPECT_TRUE(testing::eventually([&] { return x_->is_viewable(main); }, LIMIT));
    } else {
      std::this_thread::sleep_for(300ms);  // a window shown late would be mapped by now
      EXPECT_FALSE(main_viewable(agent->pid()));
    }
    // The update window stays hidden (GTK makes no X window for a window
    // that was never shown).
    const auto update = window_of(agent->pid(), "update");
    EXPECT_FALSE(update && x_->is_viewable(*update));
    agent->signal(SIGTERM);
    expect_exit_code(agent->wait(LIMIT), 0, agent->output());
  }
}

TEST_F(AgentDesktop, SecondLaunchShowsTheRunningAgent) {
  auto home = new_home();
  auto first = start_agent(*home, "first", {"--minimised"});
  wait_for_marker(*home, "setup.done");
  EXPECT_FALSE(main_viewable(first->pid()));

  // A second launch hands over and ends with 0; it never sets up anything.
  {
    auto second = start_agent(*home, "second");
    expect_exit_code(second->wait(LIMIT), 0, second->output());
    EXPECT_TRUE(testing::eventually([&] { return main_viewable(first->pid()); }, LIMIT));
    EXPECT_EQ(count_of(*home, "db.ready role=secondary"), 1u);
    EXPECT_EQ(count_of(*home, "app.build"), 2u);
    EXPECT_EQ(count_of(*home, "plugins.ready"), 1u);
    EXPECT_FALSE(window_of(second->pid(), "main").has_value());
  }
  // One with --minimised shows the window and then hides it again.
  {
    auto third = start_agent(*home, "third", {"--minimised"});
    expect_exit_code(third->wait(LIMIT), 0, third->output());
    EXPECT_TRUE(testing::eventually([&] { return !main_viewable(first->pid()); }, LIMIT));
  }
  EXPECT_EQ(count_of(*home, "setup.done"), 1u);
  EXPECT_FALSE(first->wait(0ms).has_value());
  first->signal(SIGTERM);
  expect_exit_code(first->wait(LIMIT), 0, first->output());
}

TEST_F(AgentDesktop, CloseRequestHidesTheWindowAndTheAgentLivesOn) {
  auto home = new_home();
  auto agent = start_agent(*home, "agent");
  wait_for_marker(*home, "setup.done");
  const xcb_window_t main = wait_for_window(agent->pid(), "main");
  ASSERT_TRUE(testing::eventually([&] { return x_->is_viewable(main); }, LIMIT));

  // As a window manager's close button does.
  x_->request_close(main);
  x_->sync();
  EXPECT_TRUE(testing::eventually([&] { return !x_->is_viewable(main); }, LIMIT));
  // The window is hidden, not destroyed: it is still there with its role.
  EXPECT_EQ(window_of(agent->pid(), "main"), main);

  // A second launch brings the same window back.
  auto second = start_agent(*home, "second");
  expect_exit_code(second->wait(LIMIT), 0, second->output());
  EXPECT_TRUE(testing::eventually([&] { return x_->is_viewable(main); }, LIMIT));
  // Its main loop handled the launch after the close request: a close that
  // ended the agent would have ended that loop first.
  EXPECT_FALSE(agent->wait(0ms).has_value()) << agent->output();

  agent->signal(SIGTERM);
  expect_exit_code(agent->wait(LIMIT), 0, agent->output());
}

// Both pages start in their windows, the update window's while it is hidden:
// each one's first line comes back through the real bridge into
// frontend.log, and neither page reports a script error, an unhandled
// rejection, a start-up read that failed or a page that rendered nothing.
TEST_F(AgentDesktop, PagesBootInTheirWindows) {
  auto home = new_home();
  auto agent = start_agent(*home, "agent");
  const auto log = home->logs_folder() / "frontend.log";
  auto logged = [&](const std::string& line) {
    return testing::read_file(log).find(line) != std::string::npos;
  };
  EXPECT_TRUE(testing::eventually(
      [&] {
        return logged("[info] boot: ui mounted") && logged("[info] boot: update window mounted");
      },
      LIMIT))
      << testing::read_file(log);
  agent->signal(SIGTERM);
  expect_exit_code(agent->wait(LIMIT), 0, agent->output());
  const std::string lines = testing::read_file(log);
  for (const char* failure : {"window.onerror", "unhandledrejection", "app.onMount",
                              "boot.watchdog", "mount failed", "missing #"}) {
    EXPECT_EQ(lines.find(failure), std::string::npos) << failure << " in\n" << lines;
  }
}

// A user's first session with the real pages: the fake service's connection
// code typed into the settings view, the first project chosen, and the page's
// own start and stop buttons pressed. The main page must have drawn itself
// (its picture is far from one colour), and the service must have the time
// entry of that session, filed under that project.
TEST_F(AgentDesktop, PairStartAndStopThroughTheMainPage) {
  // The agent stores its token in the keyring's one token entry, which the
  // keyring tests beside it empty and rewrite.
  testing::TokenEntryLock token_entry;
  auto home = new_home();
  // The tracker's debug lines say when the session's segment opens.
  home->env().set("FENNOWICK_LOG", "info,fennowick_desktop_agent_lib::tracker=debug");
  // A sample every 2 s, so that the session's one segment is measured soon.
  std::filesystem::create_directories(home->config_folder());
  testing::write_file(home->settings_file(),
                      R"({"api_base_url": "http://127.0.0.1:9/api", "idle_threshold_seconds": 300,)"
                      R"( "capture_interval_seconds": 2, "language": "en"})");
  const auto fake_log = home->root() / "fake-service.log";
  testing::FakeServiceProcess fake(FW_BINARY_DIR "/src/fake-service", {}, fake_log);
  ASSERT_TRUE(fake.ok()) << fake.output();
  const auto workspace = nlohmann::json::parse(fake.connection_code())["workspaceId"];

  auto agent = start_agent(*home, "agent");
  const xcb_window_t main = wait_for_window(agent->pid(), "main");
  const auto frontend = home->logs_folder() / "frontend.log";
  ASSERT_TRUE(testing::eventually(
      [&] {
        return x_->is_viewable(main) &&
               testing::read_file(frontend).find("[info] boot: ui mounted") != std::string::npos;
      },
      LIMIT))
      << testing::read_file(frontend);

  // The page paints after it mounts; a window that stays blank (or in one
  // colour) never gets there.
  size_t colours = 0;
  EXPECT_TRUE(testing::eventually(
      [&] {
        auto shot = testing::capture_window(*x_, main);
        colours = shot.ok() ? testing::distinct_colours(*shot) : 0;
        return colours > 50;
      },
      LIMIT))
      << "the main window looks blank: " << colours << " colours";

  auto logged = [](const std::filesystem::path& file, const std::string& text) {
    return testing::read_file(file).find(text) != std::string::npos;
  };
  using testing::MainPage;
  auto attached = MainPage::attach(*x_, main, agent->pid(), LIMIT);
  ASSERT_TRUE(attached.ok()) << attached.error().display();
  MainPage& page = **attached;
  ASSERT_TRUE(done(page.activate()));
  ASSERT_TRUE(done(page.open_settings()));
  ASSERT_TRUE(done(page.import_code(fake.connection_code())));
  ASSERT_TRUE(testing::eventually(
      [&] { return logged(home->settings_file(), workspace.get<std::string>()); }, LIMIT))
      << testing::read_file(home->settings_file()) << agent->output();

  ASSERT_TRUE(done(page.open_tracker()));
  ASSERT_TRUE(testing::eventually(
      [&] { return MainPage::times_logged(frontend, MainPage::PROJECTS_LISTED) > 0; }, LIMIT))
      << testing::read_file(frontend) << testing::read_file(fake_log);
  const size_t tasks_listed = MainPage::times_logged(frontend, MainPage::TASKS_LISTED);
  ASSERT_TRUE(done(page.choose_first_project()));
  ASSERT_TRUE(testing::eventually(
      [&] { return MainPage::times_logged(frontend, MainPage::TASKS_LISTED) > tasks_listed; },
      LIMIT))
      << testing::read_file(frontend) << testing::read_file(fake_log);
  ASSERT_TRUE(done(page.press_start()));
  ASSERT_TRUE(testing::eventually(
      [&] { return logged(home->root() / "agent.out", "tracker started for workspace"); }, LIMIT))
      << agent->output();
  // A segment shorter than 5 s is not kept: the session lasts 6 s from the
  // sample that opened its segment, which a loaded machine may take a while
  // to make after the start.
  ASSERT_TRUE(testing::eventually(
      [&] { return logged(home->root() / "agent.out", "tracker: segment opened: "); }, LIMIT))
      << agent->output();
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(done(page.press_stop()));
  ASSERT_TRUE(testing::eventually(
      [&] { return logged(home->root() / "agent.out", "final flush:"); }, LIMIT))
      << agent->output();

  const auto entries = fake.received().value("timeEntries", nlohmann::json::array());
  ASSERT_EQ(entries.size(), 1u) << entries.dump(2) << agent->output();
  EXPECT_EQ(entries[0]["projectId"], "11111111-1111-4111-8111-111111111111");
  EXPECT_GE(entries[0]["durationSeconds"].get<int64_t>(), 5);
  EXPECT_EQ(x_->failures(), 0u);

  agent->signal(SIGTERM);
  expect_exit_code(agent->wait(LIMIT), 0, agent->output());
}

}  // namespace
}  // namespace fw
