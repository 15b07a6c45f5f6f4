// The agent's folders and files are the user's alone, after a first start
// under a wide umask and after a start on what an earlier version left
// readable by others. Runs the built agent (inside scripts/with-desktop.sh).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/app_dirs.hpp"
#include "core/settings.hpp"
#include "core/settings_commands.hpp"
#include "testing/agent_home.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/file_modes.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::ScopedUmask;
using namespace std::chrono_literals;

constexpr auto START_LIMIT = testing::PATIENCE;  // the sanitizer build starts slowly

// Starts the built agent in `home`, waits until its setup has finished for
// the `setups`-th time in that home, and stops it.
void start_and_stop_agent(const testing::AgentHome& home, const std::string& name, size_t setups) {
  testing::ChildProcess agent(FW_AGENT_EXE, {}, home.root() / (name + ".out"));
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto m = home.startup_markers();
        return size_t(std::count(m.begin(), m.end(), "setup.done")) >= setups;
      },
      START_LIMIT))
      << agent.output();
  agent.signal(SIGTERM);
  const auto exit = agent.wait(START_LIMIT);
  ASSERT_TRUE(exit.has_value()) << agent.output();
  EXPECT_TRUE(exit->exited && exit->code == 0) << agent.output();
}

std::vector<fs::path> agent_folders(const testing::AgentHome& home) {
  return {home.app_folder(), home.config_folder(), home.data_folder(),
          home.data_folder() / "screenshots", home.logs_folder()};
}

TEST(Startup, AFirstStartUnderAWideUmaskMakesEverythingTheUsersAlone) {
  ScopedUmask wide(022);
  testing::AgentHome home;
  start_and_stop_agent(home, "first", 1);

  for (const fs::path& folder : agent_folders(home)) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  size_t spool_files = 0;
  for (const auto& entry : fs::directory_iterator(home.data_folder())) {
    if (!entry.path().filename().string().starts_with("agent.db")) continue;
    ++spool_files;
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
  }
  EXPECT_GE(spool_files, 1u);
  EXPECT_EQ(mode_of(home.startup_log()), 0600u);

  // The settings and the page's log, written by this process's own calls
  // under the same umask in the same home.
  ASSERT_TRUE(save_settings(AgentSettings{}).ok());
  EXPECT_EQ(mode_of(home.settings_file()), 0600u);
  cmd_log_frontend("info", "boot: ui mounted");
  EXPECT_EQ(mode_of(home.logs_folder() / "frontend.log"), 0600u);
  EXPECT_FALSE(fs::exists(home.config_folder() / "settings.json.tmp"));
}

TEST(Startup, AStartNarrowsWhatWasLeftReadableAndNothingElse) {
  ScopedUmask wide(022);
  testing::AgentHome home;
  start_and_stop_agent(home, "first", 1);
  const fs::path data = home.data_folder();
  testing::write_file(home.settings_file(), "{}");
  testing::write_file(home.config_folder() / "settings.json.tmp", "{}");
  testing::write_file(home.logs_folder() / "frontend.log", "1 [info] x\n");
  const std::vector<fs::path> agent_files = {
      data / "agent.db",
      data / "agent.db.corrupt-20260101-120000",
      data / "agent.db.corrupt-20260101-120000-journal",
      data / "agent.db.corrupt-20260101-120000-wal",
      home.settings_file(),
      home.config_folder() / "settings.json.tmp",
      home.startup_log(),
      home.logs_folder() / "frontend.log",
  };
  for (const fs::path& file : agent_files) {
    if (!fs::exists(file)) testing::write_file(file, "");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0) << file;
  }
  fs::create_directories(data / "updates");
  std::vector<fs::path> folders = agent_folders(home);
  folders.push_back(data / "updates");
  for (const fs::path& folder : folders) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;

  // Not the agent's to change: a file of another name, and what a link in
  // the data folder points at.
  testing::write_file(data / "notes.txt", "mine");
  ASSERT_EQ(::chmod((data / "notes.txt").c_str(), 0644), 0);
  testing::write_file(home.root() / "elsewhere.db", "");
  ASSERT_EQ(::chmod((home.root() / "elsewhere.db").c_str(), 0644), 0);
  fs::create_symlink(home.root() / "elsewhere.db", data / "agent.db.corrupt-link");

  start_and_stop_agent(home, "second", 2);

  for (const fs::path& folder : folders) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const fs::path& file : agent_files) EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_EQ(mode_of(data / "notes.txt"), 0644u);
  EXPECT_EQ(mode_of(home.root() / "elsewhere.db"), 0644u);
  EXPECT_EQ(testing::read_file(data / "notes.txt"), "mine");
}

}  // namespace
}  // namespace fw
