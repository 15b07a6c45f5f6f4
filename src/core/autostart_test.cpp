#include "core/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/settings.hpp"
#include "testing/agent_home.hpp"
#include "testing/fake_autostart_store.hpp"
#include "testing/log_capture.hpp"

namespace fw {
namespace {

using platform::AutostartKey;
using testing::FakeAutostartStore;
namespace vt = platform::value_type;
using Op = FakeAutostartStore::Op;
using platform::decode_stored_text;
using platform::encode_stored_text;

constexpr const char* PROGRAM = "C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe";

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(AutostartValues, DecodingFollowsTheStoredTypes) {
  struct Case {
    std::vector<uint8_t> data;
    uint32_t type;
    std::string want;
  } cases[] = {
      {encode_stored_text("\"C:\\x.exe\" --minimised"), vt::TEXT, "\"C:\\x.exe\" --minimised"},
      {bytes({'a', 0, 'b', 0, 0, 0, 0, 0}), vt::TEXT, "ab"},  // every trailing zero goes
      {bytes({'a', 0, 'b', 0, 'c'}), vt::TEXT, "ab"},         // odd last byte ignored
      {bytes({0x00, 0xD8, 'x', 0}), vt::TEXT, "\uFFFDx"},     // lone high surrogate
      {bytes({0x00, 0xDC}), vt::TEXT, "\uFFFD"},              // lone low surrogate
      {bytes({0x3D, 0xD8, 0x00, 0xDE}), vt::TEXT, "😀"},       // a pair
      {bytes({0xE9, 0x00, 0x2F, 0x6F}), vt::TEXT, "é漯"},
      {bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}), vt::MULTI_TEXT, "a\nb"},
      {bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}), vt::TEXT, std::string("a\0b", 3)},
      {encode_stored_text("%ProgramFiles%\\x.exe"), vt::EXPAND_TEXT, "%ProgramFiles%\\x.exe"},
      {{}, vt::TEXT, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_stored_text(c.data, c.type), c.want);
  EXPECT_EQ(encode_stored_text("a😀"), bytes({'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(autostart_command_line(PROGRAM), std::string("\"") + PROGRAM + "\" --minimised");
  EXPECT_EQ(startup_approved_enabled(), bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(AutostartValues, MatchingTheRunningProgram) {
  struct Case {
    std::string value;
    bool match;
  } cases[] = {
      {"\"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe\" --minimised", true},
      {"\"c:/program files/FENNOWICK/Fennowick-Desktop-Agent.EXE\" --minimised", true},
      {"  \t\"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe\"", true},
      {"\"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe", true},  // no closing quote
      {"\" C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe \"", true},
      {"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe --minimised", true},
      {"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe\t--minimised", true},
      {"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe\u3000x", true},
      {"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe", true},
      {"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exex --minimised", false},
      {"C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe2", false},
      {"\"C:\\Other\\other.exe\" C:\\Program Files\\Fennowick\\fennowick-desktop-agent.exe", false},
      {"\"C:\\Other\\other.exe\"", false},
      {"", false},
      {"   ", false},
      {"\"\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(command_line_starts(c.value, PROGRAM), c.match) << c.value;
  EXPECT_FALSE(command_line_starts("\"\" x", ""));
  EXPECT_FALSE(command_line_starts("", "  "));
}

class AutostartTest : public ::testing::Test {
 protected:
  AutostartEnv env() {
    return {&store_, [this]() -> Result<std::filesystem::path> {
              if (!program_ok_) return Error::msg("no /proc");
              return std::filesystem::path(PROGRAM);
            }};
  }
  AutostartResult state() { return read_autostart_state(store_, PROGRAM); }
  bool mirrored() { return load_settings().value().autostart; }
  void set_mirror(bool value) {
    AgentSettings s;
    s.autostart = value;
    ASSERT_TRUE(save_settings(s).ok());
  }

  testing::AgentHome home_;
  FakeAutostartStore store_;
  bool program_ok_ = true;
};

TEST_F(AutostartTest, StatesReadFromBothValues) {
  const std::string ours = autostart_command_line(PROGRAM);
  struct Case {
    const char* name;
    std::function<void(FakeAutostartStore&)> setup;
    std::string want;  // state text or error key
  } cases[] = {
      {"nothing stored", [](auto&) {}, "off"},
      {"no Run key, disabling flag",
       [](auto& s) { s.put_bytes(AutostartKey::StartupApproved, {3}); }, "off"},
      {"Run key without value", [](auto& s) { s.run.exists = true; }, "off"},
      {"ours", [&](auto& s) { s.put_text(AutostartKey::Run, ours); }, "on"},
      {"ours, flag 3",
       [&](auto& s) {
         s.put_text(AutostartKey::Run, ours);
         s.put_bytes(AutostartKey::StartupApproved, bytes({3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
       },
       "disabled_in_windows"},
      {"ours, flag 2",
       [&](auto& s) {
         s.put_text(AutostartKey::Run, ours);
         s.put_bytes(AutostartKey::StartupApproved, bytes({2, 0, 0}));
       },
       "on"},
      {"ours, empty flag",
       [&](auto& s) {
         s.put_text(AutostartKey::Run, ours);
         s.put_bytes(AutostartKey::StartupApproved, {});
       },
       "on"},
      {"ours as multi-text", [&](auto& s) { s.put_text(AutostartKey::Run, ours, vt::MULTI_TEXT); },
       "on"},
      {"another program",
       [](auto& s) { s.put_text(AutostartKey::Run, "\"C:\\x\\y.exe\" --minimised"); }, "off"},
      {"a number",
       [](auto& s) {
         s.put_bytes(AutostartKey::Run, bytes({1, 0, 0, 0}), vt::DWORD);
       },
       "autostart.registry"},
      {"binary",
       [](auto& s) {
         s.put_bytes(AutostartKey::Run, bytes({1, 0}), vt::BINARY);
       },
       "autostart.registry"},
      {"flag of a bad type",
       [&](auto& s) {
         s.put_text(AutostartKey::Run, ours);
         s.put_bytes(AutostartKey::StartupApproved, {3}, 12);
       },
       "autostart.registry"},
      {"Run key fails to open", [](auto& s) { s.fail(AutostartKey::Run, Op::Open); },
       "autostart.registry"},
      {"Run value fails to read",
       [&](auto& s) {
         s.put_text(AutostartKey::Run, ours);
         s.fail(AutostartKey::Run, Op::Query);
       },
       "autostart.registry"},
      {"flag key fails, no Run value",
       [](auto& s) { s.fail(AutostartKey::StartupApproved, Op::Open); }, "autostart.registry"},
      {"flag fails to read",
       [&](auto& s) {
         s.put_text(AutostartKey::Run, ours);
         s.put_bytes(AutostartKey::StartupApproved, {3});
         s.fail(AutostartKey::StartupApproved, Op::Query);
       },
       "autostart.registry"},
      {"not found while opening",
       [&](auto& s) {
         s.put_text(AutostartKey::Run, ours);
         s.fail(AutostartKey::Run, Op::Open, true);
       },
       "off"},
  };
  for (const auto& c : cases) {
    FakeAutostartStore store;
    c.setup(store);
    auto r = read_autostart_state(store, PROGRAM);
    std::string got = r.ok() ? std::string(autostart_state_text(*r))
                             : std::string(autostart_error_key(r.error()));
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(store.changes.empty()) << c.name;
  }
}

TEST_F(AutostartTest, EnablingWritesTheCommandAndClearsADisablingFlag) {
  store_.put_bytes(AutostartKey::StartupApproved, bytes({3, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}));
  testing::LogCapture logs;
  auto r = cmd_set_autostart(env(), true);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(*r, "on");
  EXPECT_EQ(decode_stored_text(store_.run.value->data, store_.run.value->type),
            autostart_command_line(PROGRAM));
  EXPECT_EQ(store_.run.value->type, vt::TEXT);
  EXPECT_EQ(store_.approved.value->data, startup_approved_enabled());
  EXPECT_EQ(store_.approved.value->type, vt::BINARY);
  EXPECT_TRUE(mirrored());
  EXPECT_TRUE(logs.contains("info fennowick_desktop_agent_lib: autostart.set on")) << logs.dump();

  // An enabling flag is left as it is.
  store_.put_bytes(AutostartKey::StartupApproved, bytes({2, 0, 7}));
  store_.changes.clear();
  EXPECT_EQ(cmd_set_autostart(env(), true).value_or(""), "on");
  EXPECT_EQ(store_.changes, std::vector<std::string>{"set Run 1"});
  EXPECT_EQ(store_.approved.value->data, bytes({2, 0, 7}));
  EXPECT_EQ(cmd_get_autostart(env()).value_or(""), "on");
}

TEST_F(AutostartTest, DisablingTwiceSucceedsBothTimes) {
  store_.put_text(AutostartKey::Run, autostart_command_line(PROGRAM));
  store_.put_bytes(AutostartKey::StartupApproved, {3});
  set_mirror(true);
  EXPECT_EQ(cmd_set_autostart(env(), false).value_or(""), "off");
  EXPECT_EQ(store_.changes, (std::vector<std::string>{"delete Run", "delete StartupApproved"}));
  EXPECT_FALSE(mirrored());
  EXPECT_EQ(cmd_set_autostart(env(), false).value_or(""), "off");
  FakeAutostartStore empty;
  AutostartEnv nothing{&empty, env().program_path};
  EXPECT_EQ(cmd_set_autostart(nothing, false).value_or(""), "off");
  EXPECT_TRUE(empty.changes.empty());
}

TEST_F(AutostartTest, FailuresAnswerTheirKeyAndTheMirrorFollowsTheStore) {
  struct Case {
    const char* name;
    bool enable;
    std::function<void(FakeAutostartStore&)> setup;
    std::string error;
    bool mirror_after;  // the mirror as re-read (it starts as the opposite of the request)
  } cases[] = {
      {"Run key cannot be created", true, [](auto& s) { s.fail(AutostartKey::Run, Op::Create); },
       "autostart.registry", false},
      {"Run value cannot be written", true, [](auto& s) { s.fail(AutostartKey::Run, Op::Set); },
       "autostart.registry", false},
      {"flag key fails to open", true,
       [](auto& s) {
         s.put_bytes(AutostartKey::StartupApproved, {3});
         s.fail(AutostartKey::StartupApproved, Op::Open);
       },
       "autostart.registry", false},
      {"flag cannot be cleared", true,
       [](auto& s) {
         s.put_bytes(AutostartKey::StartupApproved, {3});
         s.fail(AutostartKey::StartupApproved, Op::Set);
       },
       "autostart.registry", false},  // written command, flag still disabling
      {"write dropped", true, [](auto& s) { s.drop_run_writes = true; }, "autostart.not_applied",
       false},
      {"Run value cannot be deleted", false,
       [](auto& s) {
         s.put_text(AutostartKey::Run, autostart_command_line(PROGRAM));
         s.fail(AutostartKey::Run, Op::Delete);
       },
       "autostart.registry", true},
      {"flag cannot be deleted", false,
       [](auto& s) {
         s.put_text(AutostartKey::Run, autostart_command_line(PROGRAM));
         s.put_bytes(AutostartKey::StartupApproved, {2});
         s.fail(AutostartKey::StartupApproved, Op::Delete);
       },
       "autostart.registry", false},  // the command is gone already: off
  };
  for (const auto& c : cases) {
    FakeAutostartStore store;
    c.setup(store);
    set_mirror(!c.enable);
    testing::LogCapture logs;
    AutostartEnv e{&store, env().program_path};
    auto r = cmd_set_autostart(e, c.enable);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().display(), c.error) << c.name;
    EXPECT_EQ(mirrored(), c.mirror_after) << c.name;
    EXPECT_TRUE(
        logs.contains("warning fennowick_desktop_agent_lib: autostart.set failed: " + c.error))
        << logs.dump();
  }

  // The program's path unknown: Registry, nothing written, the mirror untouched.
  program_ok_ = false;
  set_mirror(true);
  auto r = cmd_set_autostart(env(), false);
  EXPECT_EQ(r.ok() ? "" : r.error().display(), "autostart.registry");
  EXPECT_TRUE(store_.changes.empty());
  EXPECT_TRUE(mirrored());
  EXPECT_EQ(cmd_get_autostart(env()).ok() ? "" : cmd_get_autostart(env()).error().display(),
            "autostart.registry");
}

TEST_F(AutostartTest, TheMirrorWritesOnlyChanges) {
  auto file = home_.settings_file();
  mirror_autostart(AutostartState::Off);
  EXPECT_FALSE(std::filesystem::exists(file));  // defaults already say off
  mirror_autostart(AutostartState::Unsupported);
  EXPECT_FALSE(std::filesystem::exists(file));
  mirror_autostart(AutostartState::On);
  EXPECT_TRUE(mirrored());
  mirror_autostart(AutostartState::DisabledInWindows);
  EXPECT_FALSE(mirrored());

  // Unreadable settings: nothing is written and nothing logged.
  {
    std::ofstream(file) << "{broken";
    testing::LogCapture logs;
    mirror_autostart(AutostartState::On);
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{broken");
  }
  // A save that fails is logged with its outermost phrase.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file.string() + ".tmp");
  testing::LogCapture logs;
  mirror_autostart(AutostartState::On);
  EXPECT_TRUE(
      logs.contains("warning fennowick_desktop_agent_lib: autostart mirror not saved: writing "))
      << logs.dump();
}

}  // namespace
}  // namespace fw
