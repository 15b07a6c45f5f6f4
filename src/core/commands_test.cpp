#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "testing/agent_home.hpp"
#include "testing/fake_app.hpp"
#include "testing/fake_autostart_store.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/tracker_rig.hpp"
#include "tracking/tracker_state.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::TOKEN_SERVICE;
using platform::TOKEN_USER;

constexpr const char* kProgram = "/opt/fennowick/fennowick-agent";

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
    handler = make_invoke_handler(
        {credentials, {&autostart, [] { return Result<std::filesystem::path>(kProgram); }}});
  }

  // Calls the command as the bridge does and waits for its answer.
  Answer call(const std::string& name, json args = json::object()) {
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
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return {};
    }
    return future.get();
  }

  void expect_error(const std::string& name, json args, const std::string& text) {
    Answer a = call(name, std::move(args));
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

TEST_F(CommandsTest, UnknownNamesAreDeclinedAndKeepTheCall) {
  for (const char* name : {"CMD_STATUS", "cmd_status ", " cmd_status", "cmd_statu", "cmd_", "",
                           "cmd_status\n", "fw:window.show", "cmd_stop_all"}) {
    bool answered = false;
    shell::CommandCall c{name, json::object(), "main",
                         shell::Responder([&](shell::Reply) { answered = true; })};
    EXPECT_FALSE(handler(app, c)) << name;
    EXPECT_TRUE(c.responder.pending()) << name;
    EXPECT_FALSE(answered) << name;
  }
}

TEST_F(CommandsTest, BodiesRunOffTheCallingThread) {
  const Answer a = call("cmd_has_token");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "false");
  EXPECT_NE(a.thread, std::this_thread::get_id());
}

TEST_F(CommandsTest, TokenCommands) {
  // Arguments are checked before the body runs: nothing is stored.
  const std::string missing =
      "invalid args `token` for command `cmd_set_token`: command cmd_set_token missing required "
      "key token";
  expect_error("cmd_set_token", json::object(), missing);
  expect_error("cmd_set_token", {{"tokens", "fnwagent:x"}}, missing);
  expect_error("cmd_set_token", {{"token", nullptr}},
               "invalid args `token` for command `cmd_set_token`: invalid type: null, expected a "
               "string");
  expect_error(
      "cmd_set_token", {{"token", 7}},
      "invalid args `token` for command `cmd_set_token`: invalid type: an integer, expected "
      "a string");
  EXPECT_EQ(credentials->operations(), 0);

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
  expect_error("cmd_set_autostart", json::object(),
               "invalid args `enabled` for command `cmd_set_autostart`: command "
               "cmd_set_autostart missing required key enabled");
  expect_error("cmd_set_autostart", {{"enabled", "yes"}},
               "invalid args `enabled` for command `cmd_set_autostart`: invalid type: text, "
               "expected a boolean");
  EXPECT_TRUE(autostart.changes.empty());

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
    ASSERT_EQ(a.wait_for(20s), std::future_status::ready);
    const shell::Reply got = a.get();
    EXPECT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value.at("running"), false);
  }
}

}  // namespace
}  // namespace fw
