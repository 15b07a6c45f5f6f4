#include "core/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

#include "testing/agent_home.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using spool::DbProblem;
using spool::LocalDbState;
using namespace std::chrono_literals;

TEST(DbMarker, OneLinePerOutcome) {
  struct Case {
    LocalDbState state;
    std::optional<DbProblem> problem;
    std::array<uint32_t, 4> salvaged;
    bool secondary;
    const char* want;
  } cases[] = {
      {LocalDbState::Healthy, std::nullopt, {}, false, "db.ready"},
      {LocalDbState::Healthy, std::nullopt, {}, true, "db.ready role=secondary"},
      {LocalDbState::Recovered,
       DbProblem::Malformed,
       {3, 0, 2, 1},
       false,
       "db.recovered problem=Malformed salvaged=6"},
      {LocalDbState::Recovered,
       DbProblem::NotADatabase,
       {},
       false,
       "db.recovered problem=NotADatabase salvaged=0"},
      {LocalDbState::Recovered,
       DbProblem::SchemaUnusable,
       {0xFFFFFFFFu, 2, 0, 0},
       false,
       "db.recovered problem=SchemaUnusable salvaged=1"},  // a 32-bit sum
      {LocalDbState::Unavailable, DbProblem::Locked, {}, false, "db.memory problem=Locked"},
      {LocalDbState::Unavailable,
       DbProblem::Inaccessible,
       {},
       false,
       "db.memory problem=Inaccessible"},
      {LocalDbState::Unavailable,
       DbProblem::IntegrityCheckFailed,
       {},
       true,
       "db.memory problem=IntegrityCheckFailed"},
      {LocalDbState::Unavailable, DbProblem::Io, {}, false, "db.memory problem=Io"},
      {LocalDbState::Unavailable, DbProblem::Other, {}, false, "db.memory problem=Other"},
      // Without a problem the state alone does not make a failure marker.
      {LocalDbState::Unavailable, std::nullopt, {}, true, "db.ready role=secondary"},
      {LocalDbState::Recovered, std::nullopt, {1, 1, 1, 1}, false, "db.ready"},
      {LocalDbState::Healthy, DbProblem::Io, {}, false, "db.ready"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_marker(c.state, c.problem, c.salvaged, c.secondary), c.want);
  }
}

constexpr auto kStartLimit = 60s;  // generous: the sanitizer build starts slowly
const std::vector<std::string> kFirstMarkers = {
    "----------------------------------------",
    "startup.begin version=0.1.12",
    "logger.ready",
    "token_store.persistent",
};
// After the database marker, for a fresh home in a desktop session.
const std::vector<std::string> kSetupMarkers = {
    "app.build",     "plugins.ready", "setup.begin", "screenshot_notifier.ready",
    "autostart.off", "window.ready",  "tray.ready",  "background_sync.spawn",
    "setup.done",
};

// Runs the built agent in a temporary home.
class AgentRun {
 public:
  AgentRun(const testing::AgentHome& home, const std::string& name)
      : proc_(FW_AGENT_EXE, {}, home.root() / (name + ".out")) {}

  testing::ChildProcess& proc() { return proc_; }

  /// Stops the agent with a signal and gives its exit.
  std::optional<testing::ChildProcess::Exit> stop(int sig) {
    proc_.signal(sig);
    return proc_.wait(kStartLimit);
  }

 private:
  testing::ChildProcess proc_;
};

size_t db_marker_count(const testing::AgentHome& home) {
  size_t n = 0;
  for (const auto& m : home.startup_markers()) n += m.starts_with("db.") ? 1 : 0;
  return n;
}

// Waits until the agents started so far have written `n` database markers.
void wait_for_db_markers(const testing::AgentHome& home, size_t n) {
  ASSERT_TRUE(testing::eventually([&] { return db_marker_count(home) >= n; }, kStartLimit))
      << testing::read_file(home.startup_log());
}

// The latest database marker.
std::string last_db_marker(const testing::AgentHome& home) {
  const auto markers = home.startup_markers();
  for (auto it = markers.rbegin(); it != markers.rend(); ++it) {
    if (it->starts_with("db.")) return *it;
  }
  return "";
}

// Waits until the agents started so far have finished `n` setups.
void wait_for_setups(const testing::AgentHome& home, size_t n) {
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto m = home.startup_markers();
        return size_t(std::count(m.begin(), m.end(), "setup.done")) >= n;
      },
      kStartLimit))
      << testing::read_file(home.startup_log());
}

// True once the process catches SIGTERM (its stop handler is in place).
bool catches_sigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigCgt:")) {
      const uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

std::vector<std::string> backups(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("agent.db.corrupt-")) out.push_back(name);
  }
  return out;
}

void expect_clean_exit(const std::optional<testing::ChildProcess::Exit>& exit,
                       const std::string& output) {
  ASSERT_TRUE(exit.has_value()) << output;
  EXPECT_TRUE(exit->exited) << "killed by signal " << exit->code << "\n" << output;
  EXPECT_EQ(exit->code, 0) << output;
}

TEST(Startup, FreshFolderThenRestart) {
  testing::AgentHome home;
  // Start-up, then the application and its setup, in this order.
  std::vector<std::string> want = kFirstMarkers;
  want.push_back("db.ready");
  want.insert(want.end(), kSetupMarkers.begin(), kSetupMarkers.end());
  {
    AgentRun agent(home, "first");
    wait_for_setups(home, 1);
    EXPECT_EQ(home.startup_markers(), want);
    EXPECT_TRUE(fs::is_regular_file(home.data_folder() / "agent.db"));
    EXPECT_TRUE(fs::is_regular_file(home.data_folder() / "agent.lock"));
    EXPECT_TRUE(fs::is_directory(home.data_folder() / "screenshots"));
    expect_clean_exit(agent.stop(SIGTERM), agent.proc().output());
  }
  {
    // The file made by the first run opens as it is.
    AgentRun agent(home, "second");
    wait_for_setups(home, 2);
    const auto markers = home.startup_markers();
    ASSERT_EQ(markers.size(), 2 * want.size());
    EXPECT_EQ(std::vector<std::string>(markers.begin() + want.size(), markers.end()), want);
    EXPECT_TRUE(backups(home.data_folder()).empty());
    expect_clean_exit(agent.stop(SIGINT), agent.proc().output());
  }
  // Every line carries the time as whole Unix seconds.
  const std::regex line_shape("[0-9]+ [^\n]*");
  std::istringstream log(testing::read_file(home.startup_log()));
  for (std::string line; std::getline(log, line);) {
    EXPECT_TRUE(std::regex_match(line, line_shape)) << line;
  }
}

TEST(Startup, RandomBytesAreMovedAsideAndReplaced) {
  testing::AgentHome home;
  fs::create_directories(home.data_folder());
  std::mt19937 gen(20240101);
  std::string garbage(8192, '\0');
  for (char& c : garbage) c = static_cast<char>(gen());
  testing::write_file(home.data_folder() / "agent.db", garbage);

  AgentRun agent(home, "agent");
  wait_for_db_markers(home, 1);
  EXPECT_EQ(last_db_marker(home), "db.recovered problem=NotADatabase salvaged=0");
  const auto moved = backups(home.data_folder());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(std::regex_match(moved[0], std::regex(R"(agent\.db\.corrupt-[0-9]{8}-[0-9]{6})")))
      << moved[0];
  EXPECT_EQ(testing::read_file(home.data_folder() / moved[0]), garbage);
  EXPECT_TRUE(testing::read_file(home.data_folder() / "agent.db").starts_with("SQLite format 3"));
  expect_clean_exit(agent.stop(SIGTERM), agent.proc().output());
}

TEST(Startup, SecondInstanceWhileTheFirstRuns) {
  testing::AgentHome home;
  AgentRun first(home, "first");
  // Once set up, the first one holds the single-instance guard too.
  wait_for_setups(home, 1);
  {
    // A second launch hands itself over to the first and ends with 0.
    AgentRun second(home, "second");
    wait_for_db_markers(home, 2);
    expect_clean_exit(second.proc().wait(kStartLimit), second.proc().output());
    const auto markers = home.startup_markers();
    const auto db = std::find(markers.rbegin(), markers.rend(), "db.ready role=secondary");
    EXPECT_NE(db, markers.rend()) << testing::read_file(home.startup_log());
  }
  {
    // A damaged file is never moved by a secondary instance: it runs in
    // memory and leaves the file as it is.
    testing::write_file(home.data_folder() / "agent.db", "not a database at all");
    AgentRun second(home, "damaged");
    wait_for_db_markers(home, 3);
    expect_clean_exit(second.proc().wait(kStartLimit), second.proc().output());
    const auto markers = home.startup_markers();
    EXPECT_NE(std::find(markers.begin(), markers.end(), "db.memory problem=NotADatabase"),
              markers.end());
    EXPECT_TRUE(backups(home.data_folder()).empty());
    EXPECT_EQ(testing::read_file(home.data_folder() / "agent.db"), "not a database at all");
  }
  EXPECT_FALSE(first.proc().wait(0ms).has_value());  // the first one still runs
  expect_clean_exit(first.stop(SIGTERM), first.proc().output());
  for (const auto& m : home.startup_markers()) EXPECT_FALSE(m.starts_with("db.recovered")) << m;
}

TEST(Startup, LockedDatabaseIsLeftInPlace) {
  testing::AgentHome home;
  fs::create_directories(home.data_folder());
  const auto db_path = home.data_folder() / "agent.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE held(x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  AgentRun agent(home, "agent");
  wait_for_db_markers(home, 1);
  EXPECT_EQ(last_db_marker(home), "db.memory problem=Locked");
  EXPECT_TRUE(backups(home.data_folder()).empty());
  expect_clean_exit(agent.stop(SIGTERM), agent.proc().output());
  sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST(Startup, UnusableFoldersGiveAnInMemorySpool) {
  {
    // The data folder cannot be made: a file is in its place.
    testing::AgentHome home;
    fs::create_directories(home.app_folder());
    testing::write_file(home.data_folder(), "");
    AgentRun agent(home, "agent");
    wait_for_db_markers(home, 1);
    EXPECT_EQ(last_db_marker(home), "db.memory problem=Inaccessible");
    expect_clean_exit(agent.stop(SIGTERM), agent.proc().output());
  }
  {
    // The folders do not resolve: the agent still runs, and nothing can be
    // written anywhere.
    testing::AgentHome home;
    testing::TempDir elsewhere;
    fs::remove(home.runtime_folder());
    home.env()
        .unset("XDG_CONFIG_HOME")
        .unset("XDG_DATA_HOME")
        .set("HOME", "relative")
        .set("XDG_CACHE_HOME", (elsewhere / "cache").string())
        .set("XDG_RUNTIME_DIR", (elsewhere / "run").string());
    // The desktop libraries take a relative HOME as it is, from the working
    // folder: that is somewhere else too.
    testing::ChildProcess agent(FW_AGENT_EXE, {}, elsewhere / "agent.out", elsewhere.path());
    ASSERT_TRUE(testing::eventually([&] { return catches_sigterm(agent.pid()); }, kStartLimit));
    agent.signal(SIGTERM);
    expect_clean_exit(agent.wait(kStartLimit), agent.output());
    EXPECT_TRUE(fs::is_empty(home.root()));
  }
}

TEST(StartupConfig, BuiltOnALargeStack) {
  size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  const ui::AgentAppConfig config = build_app_config_on_large_stack([&] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    other_thread = !pthread_equal(pthread_self(), caller);
    return ui::run_app_context_builder(ui::embedded_asset_table());
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, size_t{8} << 20);
  EXPECT_EQ(config.product_name, "Fennowick");
  EXPECT_EQ(config.windows.size(), 2u);
}

TEST(StartupConfigDeathTest, AThrowingBuilderEndsTheProcessWith101) {
  testing::AgentHome home;  // the forked child writes its PANIC line here
  EXPECT_EXIT(build_app_config_on_large_stack(
                  []() -> ui::AgentAppConfig { throw std::runtime_error("icon unreadable"); }),
              ::testing::ExitedWithCode(101),
              "the generated application context panicked during creation: icon unreadable");
  EXPECT_EQ(home.startup_markers(),
            std::vector<std::string>{"PANIC at <unknown location>: icon unreadable"});
}

TEST(Startup, FatalSignalIsRecorded) {
  testing::AgentHome home;
  AgentRun agent(home, "agent");
  wait_for_setups(home, 1);
  agent.proc().signal(SIGSEGV);
  const auto exit = agent.proc().wait(kStartLimit);
  ASSERT_TRUE(exit.has_value());
  EXPECT_FALSE(exit->exited);
  EXPECT_EQ(exit->code, SIGSEGV);
  EXPECT_EQ(home.startup_markers().back(), "PANIC at <unknown location>: fatal signal SIGSEGV");
  EXPECT_NE(agent.proc().output().find("panicked at <unknown location>: fatal signal SIGSEGV"),
            std::string::npos)
      << agent.proc().output();
}

}  // namespace
}  // namespace fw
