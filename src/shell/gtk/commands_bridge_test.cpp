// The program's real command handler behind the real GTK layer: every page
// command called from the main page through WebKit's message handler, as
// web/src/bridge.js calls it, against a tracker on a spool file and the fake
// service. What each body does is tested beside it; this proves that each
// name, its arguments and its reply cross the bridge intact.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "core/autostart.hpp"
#include "core/commands.hpp"
#include "core/settings.hpp"
#include "testing/agent_home.hpp"
#include "testing/desktop/gtk_rig.hpp"
#include "testing/fake_autostart_store.hpp"
#include "testing/fake_service.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tracker_rig.hpp"
#include "util/json_strict.hpp"

namespace fw::shell::gtk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A call from the page; its answer as {"ok": reply, "text": the reply's
// JSON text as it arrived} or {"err": message}.
std::string page_call(const std::string& cmd, const json& args) {
  return "const message = " + json(json{{"cmd", cmd}, {"args", args}}.dump()).dump() +
         ";\n"
         "return await window.webkit.messageHandlers.fennowick.postMessage(message)"
         ".then(r => ({ok: JSON.parse(r), text: r}), e => ({err: e.message}));";
}

class CommandsOverTheBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start().ok());
    state->manage(std::make_shared<AppState>(rig.tracker));
  }

  // Runs the application with the real handler; `drive` gets a caller of
  // page commands once the main page has loaded. The caller gives {"ok":
  // reply} or {"err": message} and keeps the reply's text in `reply_text`.
  void run(const std::function<void(const std::function<json(const std::string&, const json&)>&)>&
               drive) {
    AppHooks hooks;
    hooks.invoke_handler = make_invoke_handler(
        {credentials,
         {&autostart, [] { return Result<std::filesystem::path>("/opt/fennowick/agent"); }}});
    auto code = run_driven(
        real_context(), std::move(hooks), state,
        [&](GtkShellApp& app) {
          auto main = web_window(app, "main");
          ASSERT_TRUE(main);
          ASSERT_TRUE(await_loaded(app, *main)) << "the main page still loads";
          ASSERT_EQ(eval_until(*main, "return location.origin", "\"fennowick://localhost\""),
                    "\"fennowick://localhost\"");
          drive([&](const std::string& cmd, const json& args) -> json {
            auto answer = main->TEST_evaluate(page_call(cmd, args), testing::PATIENCE);
            if (!answer.ok()) {
              ADD_FAILURE() << cmd << ": " << answer.error().display();
              return nullptr;
            }
            json got = fw::json::parse_strict(*answer).value_or(nullptr);
            reply_text = got.value("text", "");
            got.erase("text");
            return got;
          });
        },
        RUN_LIMIT);
    ASSERT_TRUE(code.ok()) << code.error().display();
    EXPECT_EQ(*code, 0);
  }

  testing::AgentHome home;
  testing::TrackerRig rig;
  testing::FakeService fake;
  testing::FakeAutostartStore autostart;
  std::shared_ptr<testing::MemoryCredentialStore> credentials =
      std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<ManagedState> state = std::make_shared<ManagedState>();
  std::string reply_text;
};

TEST_F(CommandsOverTheBridge, EveryCommandAnswersThePage) {
  run([&](const auto& call) {
    const auto ok = [](json reply) { return json{{"ok", std::move(reply)}}; };
    EXPECT_EQ(call("cmd_app_info", json::object()),
              ok({{"name", "Fennowick"}, {"version", "0.1.12"}, {"platform", "linux x86_64"}}));

    // Token and pairing.
    EXPECT_EQ(call("cmd_has_token", json::object()), ok(false));
    EXPECT_EQ(call("cmd_set_token", {{"token", "fnwagent:first"}}), ok(nullptr));
    EXPECT_EQ(call("cmd_has_token", json::object()), ok(true));
    EXPECT_EQ(call("cmd_clear_token", json::object()), ok(nullptr));
    EXPECT_EQ(call("cmd_has_token", json::object()), ok(false));
    EXPECT_EQ(call("cmd_set_token", json::object()),
              json({{"err",
                     "invalid args `token` for command `cmd_set_token`: command cmd_set_token "
                     "missing required key token"}}));
    EXPECT_EQ(call("cmd_import_connection_code", {{"code", fake.connection_code()}}), ok(nullptr));

    // Settings and diagnostics.
    const json settings = call("cmd_get_settings", json::object());
    ASSERT_TRUE(settings.contains("ok")) << settings;
    EXPECT_EQ(settings["ok"]["api_base_url"], fake.base_url());
    EXPECT_EQ(settings["ok"]["workspace_id"], fake.config().workspace_id);
    EXPECT_EQ(reply_text.rfind("{\"api_base_url\":", 0), 0u) << reply_text;
    EXPECT_EQ(settings["ok"].size(), 17u);
    json six = json::object();
    for (const char* key :
         {"api_base_url", "workspace_id", "default_project_id", "idle_threshold_seconds",
          "capture_interval_seconds", "sync_interval_seconds"}) {
      six[key] = settings["ok"][key];
    }
    six["idle_threshold_seconds"] = 120;
    EXPECT_EQ(call("cmd_save_settings", {{"settings", six}}), ok(nullptr));
    EXPECT_EQ(load_settings().value().idle_threshold_seconds, 120u);
    EXPECT_EQ(call("cmd_set_language", {{"language", "ko_KR"}}), ok(nullptr));
    EXPECT_EQ(load_settings().value().language, "ko");
    EXPECT_EQ(call("cmd_log_frontend", {{"level", "info"}, {"message", "from the page\n"}}),
              ok(nullptr));
    EXPECT_NE(
        testing::read_file(home.logs_folder() / "frontend.log").find(" [info] from the page / "),
        std::string::npos);
    EXPECT_EQ(call("cmd_get_autostart", json::object()), ok("off"));
    EXPECT_EQ(call("cmd_set_autostart", {{"enabled", true}}), ok("on"));

    // The service.
    EXPECT_EQ(call("cmd_workspace_label", json::object()),
              ok({{"organization", "Fennowick Test Organisation"},
                  {"workspace", "Fennowick Test Workspace"}}));
    const json account = call("cmd_account_info", json::object());
    EXPECT_EQ(account["ok"]["email"], "tester@example.test") << account;
    const json projects = call("cmd_list_projects", json::object());
    ASSERT_TRUE(projects["ok"].is_array()) << projects;
    const std::string project = projects["ok"][0]["id"];
    const json task = call("cmd_create_task", {{"projectId", project},
                                               {"name", "Bridge task"},
                                               {"description", "over WebKit"},
                                               {"status", "todo"}});
    ASSERT_TRUE(task.contains("ok")) << task;
    EXPECT_EQ(task["ok"]["name"], "Bridge task");
    const json tasks = call("cmd_list_tasks", {{"projectId", project}});
    ASSERT_EQ(tasks["ok"].size(), 1u) << tasks;
    EXPECT_EQ(tasks["ok"][0]["id"], task["ok"]["id"]);
    EXPECT_EQ(call("cmd_today_tracked_seconds", json::object()), ok(0));

    // Tracking: the status object keeps its keys in order across the bridge.
    EXPECT_EQ(call("cmd_set_assignment",
                   {{"projectId", project}, {"taskId", task["ok"]["id"]}, {"billable", true}}),
              ok(nullptr));
    EXPECT_EQ(call("cmd_start", json::object()), ok(nullptr));
    const json running = call("cmd_status", json::object());
    ASSERT_TRUE(running.contains("ok")) << running;
    EXPECT_EQ(running["ok"]["running"], true);
    EXPECT_EQ(running["ok"].size(), 19u);
    EXPECT_EQ(reply_text.rfind("{\"running\":true,", 0), 0u) << reply_text;
    EXPECT_EQ(call("cmd_stop", json::object()), ok(nullptr));
    EXPECT_EQ(call("cmd_status", json::object())["ok"]["running"], false);

    // A name the agent does not have.
    EXPECT_EQ(call("cmd_skip_updates", {{"version", "9.9.9"}}),
              json({{"err", "Command cmd_skip_updates not found"}}));
  });
}

}  // namespace
}  // namespace fw::shell::gtk
