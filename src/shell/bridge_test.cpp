#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "testing/eventually.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "ui/app_config.hpp"

namespace fw::shell {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::FakeWindow;

TEST(BridgeRequest, ReadsCallsAndRefusesMalformedMessages) {
  auto ok = parse_bridge_request(R"({"cmd":"cmd_status","args":{"a":1}})");
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->cmd, "cmd_status");
  EXPECT_EQ(ok->args, json({{"a", 1}}));
  auto no_args = parse_bridge_request(R"({"cmd":"cmd_stop"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, json::object());

  struct Case {
    std::string text, error;
  } bad[] = {
      {"", "syntax error"},
      {"{\"cmd\":", "syntax error"},
      {"[]", "expected an object, found an array"},
      {R"({"args":{}})", "missing key \"cmd\""},
      {R"({"cmd":7})", "key \"cmd\": expected text, found an integer"},
      {R"({"cmd":""})", "empty command name"},
      {R"({"cmd":"x","args":[1]})", "key \"args\": expected an object, found an array"},
      {R"({"cmd":"x","args":null})", "key \"args\": expected an object, found null"},
      {R"({"cmd":"x","cmd":"y"})", "duplicate key \"cmd\""},
      {"{\"cmd\":\"\xff\"}", "invalid UTF-8"},
      // What a page's lone surrogate becomes: JSON.stringify escapes it, and a
      // raw one comes from JavaScriptCore as the bytes of a surrogate. The
      // strict reader refuses both, so no command ever gets a text that is
      // not UTF-8.
      {R"({"cmd":"cmd_x","args":{"name":"a\ud83d"}})", "surrogate"},
      {R"({"cmd":"cmd_x","args":{"name":"\udc00b"}})", "surrogate"},
      {"{\"cmd\":\"cmd_x\",\"args\":{\"name\":\"a\xed\xa0\xbd\"}}", "invalid UTF-8"},
      {std::string(MAX_BRIDGE_MESSAGE + 1, ' '), "message too large"},
  };
  for (const auto& c : bad) {
    auto r = parse_bridge_request(c.text);
    ASSERT_FALSE(r.ok()) << c.text.substr(0, 40);
    EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
  }
}

TEST(OpenableUrl, OnlyHttpAndHttpsWithAHost) {
  for (const char* url :
       {"https://app.fennowick.dev/", "http://localhost:8080/x?y=1#z", "HTTPS://Example.org"}) {
    EXPECT_TRUE(is_openable_url(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https:///path",
                          "ftp://x.org", "https://a b.org", "https://x.org/\n", "mailto:a@b.c",
                          "httpx://x.org", " https://x.org", "data:text/html,<b>"}) {
    EXPECT_FALSE(is_openable_url(url)) << url;
  }
}

TEST(EventListeners, NamesAndRegistrations) {
  EXPECT_TRUE(is_valid_event_name("tracker-status-changed"));
  EXPECT_TRUE(is_valid_event_name("a/b:c_d"));
  for (const char* bad : {"", "with space", "quote\"", "semi;colon", "é"})
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  EXPECT_FALSE(is_valid_event_name(std::string(129, 'a')));

  EventListeners l;
  EXPECT_TRUE(l.listen("main", "e", 1));
  EXPECT_TRUE(l.listen("main", "e", 2));
  EXPECT_TRUE(l.listens("main", "e"));
  EXPECT_FALSE(l.listens("update", "e"));
  EXPECT_FALSE(l.listens("main", "e2"));
  l.unlisten("main", "e", 1);
  EXPECT_TRUE(l.listens("main", "e"));
  l.unlisten("main", "e", 2);
  EXPECT_FALSE(l.listens("main", "e"));
  l.listen("main", "e", 3);
  l.clear("main");
  EXPECT_FALSE(l.listens("main", "e"));
  for (uint64_t i = 0; i < EventListeners::MAX_PER_WINDOW; ++i)
    ASSERT_TRUE(l.listen("main", "e", i));
  EXPECT_FALSE(l.listen("main", "e", EventListeners::MAX_PER_WINDOW));
}

// A bridge over a fake application with the real configuration.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : app_(ui::build_app_context(ui::embedded_asset_table()).shell_context()) {}

  struct Answer {
    int count = 0;
    Reply reply;
  };
  // Sends one message and returns the answer(s) it got.
  std::shared_ptr<Answer> send(const std::string& label, const json& message,
                               bool own_page = true) {
    return send_text(label, message.dump(), own_page);
  }
  std::shared_ptr<Answer> send_text(const std::string& label, const std::string& text,
                                    bool own_page = true) {
    auto answer = std::make_shared<Answer>();
    bridge_.handle(label, own_page, text, Responder([answer](Reply r) {
                     ++answer->count;
                     answer->reply = std::move(r);
                   }));
    return answer;
  }
  static json call(std::string_view cmd, json args = json::object()) {
    return {{"cmd", cmd}, {"args", std::move(args)}};
  }

  FakeApp app_;
  std::vector<CommandCall> calls_;
  Bridge bridge_{app_, [this](App&, CommandCall& c) {
                   if (c.name.rfind("cmd_", 0) != 0) return false;
                   if (c.name == "cmd_throw") throw std::runtime_error("bad");
                   calls_.push_back(std::move(c));
                   return true;
                 }};
};

TEST_F(BridgeTest, ProgramCommandsReachTheHandlerWithTheCallingWindow) {
  auto a = send("update", call("cmd_set_token", {{"token", "t"}}));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].name, "cmd_set_token");
  EXPECT_EQ(calls_[0].window_label, "update");
  EXPECT_EQ(calls_[0].args, json({{"token", "t"}}));
  EXPECT_EQ(a->count, 0);  // answered later, by the handler's task
  calls_[0].responder.resolve(json{{"ok", true}});
  calls_[0].responder.reject("late");
  EXPECT_EQ(a->count, 1);
  EXPECT_TRUE(a->reply.ok);
  EXPECT_EQ(json(a->reply.value), json({{"ok", true}}));

  // A call that the handler drops without answering still gets one answer.
  auto dropped = send("main", call("cmd_status"));
  calls_.clear();
  EXPECT_EQ(dropped->count, 1);
  EXPECT_FALSE(dropped->reply.ok);
  EXPECT_EQ(dropped->reply.error, Responder::DROPPED_TEXT);
}

TEST_F(BridgeTest, RefusedCallsAnswerWithTheirReason) {
  struct Case {
    std::string label;
    std::string text;
    bool own_page;
    std::string error;
  } cases[] = {
      {"main", call("cmd_status").dump(), false,
       "refused: the calling page is not one of the application's own"},
      {"main", "{not json", true, "invalid bridge message: "},
      {"main", call("CMD_STATUS").dump(), true, "Command CMD_STATUS not found"},
      {"main", call("cmd_throw").dump(), true, "command cmd_throw failed"},
      {"main", call("fw:window.explode").dump(), true, "Command fw:window.explode not found"},
      {"update", call(fwcmd::SET_MIN_SIZE, {{"width", 1}, {"height", 1}}).dump(), true,
       "fw:window.set_min_size not allowed on window update"},
      {"update", call(fwcmd::OPEN_URL, {{"url", "https://x.org"}}).dump(), true,
       "fw:opener.open_url not allowed on window update"},
      {"update", call(fwcmd::NOTIFY, {{"title", "t"}}).dump(), true,
       "fw:notification.notify not allowed on window update"},
      {"update", call(fwcmd::HIDE).dump(), true, "fw:window.hide not allowed on window update"},
      {"elsewhere", call(fwcmd::SCALE_FACTOR).dump(), true,
       "fw:window.scale_factor not allowed on window elsewhere"},
      {"main", call(fwcmd::SET_SIZE, {{"width", "wide"}, {"height", 2}}).dump(), true,
       "key \"width\": expected a number, found text"},
      {"main", call(fwcmd::SET_SIZE, {{"width", -5}, {"height", 2}}).dump(), true, "out of range"},
      {"main", call(fwcmd::OPEN_URL, {{"url", "file:///etc/passwd"}}).dump(), true,
       "refusing to open"},
      {"main", call(fwcmd::LISTEN, {{"event", "bad name"}, {"id", 1}}).dump(), true,
       "invalid event name"},
  };
  for (const auto& c : cases) {
    auto a = send_text(c.label, c.text, c.own_page);
    ASSERT_EQ(a->count, 1) << c.text;
    EXPECT_FALSE(a->reply.ok) << c.text;
    EXPECT_NE(a->reply.error.find(c.error), std::string::npos)
        << c.text << " -> " << a->reply.error;
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(app_.opened_urls().empty());
  EXPECT_TRUE(app_.notifications().empty());
  auto update = app_.fake_window("update")->record();
  EXPECT_TRUE(update.min_size.has_value());
  EXPECT_EQ(update.min_size->width, 360);
}

TEST_F(BridgeTest, ARefusedMessageNamesThePlaceNeverWhatThePageSent) {
  // A token ending in a lone surrogate, as the settings view sends it (the
  // page's JSON.stringify escapes the surrogate), and the same token inside a
  // connection code: the answer, which the page shows and may log, names the
  // position and never holds the token.
  const std::string token = "fnwagent:0123456789abcdef";
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"cmd":"cmd_set_token","args":{"token":")" + token + R"(\ud800"}})",
       "invalid bridge message: parse error at line 1, column 72: syntax error while parsing "
       "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {R"({"cmd":"cmd_import_connection_code","args":{"code":"{\"token\":\")" + token +
           R"(\udc00\"}"}})",
       "invalid bridge message: parse error at line 1, column 96: syntax error while parsing "
       "value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
      {"{\"cmd\":\"cmd_set_token\",\"args\":{\"token\":\"" + token + "\t\"}}",
       "invalid bridge message: parse error at line 1, column 66: syntax error while parsing "
       "value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or "
       "\\t"},
  };
  testing::LogCapture logs;
  for (const auto& c : cases) {
    auto a = send_text("main", c.text);
    ASSERT_EQ(a->count, 1) << c.text;
    EXPECT_FALSE(a->reply.ok);
    EXPECT_EQ(a->reply.error, c.error) << c.text;
    EXPECT_EQ(a->reply.error.find("0123456789abcdef"), std::string::npos) << a->reply.error;
  }
  EXPECT_FALSE(logs.contains("0123456789abcdef")) << logs.dump();
  EXPECT_TRUE(calls_.empty());
}

TEST_F(BridgeTest, FrameworkCommandsActOnTheCallingWindow) {
  app_.fake_window("main")->set_scale(2);
  auto value = [&](const std::string& label, const json& message) {
    auto a = send(label, message);
    EXPECT_EQ(a->count, 1);
    EXPECT_TRUE(a->reply.ok) << message.dump() << " -> " << a->reply.error;
    return json(a->reply.value);
  };
  EXPECT_EQ(value("main", call(fwcmd::SCALE_FACTOR)), json(2.0));
  EXPECT_EQ(value("main", call(fwcmd::INNER_SIZE)), json({{"width", 760}, {"height", 1280}}));
  value("main", call(fwcmd::SET_SIZE, {{"width", 880}, {"height", 700}}));
  value("main", call(fwcmd::SET_MIN_SIZE, {{"width", 880}, {"height", 480}}));
  value("update", call(fwcmd::SET_SIZE, {{"width", 520}, {"height", 300.5}}));
  value("main", call(fwcmd::SHOW));
  EXPECT_EQ(value("main", call(fwcmd::IS_VISIBLE)), json(true));
  value("main", call(fwcmd::SET_FOCUS));
  value("main", call(fwcmd::OPEN_URL, {{"url", "https://app.fennowick.dev/w/1"}}));
  value("main", call(fwcmd::NOTIFY, {{"title", "Suivi"}, {"body", nullptr}}));
  EXPECT_EQ(value("update", call(fwcmd::LISTEN, {{"event", "update-offer"}, {"id", 7}})), json(7));

  auto main = app_.fake_window("main")->record();
  EXPECT_EQ(main.size.width, 880);
  EXPECT_EQ(main.size.height, 700);
  ASSERT_TRUE(main.min_size.has_value());
  EXPECT_EQ(main.min_size->width, 880);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.focus_count, 1);
  EXPECT_EQ(app_.fake_window("update")->record().size.height, 300.5);
  EXPECT_EQ(app_.opened_urls(), std::vector<std::string>{"https://app.fennowick.dev/w/1"});
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].title, "Suivi");
  EXPECT_TRUE(bridge_.listeners().listens("update", "update-offer"));
  EXPECT_FALSE(bridge_.listeners().listens("main", "update-offer"));

  value("main", call(fwcmd::SET_MIN_SIZE));
  EXPECT_FALSE(app_.fake_window("main")->record().min_size.has_value());
  value("update", call(fwcmd::UNLISTEN, {{"event", "update-offer"}, {"id", 7}}));
  EXPECT_FALSE(bridge_.listeners().listens("update", "update-offer"));

  // A window that fails passes its error on.
  app_.fake_window("main")->fail_with("display gone");
  auto failed = send("main", call(fwcmd::HIDE));
  EXPECT_EQ(failed->reply.error, "display gone");
}

TEST_F(BridgeTest, AnswersOnceWhenTheTaskRunsElsewhere) {
  app_.use_task_pool();
  std::mutex m;
  std::condition_variable cv;
  int answers = 0;
  for (int i = 0; i < 20; ++i) {
    bridge_.handle("main", true, call(fwcmd::SCALE_FACTOR).dump(), Responder([&](Reply r) {
                     EXPECT_TRUE(r.ok);
                     std::lock_guard lock(m);
                     ++answers;
                     cv.notify_all();
                   }));
  }
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, testing::PATIENCE, [&] { return answers == 20; }));
}

TEST_F(BridgeTest, EachFrameworkCommandRunsWhereItsTableSays) {
  app_.use_task_pool();
  const std::shared_ptr<FakeWindow> main = app_.fake_window("main");
  // Window operations and listeners answer within the handler, on its thread.
  for (const json& message : {call(fwcmd::SCALE_FACTOR), call(fwcmd::SHOW),
                              call(fwcmd::SET_SIZE, {{"width", 400}, {"height", 500}}),
                              call(fwcmd::LISTEN, {{"event", "e"}, {"id", 1}})}) {
    auto a = send("main", message);
    EXPECT_EQ(a->count, 1) << message.dump();
    EXPECT_TRUE(a->reply.ok) << message.dump() << " -> " << a->reply.error;
  }
  EXPECT_TRUE(main->record().visible);
  EXPECT_TRUE(bridge_.listeners().listens("main", "e"));

  // A close waits until the handler has returned, then runs on the main thread.
  auto closing = send("main", call(fwcmd::CLOSE));
  EXPECT_EQ(closing->count, 0);
  EXPECT_FALSE(main->record().closed);
  EXPECT_EQ(app_.run_main_jobs(), 1u);
  EXPECT_EQ(closing->count, 1);
  EXPECT_TRUE(closing->reply.ok) << closing->reply.error;
  EXPECT_TRUE(main->record().closed);

  // What may wait for another program runs on the pool and answers from
  // there; it needs no window, so the closed one's page may still ask.
  std::mutex m;
  std::condition_variable cv;
  std::optional<Reply> notified;
  bridge_.handle("main", true, call(fwcmd::NOTIFY, {{"title", "t"}}).dump(),
                 Responder([&](Reply r) {
                   std::lock_guard lock(m);
                   notified = std::move(r);
                   cv.notify_all();
                 }));
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, testing::PATIENCE, [&] { return notified.has_value(); }));
  EXPECT_TRUE(notified->ok) << notified->error;
  EXPECT_EQ(app_.notifications().size(), 1u);

  for (std::string_view name : TEST_framework_commands()) {
    const FrameworkCommand* c = TEST_find_framework_command(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->needs_window, name.rfind("fw:window.", 0) == 0) << name;
  }
  EXPECT_EQ(TEST_find_framework_command("fw:window.explode"), nullptr);
}

}  // namespace
}  // namespace fw::shell
