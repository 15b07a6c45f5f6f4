#include "core/startup_log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "testing/agent_home.hpp"
#include "util/time.hpp"

namespace fw {
namespace {

TEST(StartupLog, LineFormat) {
  EXPECT_EQ(startup_log_line(1704067200, "db.ready"), "1704067200 db.ready\n");
  EXPECT_EQ(startup_log_line(-5, "before 1970"), "0 before 1970\n");
  EXPECT_EQ(startup_log_line(7, "two\nlines"), "7 two\nlines\n");
  EXPECT_EQ(startup_log_line(7, ""), "7 \n");
}

TEST(StartupLog, AppendsWithTheTimeAndCreatesTheFolder) {
  testing::AgentHome home;
  const int64_t before = time::unix_seconds_now();
  append_startup_log("first");
  append_startup_log("second");
  const int64_t after = time::unix_seconds_now();
  EXPECT_EQ(home.startup_markers(), (std::vector<std::string>{"first", "second"}));
  const std::string text = testing::read_file(home.startup_log());
  const int64_t stamp = std::stoll(text.substr(0, text.find(' ')));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(text.back(), '\n');
}

TEST(StartupLog, ProblemsAreSilent) {
  {
    // The logs folder cannot be made (a file is in its place).
    testing::AgentHome home;
    std::filesystem::create_directories(home.app_folder());
    testing::write_file(home.logs_folder(), "not a folder");
    append_startup_log("lost");
    EXPECT_EQ(testing::read_file(home.logs_folder()), "not a folder");
  }
  {
    // startup.log cannot be opened for writing (a folder is in its place).
    testing::AgentHome home;
    std::filesystem::create_directories(home.startup_log());
    append_startup_log("lost");
    EXPECT_TRUE(std::filesystem::is_directory(home.startup_log()));
  }
  {
    // The folders do not resolve: nothing is written anywhere.
    testing::AgentHome home;
    std::filesystem::remove(home.runtime_folder());
    home.env().unset("XDG_DATA_HOME").set("HOME", "relative");
    EXPECT_FALSE(startup_log_path().has_value());
    append_startup_log("lost");
    EXPECT_TRUE(std::filesystem::is_empty(home.root()));
  }
}

TEST(StartupLog, ConcurrentWritersNeverSplitALine) {
  testing::AgentHome home;
  constexpr int THREADS = 4;
  constexpr int LINES = 200;
  const auto message = [](int writer, int i) {
    return fmt::format("w{}-{}-{}", writer, i, std::string(3000, static_cast<char>('a' + writer)));
  };
  const pid_t child = ::fork();
  if (child == 0) {
    for (int i = 0; i < LINES; ++i) append_startup_log(message(THREADS, i));
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < LINES; ++i) append_startup_log(message(t, i));
    });
  }
  for (auto& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  std::set<std::string> want;
  for (int w = 0; w <= THREADS; ++w) {
    for (int i = 0; i < LINES; ++i) want.insert(message(w, i));
  }
  const auto markers = home.startup_markers();
  EXPECT_EQ(markers.size(), want.size());
  EXPECT_EQ(std::set<std::string>(markers.begin(), markers.end()), want);
}

}  // namespace
}  // namespace fw
