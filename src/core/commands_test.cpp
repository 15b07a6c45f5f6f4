#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "testing/agent_home.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_app.hpp"
#include "testing/fake_autostart_store.hpp"
#include "testing/fake_release_server.hpp"
#include "testing/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/tracker_rig.hpp"
#include "tracking/tracker_state.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/sha256.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::TOKEN_SERVICE;
using platform::TOKEN_USER;

constexpr const char* PROGRAM = "/opt/fennowick/fennowick-agent";

struct Answer {
  bool ok = false;
  std::string value;  // the reply as the page receives it (JSON text)
  std::string error;
  std::thread::id thread;
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.state().manage(std::make_shared<AppState>(rig.tracker));
    app.use_task_pool();
    // The update check of an agent that is not told otherwise goes nowhere.
    home.env().set(server::MANIFEST_URL_VARIABLE, "http://127.0.0.1:1/none.json");
    CommandServices services{credentials,
                             {&autostart, [] { return Result<std::filesystem::path>(PROGRAM); }}};
    services.update_check_timeout = testing::PATIENCE;
    services.download_timeout = testing::PATIENCE;
    handler = make_invoke_handler(std::move(services));
  }

  // Calls the command as the bridge does and waits for its answer.
  // The arguments travel as the page's JSON text does, through the bridge's
  // strict reader (so 300 arrives as an unsigned integer, as from a page).
  Answer call(const std::string& name, const json& sent = json::object()) {
    json args = fw::json::parse_strict(sent.dump()).value();
    auto answer = std::make_shared<std::promise<Answer>>();
    shell::CommandCall c{name, std::move(args), "main", shell::Responder([answer](shell::Reply r) {
                           answer->set_value({r.ok, r.ok ? r.value.dump() : "", r.error,
                                              std::this_thread::get_id()});
                         })};
    if (!handler(app, c)) {
      ADD_FAILURE() << name << " was declined";
      return {};
    }
    auto future = answer->get_future();
    if (future.wait_for(testing::PATIENCE) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return {};
    }
    return future.get();
  }

  void expect_error(const std::string& name, const json& args, const std::string& text) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.value;
    EXPECT_EQ(a.error, text) << name;
  }

  testing::AgentHome home;
  testing::TrackerRig rig;
  testing::FakeAutostartStore autostart;
  std::shared_ptr<testing::MemoryCredentialStore> credentials =
      std::make_shared<testing::MemoryCredentialStore>();
  testing::FakeApp app{testing::two_window_context()};
  shell::InvokeHandler handler;
};

// The commands whose bodies the agent has; every one of them is taken.
const char* const COMMAND_NAMES[] = {
    "cmd_stop",
    "cmd_start",
    "cmd_status",
    "cmd_app_info",
    "cmd_set_token",
    "cmd_has_token",
    "cmd_list_tasks",
    "cmd_clear_token",
    "cmd_create_task",
    "cmd_skip_update",
    "cmd_get_settings",
    "cmd_account_info",
    "cmd_log_frontend",
    "cmd_set_language",
    "cmd_check_update",
    "cmd_save_settings",
    "cmd_list_projects",
    "cmd_get_autostart",
    "cmd_set_autostart",
    "cmd_set_assignment",
    "cmd_pending_update",
    "cmd_dismiss_update",
    "cmd_install_update",
    "cmd_workspace_label",
    "cmd_download_update",
    "cmd_show_update_window",
    "cmd_today_tracked_seconds",
    "cmd_import_connection_code",
};

TEST_F(CommandsTest, EveryCommandNameIsTaken) {
  // Arguments that are not an object: commands that take arguments refuse
  // them, the others run on an unpaired agent. call() fails the test when a
  // name is declined or its call never answered.
  for (const char* name : COMMAND_NAMES) (void)call(name, json::array());
}

TEST_F(CommandsTest, UnknownNamesAreDeclinedAndKeepTheCall) {
  using namespace std::string_literals;
  for (const std::string& name :
       {"CMD_STATUS"s, "cmd_status "s, " cmd_status"s, "cmd_statu"s, "cmd_"s, ""s, "cmd_status\n"s,
        "cmd_status\0"s, "cmd\0status"s, "Cmd_stop"s, "cmd_stop_all"s, "fw:window.show"s,
        "cmd_import_connection_codes"s, std::string(4096, 'c'), "cmd_skip_updates"s,
        "cmd_show_update_window "s, "CMD_CHECK_UPDATE"s}) {
    bool answered = false;
    shell::CommandCall c{name, json::object(), "main",
                         shell::Responder([&](shell::Reply) { answered = true; })};
    EXPECT_FALSE(handler(app, c)) << name;
    EXPECT_TRUE(c.responder.pending()) << name;
    EXPECT_FALSE(answered) << name;
  }
}

TEST_F(CommandsTest, BadArgumentsAreRefusedBeforeTheBodyRuns) {
  const auto missing = [](const char* key, const char* command) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                       key, command, command, key);
  };
  const auto wrong = [](const char* key, const char* command, const char* reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
  };
  const json good_settings = {
      {"api_base_url", "http://127.0.0.1:1/api"},
      {"idle_threshold_seconds", 300},
      {"capture_interval_seconds", 10},
  };
  struct Case {
    const char* command;
    json args;
    std::string text;
  };
  const Case cases[] = {
      {"cmd_set_token", json::object(), missing("token", "cmd_set_token")},
      {"cmd_set_token", {{"tokens", "fnwagent:x"}}, missing("token", "cmd_set_token")},
      {"cmd_set_token", json::array({"fnwagent:x"}), missing("token", "cmd_set_token")},
      {"cmd_set_token", nullptr, missing("token", "cmd_set_token")},
      {"cmd_set_token",
       {{"token", nullptr}},
       wrong("token", "cmd_set_token", "invalid type: null, expected a string")},
      {"cmd_set_token",
       {{"token", 7}},
       wrong("token", "cmd_set_token", "invalid type: integer `7`, expected a string")},
      {"cmd_set_token",
       {{"token", -7}},
       wrong("token", "cmd_set_token", "invalid type: integer `-7`, expected a string")},
      {"cmd_set_token",
       {{"token", 1.5}},
       wrong("token", "cmd_set_token", "invalid type: floating point `1.5`, expected a string")},
      {"cmd_set_token",
       {{"token", 2.0}},
       wrong("token", "cmd_set_token", "invalid type: floating point `2.0`, expected a string")},
      {"cmd_set_token",
       {{"token", true}},
       wrong("token", "cmd_set_token", "invalid type: boolean `true`, expected a string")},
      {"cmd_set_token",
       {{"token", json::array({"a"})}},
       wrong("token", "cmd_set_token", "invalid type: sequence, expected a string")},
      {"cmd_set_token",
       {{"token", {{"value", "fnwagent:x"}}}},
       wrong("token", "cmd_set_token", "invalid type: map, expected a string")},
      {"cmd_import_connection_code", json::object(), missing("code", "cmd_import_connection_code")},
      {"cmd_import_connection_code",
       {{"code", {{"token", "fnwagent:x"}}}},
       wrong("code", "cmd_import_connection_code", "invalid type: map, expected a string")},
      {"cmd_list_tasks", json::object(), missing("projectId", "cmd_list_tasks")},
      {"cmd_list_tasks", {{"projectid", "p"}}, missing("projectId", "cmd_list_tasks")},
      {"cmd_list_tasks",
       {{"projectId", nullptr}},
       wrong("projectId", "cmd_list_tasks", "invalid type: null, expected a string")},
      {"cmd_create_task",
       {{"name", "n"}, {"status", "todo"}},
       missing("projectId", "cmd_create_task")},
      {"cmd_create_task",
       {{"projectId", "p"}, {"status", "todo"}},
       missing("name", "cmd_create_task")},
      {"cmd_create_task",
       {{"projectId", "p"}, {"name", "n"}, {"description", 3}},
       wrong("description", "cmd_create_task", "invalid type: integer `3`, expected a string")},
      {"cmd_create_task",
       {{"projectId", "p"}, {"name", "n"}, {"description", nullptr}},
       missing("status", "cmd_create_task")},
      {"cmd_create_task",
       {{"projectId", "p"}, {"name", "n"}, {"status", json::array()}},
       wrong("status", "cmd_create_task", "invalid type: sequence, expected a string")},
      {"cmd_set_autostart", json::object(), missing("enabled", "cmd_set_autostart")},
      // A text in the wrong place is named, never quoted: it may be a token.
      {"cmd_set_autostart",
       {{"enabled", "yes"}},
       wrong("enabled", "cmd_set_autostart", "invalid type: string, expected a boolean")},
      {"cmd_set_autostart",
       {{"enabled", "fnwagent:s3cr3t"}},
       wrong("enabled", "cmd_set_autostart", "invalid type: string, expected a boolean")},
      {"cmd_set_autostart",
       {{"enabled", 1}},
       wrong("enabled", "cmd_set_autostart", "invalid type: integer `1`, expected a boolean")},
      {"cmd_set_language", json::object(), missing("language", "cmd_set_language")},
      {"cmd_set_language",
       {{"language", nullptr}},
       wrong("language", "cmd_set_language", "invalid type: null, expected a string")},
      // Arguments are read in order: the first that fails is the answer.
      {"cmd_log_frontend", json::object(), missing("level", "cmd_log_frontend")},
      {"cmd_log_frontend", {{"level", "info"}}, missing("message", "cmd_log_frontend")},
      {"cmd_log_frontend",
       {{"level", 3}, {"message", 4}},
       wrong("level", "cmd_log_frontend", "invalid type: integer `3`, expected a string")},
      {"cmd_log_frontend",
       {{"level", "info"}, {"message", nullptr}},
       wrong("message", "cmd_log_frontend", "invalid type: null, expected a string")},
      // Optional arguments: absent and null are fine, another type is not.
      {"cmd_set_assignment",
       {{"projectId", 5}},
       wrong("projectId", "cmd_set_assignment", "invalid type: integer `5`, expected a string")},
      {"cmd_set_assignment",
       {{"projectId", "p"}, {"taskId", false}},
       wrong("taskId", "cmd_set_assignment", "invalid type: boolean `false`, expected a string")},
      {"cmd_set_assignment",
       {{"description", json::array()}},
       wrong("description", "cmd_set_assignment", "invalid type: sequence, expected a string")},
      {"cmd_set_assignment",
       {{"billable", "true"}},
       wrong("billable", "cmd_set_assignment", "invalid type: string, expected a boolean")},
      // The update commands' arguments.
      {"cmd_skip_update", json::object(), missing("version", "cmd_skip_update")},
      {"cmd_install_update",
       {{"path", 1}},
       wrong("path", "cmd_install_update", "invalid type: integer `1`, expected a string")},
      {"cmd_download_update", {{"sha256", "x"}}, missing("url", "cmd_download_update")},
      {"cmd_download_update", {{"url", "http://x/"}}, missing("sha256", "cmd_download_update")},
      {"cmd_download_update",
       {{"url", "http://x/"}, {"sha256", "x"}, {"size", -1}},
       wrong("size", "cmd_download_update", "invalid value: integer `-1`, expected u64")},
      {"cmd_download_update",
       {{"url", "http://x/"}, {"sha256", "x"}, {"size", 1.5}},
       wrong("size", "cmd_download_update", "invalid type: floating point `1.5`, expected u64")},
      {"cmd_download_update",
       {{"url", "http://x/"}, {"sha256", "x"}, {"size", 18446744073709551616.0}},
       wrong("size", "cmd_download_update",
             "invalid type: floating point `1.8446744073709552e+19`, expected u64")},
      {"cmd_download_update",
       {{"url", "http://x/"}, {"sha256", "x"}, {"size", "12"}},
       wrong("size", "cmd_download_update", "invalid type: string, expected u64")},
      {"cmd_show_update_window", json::object(), missing("check", "cmd_show_update_window")},
      {"cmd_show_update_window",
       {{"check", nullptr}},
       wrong("check", "cmd_show_update_window", "invalid type: null, expected struct UpdateCheck")},
      {"cmd_show_update_window",
       {{"check", json::array({"available", "0.1.12"})}},
       wrong("check", "cmd_show_update_window",
             "invalid type: sequence, expected struct UpdateCheck")},
      {"cmd_show_update_window",
       {{"check", json::object()}},
       wrong("check", "cmd_show_update_window", "struct UpdateCheck: missing key \"status\"")},
      {"cmd_show_update_window",
       {{"check", {{"status", "available"}, {"currentVersion", 12}}}},
       wrong("check", "cmd_show_update_window",
             "struct UpdateCheck: key \"currentVersion\": expected text, found an integer")},
      {"cmd_show_update_window",
       {{"check", {{"status", "available"}, {"currentVersion", "0.1.12"}, {"size", "12"}}}},
       wrong("check", "cmd_show_update_window",
             "struct UpdateCheck: key \"size\": expected an integer from 0 to "
             "18446744073709551615, found text")},
      // The settings record is read by the rules of the file.
      {"cmd_save_settings", json::object(), missing("settings", "cmd_save_settings")},
      {"cmd_save_settings",
       {{"settings", nullptr}},
       wrong("settings", "cmd_save_settings", "invalid type: null, expected struct AgentSettings")},
      {"cmd_save_settings",
       {{"settings", "{}"}},
       wrong("settings", "cmd_save_settings",
             "invalid type: string, expected struct AgentSettings")},
      {"cmd_save_settings",
       {{"settings", json::object()}},
       wrong("settings", "cmd_save_settings", "missing key \"api_base_url\"")},
      {"cmd_save_settings",
       {{"settings", {{"api_base_url", "u"}, {"capture_interval_seconds", 10}}}},
       wrong("settings", "cmd_save_settings", "missing key \"idle_threshold_seconds\"")},
      {"cmd_save_settings",
       {{"settings",
         [&] {
           json s = good_settings;
           s["idle_threshold_seconds"] = -1;
           return s;
         }()}},
       wrong("settings", "cmd_save_settings",
             "key \"idle_threshold_seconds\": expected an integer from 0 to "
             "18446744073709551615, found an integer")},
      {"cmd_save_settings",
       {{"settings",
         [&] {
           json s = good_settings;
           s["sync_interval_seconds"] = 1e30;
           return s;
         }()}},
       wrong("settings", "cmd_save_settings",
             "key \"sync_interval_seconds\": expected an integer from 0 to "
             "18446744073709551615, found a number")},
      {"cmd_save_settings",
       {{"settings",
         [&] {
           json s = good_settings;
           s["screenshot_jpeg_quality"] = 256;
           return s;
         }()}},
       wrong("settings", "cmd_save_settings",
             "key \"screenshot_jpeg_quality\": expected an integer from 0 to 255, found 256")},
      {"cmd_save_settings",
       {{"settings",
         [&] {
           json s = good_settings;
           s["language"] = nullptr;
           return s;
         }()}},
       wrong("settings", "cmd_save_settings", "key \"language\": expected text, found null")},
      {"cmd_save_settings",
       {{"settings", json::array({"u", nullptr})}},
       wrong("settings", "cmd_save_settings", "missing element 3 (default_project_id)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    expect_error(c.command, c.args, c.text);
  }
  // No body ran: nothing was stored, written or changed.
  EXPECT_EQ(credentials->operations(), 0);
  EXPECT_TRUE(autostart.changes.empty());
  EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
  EXPECT_FALSE(std::filesystem::exists(home.logs_folder() / "frontend.log"));
}

TEST_F(CommandsTest, HugeAndDeeplyNestedArgumentsAreRefusedByType) {
  json deep = json::array();
  for (int i = 0; i < 100; ++i) deep = json::array({deep});
  expect_error("cmd_set_token", {{"token", deep}},
               "invalid args `token` for command `cmd_set_token`: invalid type: sequence, "
               "expected a string");
  json wide = json::object();
  for (int i = 0; i < 10000; ++i) wide[fmt::format("k{}", i)] = i;
  expect_error("cmd_set_autostart", {{"enabled", wide}},
               "invalid args `enabled` for command `cmd_set_autostart`: invalid type: map, "
               "expected a boolean");
  EXPECT_EQ(credentials->operations(), 0);
  EXPECT_TRUE(autostart.changes.empty());
}

TEST_F(CommandsTest, SettingsCommands) {
  // Empty arguments: cmd_set_assignment runs with nothing given.
  Answer a = call("cmd_set_assignment");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "null");
  AgentSettings s = load_settings().value();
  EXPECT_EQ(s.default_project_id, std::nullopt);
  EXPECT_FALSE(s.default_billable);

  a = call("cmd_set_assignment",
           {{"projectId", "p1"}, {"taskId", "t1"}, {"description", nullptr}, {"billable", true}});
  ASSERT_TRUE(a.ok) << a.error;
  s = load_settings().value();
  EXPECT_EQ(s.default_project_id, "p1");
  EXPECT_EQ(s.default_task_id, "t1");
  EXPECT_TRUE(s.default_billable);

  // The page sends the six keys the settings view edits; a sync interval of
  // 60 is written as sent and read back as 15.
  a = call("cmd_save_settings", {{"settings",
                                  {{"api_base_url", "https://svc.example/api"},
                                   {"workspace_id", "ws"},
                                   {"default_project_id", "p2"},
                                   {"idle_threshold_seconds", 120},
                                   {"capture_interval_seconds", 5},
                                   {"sync_interval_seconds", 60}}}});
  ASSERT_TRUE(a.ok) << a.error;
  const Answer got = call("cmd_get_settings");
  ASSERT_TRUE(got.ok) << got.error;
  const json g = json::parse(got.value);
  EXPECT_EQ(got.value.rfind("{\"api_base_url\":\"https://svc.example/api\",", 0), 0u);
  EXPECT_EQ(g.at("default_project_id"), "p2");
  EXPECT_EQ(g.at("default_task_id"), nullptr) << "a new project drops the task";
  EXPECT_EQ(g.at("sync_interval_seconds"), 15);
  EXPECT_EQ(g.at("default_billable"), true);

  a = call("cmd_set_language", {{"language", "ja-JP"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(load_settings().value().language, "ja");

  a = call("cmd_log_frontend", {{"level", "info"}, {"message", "hello\nworld"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "null");
  std::ifstream log(home.logs_folder() / "frontend.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_NE(line.find(" [info] hello / world"), std::string::npos) << line;

  a = call("cmd_app_info");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value,
            "{\"name\":\"Fennowick\",\"version\":\"0.1.12\",\"platform\":\"linux "
            "x86_64\"}");

  // A settings file that cannot be parsed: its outermost phrase only.
  testing::write_file(home.settings_file(), "[");
  expect_error("cmd_get_settings", json::object(),
               fmt::format("parsing {}", home.settings_file().string()));
}

TEST_F(CommandsTest, ServiceCommands) {
  testing::FakeService fake;
  ASSERT_TRUE(fake.start().ok());
  AgentSettings paired;
  paired.api_base_url = fake.base_url();
  paired.workspace_id = fake.config().workspace_id;
  ASSERT_TRUE(save_settings(paired).ok());

  // Not paired yet: every service command says so, and nothing is sent.
  for (const char* name : {"cmd_workspace_label", "cmd_account_info", "cmd_list_projects",
                           "cmd_today_tracked_seconds"}) {
    expect_error(name, json::object(), "agent not paired (no bearer in keyring)");
  }
  expect_error("cmd_list_tasks", {{"projectId", "p"}}, "agent not paired (no bearer in keyring)");
  EXPECT_EQ(fake.request_count(), 0u);

  credentials->set_secret(TOKEN_SERVICE, TOKEN_USER, fake.config().token);
  EXPECT_EQ(call("cmd_workspace_label").value,
            "{\"organization\":\"Fennowick Test Organisation\",\"workspace\":\"Fennowick "
            "Test Workspace\"}");
  EXPECT_EQ(call("cmd_account_info").value,
            "{\"email\":\"tester@example.test\",\"name\":\"Test User\",\"organization\":"
            "\"Fennowick Test Organisation\",\"workspace\":\"Fennowick Test Workspace\"}");
  const json projects = json::parse(call("cmd_list_projects").value);
  ASSERT_EQ(projects.size(), 3u) << projects;
  EXPECT_EQ(projects[0],
            json({{"id", "11111111-1111-4111-8111-111111111111"}, {"name", "Website"}}));

  const std::string project = projects[0].at("id");
  const Answer created = call("cmd_create_task", {{"projectId", project},
                                                  {"name", "  Write the report "},
                                                  {"description", nullptr},
                                                  {"status", "In_Progress"}});
  ASSERT_TRUE(created.ok) << created.error;
  const json task = json::parse(created.value);
  EXPECT_EQ(task.at("name"), "Write the report");
  EXPECT_EQ(task.at("status"), "in_progress");
  const json tasks = json::parse(call("cmd_list_tasks", {{"projectId", project}}).value);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].at("id"), task.at("id"));
  // The values are checked before anything is sent.
  const size_t sent = fake.request_count();
  expect_error("cmd_create_task", {{"projectId", project}, {"name", " "}, {"status", "x"}},
               "a task needs a name");
  EXPECT_EQ(fake.request_count(), sent);

  const Answer today = call("cmd_today_tracked_seconds");
  ASSERT_TRUE(today.ok) << today.error;
  EXPECT_EQ(today.value, "0");
}

TEST_F(CommandsTest, SecretsInArgumentsAreNeverLogged) {
  log::configure("trace", "never");
  testing::LogCapture captured;
  const std::string token = "fnwagent:never-log-this-token";
  credentials->fail_writes("the keyring is locked");
  (void)call("cmd_set_token", {{"token", token}});
  credentials->fail_writes(std::nullopt);
  (void)call("cmd_set_token", {{"token", token}});
  const json code = {{"apiBaseUrl", "https://fennowick.example/api"},
                     {"workspaceId", "11111111-2222-4333-8444-555555555555"},
                     {"token", token}};
  (void)call("cmd_import_connection_code", {{"code", code.dump()}});
  (void)call("cmd_import_connection_code", {{"code", code.dump() + "x"}});
  (void)call("cmd_save_settings", {{"settings", {{"api_base_url", token}}}});
  (void)call("cmd_save_settings", {{"settings",
                                    {{"api_base_url", token},
                                     {"idle_threshold_seconds", 1},
                                     {"capture_interval_seconds", 1}}}});
  log::configure("", "never");
  EXPECT_FALSE(captured.contains("never-log-this-token")) << captured.dump();
}

TEST_F(CommandsTest, BodiesRunOffTheCallingThread) {
  const Answer a = call("cmd_has_token");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "false");
  EXPECT_NE(a.thread, std::this_thread::get_id());
}

TEST_F(CommandsTest, TokenCommands) {
  Answer set = call("cmd_set_token", {{"token", "fnwagent:abc"}, {"extra", 1}});
  EXPECT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, "null");
  EXPECT_EQ(credentials->secret(TOKEN_SERVICE, TOKEN_USER), "fnwagent:abc");
  EXPECT_EQ(call("cmd_has_token").value, "true");
  EXPECT_EQ(call("cmd_clear_token").value, "null");
  EXPECT_EQ(call("cmd_has_token").value, "false");

  // A store that fails answers its text, never false.
  credentials->fail_reads("the keyring is locked");
  expect_error("cmd_has_token", json::object(), "the keyring is locked");
}

TEST_F(CommandsTest, ConnectionCode) {
  expect_error("cmd_import_connection_code", json::object(),
               "invalid args `code` for command `cmd_import_connection_code`: command "
               "cmd_import_connection_code missing required key code");
  expect_error("cmd_import_connection_code", {{"code", "  "}}, "Paste the connection code first.");

  const json code = {{"apiBaseUrl", "https://fennowick.example/api"},
                     {"workspaceId", "11111111-2222-4333-8444-555555555555"},
                     {"token", "fnwagent:paired"}};
  const Answer a = call("cmd_import_connection_code", {{"code", code.dump()}});
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(credentials->secret(TOKEN_SERVICE, TOKEN_USER), "fnwagent:paired");
  EXPECT_EQ(load_settings().value().workspace_id, "11111111-2222-4333-8444-555555555555");
}

TEST_F(CommandsTest, AutostartCommands) {
  EXPECT_EQ(call("cmd_get_autostart").value, "\"off\"");
  EXPECT_EQ(call("cmd_set_autostart", {{"enabled", true}}).value, "\"on\"");
  EXPECT_EQ(call("cmd_get_autostart").value, "\"on\"");
  EXPECT_TRUE(load_settings().value().autostart);

  autostart.fail(platform::AutostartKey::Run, testing::FakeAutostartStore::Op::Open);
  expect_error("cmd_get_autostart", json::object(), "autostart.registry");
}

TEST_F(CommandsTest, TrackingCommands) {
  // The status reply keeps its keys in the status object's own order.
  const Answer status = call("cmd_status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value, tracking::status_json(rig.tracker->status()).dump());
  EXPECT_EQ(status.value.rfind("{\"running\":false,", 0), 0u) << status.value;

  // An unpaired agent cannot start; the page shows the reason.
  expect_error("cmd_start", json::object(), "no token configured — set one in Settings first");
  credentials->set_secret(TOKEN_SERVICE, TOKEN_USER, "fnwagent:t");
  expect_error("cmd_start", json::object(), "workspace_id not configured — pair the agent first");
  const Answer stop = call("cmd_stop");
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.value, "null");

  // A settings file that cannot be parsed: its outermost phrase only.
  testing::write_file(home.settings_file(), "{\"language\": ");
  expect_error("cmd_start", json::object(),
               fmt::format("parsing {}", home.settings_file().string()));
}

TEST_F(CommandsTest, UpdateCommands) {
  testing::FakeReleaseServer release;
  ASSERT_TRUE(release.start().ok());
  const std::string installer = "#!/bin/sh\nexit 0\n";
  release.serve("/setup.exe", testing::ReleaseReply::bytes(installer));
  release.serve("/m.json", testing::ReleaseReply::json({{"version", "0.2.0"},
                                                        {"downloadUrl", release.url("/setup.exe")},
                                                        {"sha256", sha256_hex(installer)}}));
  home.env().set(server::MANIFEST_URL_VARIABLE, release.url("/m.json"));
  const Answer checked = call("cmd_check_update");
  ASSERT_TRUE(checked.ok) << checked.error;
  EXPECT_EQ(checked.value.rfind(R"({"status":"available","currentVersion":"0.1.12",)", 0), 0u)
      << checked.value;
  const json offer = json::parse(checked.value);
  EXPECT_EQ(offer.size(), 9u);

  // The main window is hidden: not shown, but kept for the update page.
  const Answer shown = call("cmd_show_update_window", {{"check", offer}});
  ASSERT_TRUE(shown.ok) << shown.error;
  EXPECT_EQ(shown.value, "false");
  EXPECT_EQ(call("cmd_pending_update").value, checked.value);

  // Without a size, or with a null one, nothing is compared with it.
  for (const json& args :
       {json{{"url", offer["downloadUrl"]}, {"sha256", offer["sha256"]}},
        json{{"url", offer["downloadUrl"]}, {"sha256", offer["sha256"]}, {"size", nullptr}}}) {
    const Answer saved = call("cmd_download_update", args);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(json::parse(saved.value),
              (home.data_folder() / "updates" /
               ("fennowick-setup-" + sha256_hex(installer).substr(0, 16) + ".exe"))
                  .string());
  }
  expect_error("cmd_download_update",
               {{"url", offer["downloadUrl"]}, {"sha256", offer["sha256"]}, {"size", 1}},
               "download.size");
  expect_error("cmd_install_update", {{"path", "/nowhere/setup.exe"}}, "install.missing");
  expect_error("cmd_skip_update", {{"version", " "}}, "skip.empty_version");
  EXPECT_EQ(call("cmd_skip_update", {{"version", "0.2.0"}}).value, "null");
  EXPECT_EQ(call("cmd_dismiss_update").value, "null");
  EXPECT_EQ(call("cmd_check_update").value.rfind(R"({"status":"current",)", 0), 0u);
}

TEST_F(CommandsTest, CallsInFlightTogetherEachAnswer) {
  std::vector<std::future<shell::Reply>> answers;
  for (int i = 0; i < 8; ++i) {
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    answers.push_back(answer->get_future());
    shell::CommandCall c{"cmd_status", json::object(), "main",
                         shell::Responder([answer](shell::Reply r) { answer->set_value(r); })};
    ASSERT_TRUE(handler(app, c));
  }
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(testing::PATIENCE), std::future_status::ready);
    const shell::Reply got = a.get();
    EXPECT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value.at("running"), false);
  }
}

}  // namespace
}  // namespace fw
