#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/autostart.hpp"
#include "core/settings.hpp"
#include "platform/autostart_store.hpp"
#include "platform/linux/desktop_entry_file.hpp"
#include "testing/agent_home.hpp"
#include "testing/fifo.hpp"
#include "testing/temp_dir.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
 protected:
  fs::path entry() const { return home_.roaming() / "autostart" / "Fennowick.desktop"; }
  AutostartEnv env(const std::string& program) {
    return {store_.get(), [program]() -> Result<fs::path> { return fs::path(program); }};
  }
  std::string state(const std::string& program) {
    auto r = autostart_state(env(program));
    return r.ok() ? std::string(autostart_state_text(*r))
                  : std::string(autostart_error_key(r.error()));
  }
  std::string set(const std::string& program, bool enabled) {
    auto r = cmd_set_autostart(env(program), enabled);
    return r.ok() ? *r : r.error().display();
  }
  void write_entry(const std::string& text) {
    fs::create_directories(entry().parent_path());
    testing::write_file(entry(), text);
  }
  std::vector<std::string> exec_of_entry() {
    auto f = platform::DesktopEntryFile::parse(testing::read_file(entry()));
    auto exec = f.raw("Exec");
    if (!exec) return {};
    return platform::parse_exec_line(platform::unescape_desktop_value(*exec)).value_or({});
  }

  testing::AgentHome home_;
  std::unique_ptr<platform::AutostartStore> store_ = platform::open_autostart_store("Fennowick");
};

TEST_F(XdgAutostartTest, OddProgramPathsRoundTripThroughTheEntry) {
  for (const std::string program :
       {"/opt/fennowick/fennowick-agent", "/home/u/My Apps/fennowick agent",
        "/home/u/back\\slash/agent", "/home/u/$HOME `id`/agent", "/home/u/100%/%f %%/agent",
        "/home/u/it's;(x)|y&z/agent", "/home/u/Ünïcödé/agent"}) {
    EXPECT_EQ(state(program), "off") << program;
    EXPECT_EQ(set(program, true), "on") << program;
    EXPECT_EQ(exec_of_entry(), (std::vector<std::string>{program, "--minimised"})) << program;
    EXPECT_EQ(state(program), "on") << program;
    EXPECT_EQ(state(program + "x"), "off") << program;
    EXPECT_TRUE(load_settings().value().autostart);
    EXPECT_EQ(set(program, false), "off") << program;
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(load_settings().value().autostart);
  }
  // A quote cannot stand in the command line the state is read from: the
  // entry written is still exact, but it does not read back as ours.
  const std::string quoted = "/home/u/q\"uote/agent";
  EXPECT_EQ(set(quoted, true), "autostart.not_applied");
  EXPECT_EQ(exec_of_entry(), (std::vector<std::string>{quoted, "--minimised"}));
}

TEST_F(XdgAutostartTest, TheDesktopsDisablingFlagsAndHandWrittenEntries) {
  const std::string program = "/opt/fennowick/fennowick-agent";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"Hidden",
       "[Desktop Entry]\nType=Application\nExec=/opt/fennowick/fennowick-agent "
       "--minimised\nHidden=true\n",
       "disabled_in_windows"},
      {"GNOME switch",
       "[Desktop "
       "Entry]\nExec=\"/opt/fennowick/fennowick-agent\"\nX-GNOME-Autostart-enabled=false\n",
       "disabled_in_windows"},
      {"GNOME switch on",
       "[Desktop Entry]\nExec=/opt/fennowick/fennowick-agent\nX-GNOME-Autostart-enabled=true\n",
       "on"},
      {"Hidden=false", "[Desktop Entry]\nExec=/opt/fennowick/fennowick-agent %U\nHidden=false\n",
       "on"},
      {"unterminated quote", "[Desktop Entry]\nExec=\"/opt/fennowick/fennowick-agent --minimised\n",
       "off"},
      {"another program", "[Desktop Entry]\nExec=/usr/bin/other /opt/fennowick/fennowick-agent\n",
       "off"},
      {"through env", "[Desktop Entry]\nExec=env A=1 /opt/fennowick/fennowick-agent\n", "off"},
      {"no Exec", "[Desktop Entry]\nType=Application\nName=Fennowick\n", "off"},
      {"not an entry", std::string("\0\xff garbage \n=\n[[[", 17), "off"},
      {"lone percent", "[Desktop Entry]\nExec=/opt/fennowick/fennowick-agent 100%\n", "on"},
  };
  for (const auto& c : cases) {
    write_entry(c.text);
    EXPECT_EQ(state(program), c.want) << c.name;
  }

  // Enabling again clears both flags and keeps what else the file holds.
  write_entry(
      "# mine\n[Desktop Entry]\nType=Application\nName=Fennowick\nName[fr]=Suivi\n"
      "Exec=/old/path --minimised\nHidden=true\nX-GNOME-Autostart-enabled=false\n"
      "\n[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(set(program, true), "on");
  EXPECT_EQ(testing::read_file(entry()),
            "# mine\n[Desktop Entry]\nType=Application\nName=Fennowick\nName[fr]=Suivi\n"
            "Exec=/opt/fennowick/fennowick-agent --minimised\n\n[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(state(program), "on");
}

TEST_F(XdgAutostartTest, FoldersAndFilesThatAreNotWhatTheySeem) {
  const std::string program = "/opt/fennowick/fennowick-agent";
  EXPECT_EQ(state(program), "off");  // no autostart folder at all
  EXPECT_EQ(set(program, false), "off");

  fs::create_directories(entry());  // a folder where the entry should be
  EXPECT_EQ(state(program), "autostart.registry");
  EXPECT_EQ(set(program, true), "autostart.registry");
  fs::remove(entry());

  write_entry(std::string(2 << 20, 'x'));  // far too large to be an entry
  EXPECT_EQ(state(program), "autostart.registry");
  fs::remove(entry());

  // A FIFO would block a reader that waits for its writer.
  testing::make_fifo(entry());
  std::string fifo_state, fifo_set;
  EXPECT_TRUE(testing::returns_within(
      [&] {
        fifo_state = state(program);
        fifo_set = set(program, true);
      },
      entry()));
  EXPECT_EQ(fifo_state, "autostart.registry");
  EXPECT_EQ(fifo_set, "autostart.registry");
  fs::remove(entry());

  fs::remove_all(home_.roaming() / "autostart");
  testing::write_file(home_.roaming() / "autostart", "a file, not a folder");
  EXPECT_EQ(state(program), "autostart.registry");
  EXPECT_EQ(set(program, true), "autostart.registry");
}

}  // namespace
}  // namespace fw
