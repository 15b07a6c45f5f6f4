#include "core/settings_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "testing/agent_home.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_app.hpp"
#include "testing/fifo.hpp"
#include "testing/temp_dir.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  void store(const AgentSettings& s) { ASSERT_TRUE(save_settings(s).ok()); }
  AgentSettings stored() { return load_settings().value(); }

  testing::AgentHome home;
};

TEST_F(SettingsCommandsTest, AppInfoNamesTheBuild) {
  const AppInfo info = app_info();
  EXPECT_EQ(app_info_json(info).dump(),
            "{\"name\":\"Fennowick\",\"version\":\"0.1.12\",\"platform\":\"linux x86_64\"}");
}

TEST_F(SettingsCommandsTest, GetSettingsWithoutAFileGivesTheDefaultsAndWritesNothing) {
  const auto got = cmd_get_settings();
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got->dump(),
            "{\"api_base_url\":\"http://127.0.0.1:8080/api\",\"workspace_id\":null,"
            "\"default_project_id\":null,\"default_task_id\":null,\"default_description\":null,"
            "\"default_billable\":false,\"idle_threshold_seconds\":300,"
            "\"capture_interval_seconds\":10,\"sync_interval_seconds\":15,\"autostart\":false,"
            "\"skipped_update_version\":null,\"screenshot_enabled\":false,"
            "\"screenshot_interval_seconds\":300,\"screenshot_jpeg_quality\":70,"
            "\"screenshot_all_monitors\":true,\"screenshot_only_when_timer_running\":true,"
            "\"language\":\"fr\"}");
  EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
}

TEST_F(SettingsCommandsTest, ALoadErrorIsTheOutermostPhraseAndNothingIsWritten) {
  std::filesystem::create_directories(home.config_folder());
  testing::write_file(home.settings_file(), "{\"api_base_url\": ");
  const std::string parsing = fmt::format("parsing {}", home.settings_file().string());
  EXPECT_EQ(cmd_get_settings().error().outermost(), parsing);
  EXPECT_EQ(cmd_save_settings(AgentSettings{}).error().outermost(), parsing);
  EXPECT_EQ(cmd_set_assignment("p", "t", "d", true).error().outermost(), parsing);
  testing::FakeApp app{testing::two_window_context()};
  EXPECT_EQ(cmd_set_language(app, "en").error().outermost(), parsing);
  EXPECT_EQ(app.run_main_jobs(), 0u) << "the tray is rebuilt only after a save";
  EXPECT_EQ(testing::read_file(home.settings_file()), "{\"api_base_url\": ");
}

TEST_F(SettingsCommandsTest, SaveSettingsCopiesOnlyTheSixEditedFields) {
  AgentSettings before;
  before.default_project_id = "p1";
  before.default_task_id = "t1";
  before.default_description = "writing";
  before.default_billable = true;
  before.autostart = true;
  before.skipped_update_version = "9.9.9";
  before.screenshot_enabled = true;
  before.screenshot_jpeg_quality = 40;
  before.language = "ja";
  store(before);

  AgentSettings given;  // every field the page does not edit differs from `before`
  given.api_base_url = "  https://other.example/api/ ";
  given.workspace_id = "";
  given.default_project_id = "p1";
  given.idle_threshold_seconds = 0;
  given.capture_interval_seconds = 1;
  given.sync_interval_seconds = 60;
  ASSERT_TRUE(cmd_save_settings(given).ok());

  AgentSettings expected = before;
  expected.api_base_url = given.api_base_url;  // exactly as given, untrimmed
  expected.workspace_id = "";
  expected.idle_threshold_seconds = 0;
  expected.capture_interval_seconds = 1;
  expected.sync_interval_seconds = 15;  // stored as 60, read back corrected
  EXPECT_EQ(stored(), expected);
  EXPECT_NE(testing::read_file(home.settings_file()).find("\"sync_interval_seconds\": 60,"),
            std::string::npos);
}

TEST_F(SettingsCommandsTest, SaveSettingsClearsTheTaskOnlyWhenTheProjectChanges) {
  struct Case {
    std::optional<std::string> stored_project, given_project;
    bool task_kept;
  };
  const Case cases[] = {
      {"p1", "p1", true},          {std::nullopt, std::nullopt, true}, {"p1", "p2", false},
      {"p1", std::nullopt, false}, {std::nullopt, "p1", false},        {"p1", "P1", false},
      {"p1", "p1 ", false},
  };
  for (const Case& c : cases) {
    AgentSettings s;
    s.default_project_id = c.stored_project;
    s.default_task_id = "t1";
    store(s);
    AgentSettings given;
    given.default_project_id = c.given_project;
    ASSERT_TRUE(cmd_save_settings(given).ok());
    EXPECT_EQ(stored().default_task_id.has_value(), c.task_kept)
        << c.stored_project.value_or("none") << " -> " << c.given_project.value_or("none");
    EXPECT_EQ(stored().default_project_id, c.given_project);
  }
}

TEST_F(SettingsCommandsTest, SetAssignmentTreatsBlankTextsAsNotGiven) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt project, task, description;
    std::optional<bool> billable;
    Opt want_project, want_task, want_description;
    bool want_billable;
  };
  const Case cases[] = {
      {"p1", "t1", "d", true, "p1", "t1", "d", true},
      {" p1 ", "\tt1", "d ", false, " p1 ", "\tt1", "d ", false},  // stored untrimmed
      {" \u3000 ", "t1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       true},  // a blank project takes the task with it; billable kept
      {std::nullopt, "t1", "", false, std::nullopt, std::nullopt, std::nullopt, false},
      {"p1", "  ", "\n", std::nullopt, "p1", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    AgentSettings before;
    before.default_project_id = "old";
    before.default_task_id = "old-task";
    before.default_description = "old description";
    before.default_billable = true;
    before.language = "ko";
    store(before);
    ASSERT_TRUE(cmd_set_assignment(c.project, c.task, c.description, c.billable).ok());
    AgentSettings expected = before;
    expected.default_project_id = c.want_project;
    expected.default_task_id = c.want_task;
    expected.default_description = c.want_description;
    expected.default_billable = c.want_billable;
    EXPECT_EQ(stored(), expected) << c.project.value_or("none");
  }
}

TEST_F(SettingsCommandsTest, SetLanguageStoresTheNormalisedLanguageAndRebuildsTheTray) {
  testing::FakeApp app{testing::two_window_context()};
  shell::TraySpec spec;
  spec.id = "main-tray";
  ASSERT_TRUE(app.create_tray(spec).ok());
  auto tray = std::static_pointer_cast<testing::FakeTray>(app.tray_by_id("main-tray"));

  for (const auto& [given, want, first_item] :
       {std::tuple{"ko_KR", "ko", "Fennowick 열기"}, std::tuple{"de", "fr", "Ouvrir Fennowick"},
        std::tuple{" EN-us", "en", "Open Fennowick"}}) {
    ASSERT_TRUE(cmd_set_language(app, given).ok()) << given;
    EXPECT_EQ(stored().language, want) << given;
    EXPECT_EQ(app.run_main_jobs(), 1u) << given;
    ASSERT_FALSE(tray->menu().empty());
    EXPECT_EQ(tray->menu().front().label, first_item) << given;
  }
}

TEST(FrontendLogLine, CutsAndCleansLevelAndMessage) {
  const std::string thousand(1000, 'x');
  const std::string korean = std::string(799, 'a') + "한국";  // the cut counts code points
  struct Case {
    std::string level, message, line;
  };
  const Case cases[] = {
      {"info", "page ready", "7 [info] page ready\n"},
      {"warn", "a\r\nb", "7 [warn] a /  / b\n"},
      {"error", "\n", "7 [error]  / \n"},
      {"info\n123 [error] forged", "m", "7 [info / 123 [error] forged] m\n"},
      {"", thousand, "7 [] " + std::string(800, 'x') + "\n"},
      {"", korean, "7 [] " + std::string(799, 'a') + "한\n"},
      {thousand, "", "7 [" + std::string(800, 'x') + "] \n"},
      // Line breaks are replaced after the cut, so the line may grow past 800.
      {"", std::string(800, '\n'),
       "7 [] " +
           [] {
             std::string s;
             for (int i = 0; i < 800; ++i) s += " / ";
             return s;
           }() +
           "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(frontend_log_line(7, c.level, c.message), c.line);
  EXPECT_EQ(frontend_log_line(-5, "info", "m"), "0 [info] m\n");
}

TEST_F(SettingsCommandsTest, LogFrontendAppendsOneLinePerCallAndCreatesTheFolder) {
  ASSERT_FALSE(std::filesystem::exists(home.logs_folder()));
  cmd_log_frontend("info", "first");
  cmd_log_frontend("warn", "second\r\nline");
  const std::string text = testing::read_file(home.logs_folder() / "frontend.log");
  const auto first = text.find(" [info] first\n");
  const auto second = text.find(" [warn] second /  / line\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(SettingsCommandsTest, LogFrontendSwallowsEveryFailureWithoutWaiting) {
  // A folder, and then a FIFO, where the log file should be: the command
  // returns at once and writes nothing (a FIFO would block an open for
  // writing until someone reads it).
  std::filesystem::create_directories(home.logs_folder() / "frontend.log");
  cmd_log_frontend("info", "into a folder");
  const std::filesystem::path fifo = home.logs_folder() / "frontend.log";
  std::filesystem::remove(fifo);
  testing::make_fifo(fifo);
  std::promise<void> returned;
  std::thread writer([&] {
    cmd_log_frontend("info", "into a fifo");
    returned.set_value();
  });
  const bool in_time =
      returned.get_future().wait_for(testing::PATIENCE) == std::future_status::ready;
  if (!in_time) {
    // A writer blocked opening the FIFO waits for a reader: give it one, so
    // that the test fails instead of hanging.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (fd >= 0) ::close(fd);
  } else {
    writer.join();
  }
  EXPECT_TRUE(in_time) << "the log write blocked on a FIFO";

  // A logs folder that cannot be made (a file in its place).
  std::filesystem::remove_all(home.logs_folder());
  testing::write_file(home.logs_folder(), "not a folder");
  cmd_log_frontend("info", "nowhere");
  EXPECT_EQ(testing::read_file(home.logs_folder()), "not a folder");
}

}  // namespace
}  // namespace fw
