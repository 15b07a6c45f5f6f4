#include "core/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/single_instance.hpp"
#include "testing/agent_home.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/spool_fixtures.hpp"
#include "ui/app_config.hpp"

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

constexpr auto START_LIMIT = testing::PATIENCE;  // the sanitizer build starts slowly
const std::vector<std::string> FIRST_MARKERS = {
    "----------------------------------------",
    "startup.begin version=0.1.12",
    "logger.ready",
    "token_store.persistent",
};
// After the database marker, for a fresh home in a desktop session.
const std::vector<std::string> SETUP_MARKERS = {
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
    return proc_.wait(START_LIMIT);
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
  ASSERT_TRUE(testing::eventually([&] { return db_marker_count(home) >= n; }, START_LIMIT))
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
      START_LIMIT))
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
  std::vector<std::string> want = FIRST_MARKERS;
  want.push_back("db.ready");
  want.insert(want.end(), SETUP_MARKERS.begin(), SETUP_MARKERS.end());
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
    expect_clean_exit(second.proc().wait(START_LIMIT), second.proc().output());
    const auto markers = home.startup_markers();
    const auto marker = std::find(markers.rbegin(), markers.rend(), "db.ready role=secondary");
    EXPECT_NE(marker, markers.rend()) << testing::read_file(home.startup_log());
  }
  {
    // A damaged file is never moved by a secondary instance: one that finds
    // the first one answering hands over before it opens the spool at all.
    testing::write_file(home.data_folder() / "agent.db", "not a database at all");
    AgentRun second(home, "damaged");
    wait_for_db_markers(home, 3);
    expect_clean_exit(second.proc().wait(START_LIMIT), second.proc().output());
    const auto markers = home.startup_markers();
    EXPECT_EQ(last_db_marker(home), "db.ready role=secondary")
        << testing::read_file(home.startup_log());
    EXPECT_EQ(std::find(markers.begin(), markers.end(), "db.memory problem=NotADatabase"),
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
  const auto spool_path = home.data_folder() / "agent.db";
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(spool_path.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(handle, "CREATE TABLE held(x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);

  AgentRun agent(home, "agent");
  wait_for_db_markers(home, 1);
  EXPECT_EQ(last_db_marker(home), "db.memory problem=Locked");
  EXPECT_TRUE(backups(home.data_folder()).empty());
  expect_clean_exit(agent.stop(SIGTERM), agent.proc().output());
  sqlite3_exec(handle, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(handle);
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
    ASSERT_TRUE(testing::eventually([&] { return catches_sigterm(agent.pid()); }, START_LIMIT));
    agent.signal(SIGTERM);
    expect_clean_exit(agent.wait(START_LIMIT), agent.output());
    EXPECT_TRUE(fs::is_empty(home.root()));
  }
}

// True when the process has `file` open (one of its /proc/PID/fd links).
bool has_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == file) return true;
  }
  return false;
}

// The process holding a flock() lock on `file`, from /proc/locks (lines like
// "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; waiters are marked
// "->" and skipped).
std::optional<pid_t> flock_holder(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    fields >> number >> kind;
    if (kind == "->" || kind != "FLOCK") continue;
    fields >> advisory >> mode >> pid >> where;
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::stoull(where.substr(colon + 1)) == st.st_ino) return std::stoi(pid);
  }
  return std::nullopt;
}

// 20,000 segments whose index page is overwritten: every row readable, the
// open fails, and the rebuild takes a moment. Under AddressSanitizer, three
// agents rebuilding and starting their desktop side by side on a loaded
// machine can take longer than a second launch waits for the running agent
// (HAND_OVER_LIMIT), so the spool is smaller there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FW_SLOW_AGENT_BUILD 1
#endif
#endif
#ifdef FW_SLOW_AGENT_BUILD
constexpr int LARGE_SPOOL_ROWS = 2000;
#else
constexpr int LARGE_SPOOL_ROWS = 20000;
#endif
void make_large_damaged_spool(const fs::path& spool_path) {
  fs::create_directories(spool_path.parent_path());
  ASSERT_TRUE(testing::make_full_spool(spool_path, {LARGE_SPOOL_ROWS, 0, 0, false, 120, 0},
                                       spool_path.parent_path() / "screenshots"));
  const auto pages = testing::index_leaf_pages(spool_path);
  ASSERT_FALSE(pages.empty());
  testing::overwrite_page(spool_path, pages[pages.size() / 2], 0xA5);
}

// Several launches at the same moment, on a sound (new) spool and on a large
// damaged one: one agent is left, the one that holds the lock and the spool;
// every other launch hands itself over and ends with 0, without a setup.
TEST(Startup, LaunchesAtOnceLeaveOneAgentHoldingTheLockAndTheSpool) {
  for (const bool damaged : {false, true}) {
    for (const int launches : {2, 3}) {
      SCOPED_TRACE(::testing::Message() << launches << " launches, damaged spool " << damaged);
      testing::AgentHome home;
      if (damaged) make_large_damaged_spool(home.data_folder() / "agent.db");
      std::vector<std::unique_ptr<testing::ChildProcess>> agents;
      for (int i = 0; i < launches; ++i) {
        agents.push_back(std::make_unique<testing::ChildProcess>(
            FW_AGENT_EXE, std::vector<std::string>{},
            home.root() / ("agent-" + std::to_string(i) + ".out")));
      }
      std::vector<std::optional<testing::ChildProcess::Exit>> exits(agents.size());
      const auto ended = [&] {
        size_t n = 0;
        for (size_t i = 0; i < agents.size(); ++i) {
          if (!exits[i]) exits[i] = agents[i]->wait(0ms);
          n += exits[i] ? 1 : 0;
        }
        return n;
      };
      wait_for_setups(home, 1);
      ASSERT_TRUE(testing::eventually([&] { return ended() == agents.size() - 1; }, START_LIMIT))
          << testing::read_file(home.startup_log());
      size_t survivor = 0;
      for (size_t i = 0; i < agents.size(); ++i) {
        if (!exits[i]) {
          survivor = i;
          continue;
        }
        EXPECT_TRUE(exits[i]->exited && exits[i]->code == 0) << "exit " << exits[i]->code << "\n"
                                                             << agents[i]->output();
      }
      const pid_t pid = agents[survivor]->pid();
      EXPECT_EQ(flock_holder(home.data_folder() / "agent.lock"), pid);
      EXPECT_TRUE(has_open(pid, home.data_folder() / "agent.db"));

      const auto markers = home.startup_markers();
      EXPECT_EQ(std::count(markers.begin(), markers.end(), "setup.done"), 1);
      EXPECT_EQ(std::count(markers.begin(), markers.end(), "app.build"), launches);
      EXPECT_EQ(std::count(markers.begin(), markers.end(), "plugins.ready"), 1);
      EXPECT_EQ(db_marker_count(home), size_t(launches));
      const auto primary = std::count_if(markers.begin(), markers.end(), [&](const auto& m) {
        return damaged ? m.starts_with("db.recovered problem=") &&
                             m.ends_with(" salvaged=" + std::to_string(LARGE_SPOOL_ROWS))
                       : m == "db.ready";
      });
      EXPECT_EQ(primary, 1) << testing::read_file(home.startup_log());
      agents[survivor]->signal(SIGTERM);
      expect_clean_exit(agents[survivor]->wait(START_LIMIT), agents[survivor]->output());
      if (damaged) {
        auto conn = sqlite::Connection::open((home.data_folder() / "agent.db").string(),
                                             SQLITE_OPEN_READONLY);
        ASSERT_TRUE(conn.ok());
        EXPECT_EQ(testing::query_int(*conn, "SELECT COUNT(*) FROM pending_segments"),
                  LARGE_SPOOL_ROWS);
      }
    }
  }
}

// A launch that finds the lock held waits for the holder to take its
// arguments, however long the holder takes to listen, and never listens in
// its place.
TEST(Startup, ALaunchWithoutTheLockWaitsForTheHolderAndNeverRunsInItsPlace) {
  testing::AgentHome home;
  fs::create_directories(home.data_folder());
  testing::make_spool(home.data_folder() / "agent.db", 3);
  const fs::path lock_file = home.data_folder() / "agent.lock";
  const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  testing::ChildProcess agent(FW_AGENT_EXE, {"--minimised"}, home.root() / "second.out");
  wait_for_db_markers(home, 1);
  EXPECT_EQ(last_db_marker(home), "db.ready role=secondary");
  // Its marker written, it waits; this process is the first to listen.
  std::mutex m;
  std::condition_variable cv;
  std::optional<platform::InstanceMessage> got;
  auto claimed = platform::claim_single_instance(home.runtime_folder(),
                                                 std::string(ui::APP_IDENTIFIER), {{"/me"}, "/"});
  ASSERT_TRUE(claimed.ok()) << claimed.error().display();
  ASSERT_TRUE(*claimed) << "the launch without the lock listens in the running agent's place";
  (*claimed)->start([&](platform::InstanceMessage msg) {
    std::lock_guard guard(m);
    got = std::move(msg);
    cv.notify_all();
  });
  expect_clean_exit(agent.wait(START_LIMIT), agent.output());
  {
    std::unique_lock guard(m);
    ASSERT_TRUE(cv.wait_for(guard, START_LIMIT, [&] { return got.has_value(); }));
    ASSERT_EQ(got->args.size(), 2u);
    EXPECT_EQ(got->args[1], "--minimised");
  }
  const auto markers = home.startup_markers();
  EXPECT_EQ(std::count(markers.begin(), markers.end(), "app.build"), 1);
  for (const char* never : {"plugins.ready", "setup.done"})
    EXPECT_EQ(std::count(markers.begin(), markers.end(), never), 0) << never;
  claimed->reset();
  ::close(lock);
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

// The lock file deleted while the agent runs (a clean-up of the data folder):
// a later launch hands itself over to the running agent before it touches
// the lock or the spool, so the running session's checkpoint is never taken
// for an interrupted session's; and the running agent takes its lock again
// on a new file, so that a launch that cannot reach it still finds the lock
// held and never runs as a second primary.
TEST(Startup, TheLockFileDeletedLeavesOnePrimary) {
  testing::AgentHome home;
  AgentRun first(home, "first");
  wait_for_setups(home, 1);
  const pid_t primary = first.proc().pid();
  const fs::path lock_file = home.data_folder() / "agent.lock";
  const fs::path spool_path = home.data_folder() / "agent.db";
  const std::string checkpoint = "01890000-0000-7000-8000-0000000000cc";
  {
    // The running session's checkpoint, as its capture loop writes it.
    auto conn = sqlite::Connection::open(spool_path.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(("INSERT INTO open_segment_checkpoint (slot, id, workspace_id, "
                            "started_at, ended_at, duration_seconds) VALUES (1, '" +
                            checkpoint + "', 'ws', 1767323000, 1767323019, 19)")
                               .c_str())
                    .ok());
  }
  const auto spool_untouched = [&] {
    auto conn = sqlite::Connection::open(spool_path.string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return;
    const std::string kept =
        "SELECT COUNT(*) FROM open_segment_checkpoint WHERE id = '" + checkpoint + "'";
    EXPECT_EQ(testing::query_int(*conn, kept.c_str()), 1);
    EXPECT_EQ(testing::query_int(*conn, "SELECT COUNT(*) FROM pending_segments"), 0);
  };

  fs::remove(lock_file);
  {
    testing::ChildProcess second(FW_AGENT_EXE, {"--minimised"}, home.root() / "second.out");
    expect_clean_exit(second.wait(START_LIMIT), second.output());
    EXPECT_EQ(last_db_marker(home), "db.ready role=secondary")
        << testing::read_file(home.startup_log());
    EXPECT_FALSE(has_open(second.pid(), spool_path));
  }
  spool_untouched();
  ASSERT_TRUE(testing::eventually([&] { return flock_holder(lock_file) == primary; }, START_LIMIT))
      << first.proc().output();

  // The lock deleted again, and the socket too: the launch cannot hand over
  // at once, finds the lock held by the running agent and waits for it as a
  // secondary instance, never as a primary.
  fs::remove(lock_file);
  fs::remove(home.runtime_folder() / (std::string(ui::APP_IDENTIFIER) + ".sock"));
  ASSERT_TRUE(testing::eventually([&] { return flock_holder(lock_file) == primary; }, START_LIMIT))
      << first.proc().output();
  {
    testing::ChildProcess third(FW_AGENT_EXE, {"--minimised"}, home.root() / "third.out");
    wait_for_db_markers(home, 3);
    EXPECT_EQ(last_db_marker(home), "db.ready role=secondary")
        << testing::read_file(home.startup_log());
    EXPECT_FALSE(third.wait(0ms).has_value());
    third.signal(SIGKILL);
    EXPECT_TRUE(third.wait(START_LIMIT).has_value());
  }
  spool_untouched();
  const auto markers = home.startup_markers();
  EXPECT_EQ(std::count(markers.begin(), markers.end(), "db.ready"), 1);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), "setup.done"), 1);
  EXPECT_EQ(flock_holder(lock_file), primary);
  EXPECT_FALSE(first.proc().wait(0ms).has_value());
  expect_clean_exit(first.stop(SIGTERM), first.proc().output());
  EXPECT_NE(first.proc().output().find("locked again"), std::string::npos) << first.proc().output();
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
  const auto exit = agent.proc().wait(START_LIMIT);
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
