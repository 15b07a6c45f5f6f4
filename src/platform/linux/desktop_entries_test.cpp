#include "platform/linux/desktop_entries.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace fw::platform::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DesktopEntry, Parse) {
  auto e = parse_desktop_entry(
      "# comment\n[Desktop Entry]\nType=Application\nName = Text\\sEditor \nName[fr]=Éditeur\n"
      "Exec=env LANG=C \"/opt/my apps/editor\" %F\nStartupWMClass=Editor\n"
      "[Desktop Action new]\nName=New Window\nExec=other\n");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->name, "Text Editor");
  EXPECT_EQ(e->exec_program, "/opt/my apps/editor");
  EXPECT_EQ(e->exec_args, std::vector<std::string>{});  // %F stands for files, given later
  EXPECT_EQ(e->startup_wm_class, "Editor");
  EXPECT_FALSE(e->no_display);
  auto hidden_from_menus =
      parse_desktop_entry("[Desktop Entry]\nName=Tool\nExec=tool --settings %U\nNoDisplay=true \n");
  ASSERT_TRUE(hidden_from_menus);
  EXPECT_TRUE(hidden_from_menus->no_display);
  EXPECT_EQ(hidden_from_menus->exec_args, std::vector<std::string>{"--settings"});

  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nType=Link\nName=Site\nURL=x\n"));
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nName=Gone\nHidden=true\nExec=x\n"));
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nExec=x\n"));
  EXPECT_FALSE(parse_desktop_entry("[Other Group]\nName=x\n"));
  EXPECT_FALSE(parse_desktop_entry(""));
  EXPECT_TRUE(parse_desktop_entry("[Desktop Entry]\r\nName=Windows lines\r\nExec=x\r\n"));
  // A name that is not UTF-8 would reach the spool and the service as the
  // application's name; the spool cannot read such a text back.
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nName=Caf\xE9\nExec=x\n"));
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nName=\xC3\nExec=x\n"));
}

TEST(DesktopEntry, ScriptInterpreter) {
  struct Case {
    std::string head;
    std::optional<std::string> want;
  } cases[] = {
      {"#!/usr/bin/python3\nimport sys\n", "/usr/bin/python3"},
      {"#! /bin/sh -e\n", "/bin/sh"},
      {"#!/usr/bin/env python3\n", "python3"},
      {"#!/usr/bin/env -S LANG=C python3 -u\r\n", "python3"},
      {"#!/usr/bin/env\n", std::nullopt},
      {"#!\n", std::nullopt},
      {"\x7f"
       "ELF\x02\x01",
       std::nullopt},
      {"", std::nullopt},
      {" #!/bin/sh\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(script_interpreter(c.head), c.want) << c.head;
}

TEST(DesktopEntry, ExecProgram) {
  struct Case {
    std::string exec, want;
  } cases[] = {
      {"firefox %u", "firefox"},
      {"/usr/bin/gimp-2.10 %U", "/usr/bin/gimp-2.10"},
      {"\"/opt/With Space/app\" --x", "/opt/With Space/app"},
      {"\"/opt/q\\\"uote/app\"", "/opt/q\"uote/app"},
      {"env A=1 B=2 code --new-window", "code"},
      {"/usr/bin/env GDK_BACKEND=x11 app", "app"},
      {"   spaced   out", "spaced"},
      {"", ""},
      {"env A=1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_program(c.exec), c.want) << c.exec;
  EXPECT_EQ(exec_command("env A=1 code --new-window %F"),
            (std::vector<std::string>{"code", "--new-window"}));
  EXPECT_EQ(exec_command("\"unterminated"), std::vector<std::string>{});
}

// The name for a window of WM_CLASS (instance, klass) whose process runs
// `program` (no application id, no script).
std::string name_of(DesktopEntryIndex& index, std::string_view instance, std::string_view klass,
                    const fs::path& program, const fs::path& script = {}) {
  WindowIdentity window;
  window.wm_instance = instance;
  window.wm_class = klass;
  window.program = program;
  window.script = script;
  return index.display_name(window);
}

class DesktopEntryIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_apps());
    fs::create_directories(system_apps() / "vendor");
    fs::create_directories(root_ / "bin");
  }
  fs::path home_apps() const { return root_ / "home/applications"; }
  fs::path system_apps() const { return root_ / "usr/applications"; }
  void write(const fs::path& p, const std::string& body) { testing::write_file(p, body); }
  static std::string entry(const std::string& name, const std::string& exec,
                           const std::string& wm_class = "") {
    std::string s = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
    if (!wm_class.empty()) s += "StartupWMClass=" + wm_class + "\n";
    return s;
  }

  testing::TempDir tmp_;
  const fs::path root_ = tmp_.path();
};

TEST_F(DesktopEntryIndexTest, MatchesClassThenProgram) {
  // A launcher symlink in bin/ and the real program elsewhere.
  const fs::path real = root_ / "opt/real-editor";
  fs::create_directories(real.parent_path());
  write(real,
        "\x7f"
        "ELF");  // a program, not a script its process would run through a "#!" line
  fs::permissions(real, fs::perms::owner_all);
  fs::create_symlink(real, root_ / "bin/editor");

  write(system_apps() / "viewer.desktop", entry("Image Viewer", "viewer %f", "Viewer"));
  write(system_apps() / "editor.desktop", entry("Editor", (root_ / "bin/editor").string()));
  write(system_apps() / "term.desktop", entry("Terminal", "xterm"));
  DesktopEntryIndex index({home_apps(), system_apps()});

  EXPECT_EQ(name_of(index, "viewer", "Viewer", "/usr/bin/other"), "Image Viewer");
  EXPECT_EQ(name_of(index, "Viewer", "", "/usr/bin/other"), "Image Viewer");  // the instance
  // Class beats program.
  EXPECT_EQ(name_of(index, "x", "Viewer", "/usr/bin/xterm"), "Image Viewer");
  // The resolved launcher is the same file as the program.
  EXPECT_EQ(name_of(index, "", "", fs::canonical(real)), "Editor");
  // Same file name as the Exec word.
  EXPECT_EQ(name_of(index, "", "", "/usr/local/bin/xterm"), "Terminal");
  // Nothing matches: the file name without its extension.
  EXPECT_EQ(name_of(index, "", "", "/usr/bin/python3.11"), "python3");
  EXPECT_EQ(name_of(index, "", "", "/usr/bin/tool"), "tool");
  EXPECT_EQ(name_of(index, "", "", ""), "");
  // A file name that is not UTF-8 still gives a text.
  EXPECT_EQ(name_of(index, "", "", "/usr/bin/caf\xE9.sh"), "caf\uFFFD");
}

// A "#!" script in front of a program (as a browser's is) names the windows
// of the program of its name that it starts; a script entry never names its
// interpreter's other windows.
TEST_F(DesktopEntryIndexTest, ScriptsNameTheirOwnWindowsOnly) {
  testing::ScopedEnv env;
  env.set("PATH", "/usr/bin:/bin");  // "env python3" finds Debian's python3
  write(root_ / "bin/browser", "#!/bin/sh\nexec /opt/browser/browser \"$@\"\n");
  write(root_ / "bin/tool", "#!/usr/bin/env python3\nprint()\n");
  for (const char* f : {"bin/browser", "bin/tool"})
    fs::permissions(root_ / f, fs::perms::owner_all);
  write(system_apps() / "browser.desktop",
        entry("Web Browser", (root_ / "bin/browser").string() + " %U"));
  write(system_apps() / "tool.desktop", entry("Tool", (root_ / "bin/tool").string()));
  DesktopEntryIndex index({home_apps(), system_apps()});
  EXPECT_EQ(name_of(index, "", "", "/opt/browser/browser"), "Web Browser");
  EXPECT_EQ(name_of(index, "", "", "/bin/sh"), "sh");
  const fs::path python = fs::canonical("/usr/bin/python3");
  EXPECT_EQ(name_of(index, "", "", python, root_ / "bin/tool"), "Tool");
  EXPECT_EQ(name_of(index, "", "", python, root_ / "other.py"), python.stem().string());
  EXPECT_EQ(name_of(index, "", "", python), python.stem().string());
  // The script run by another program (an editor, say) is that program's.
  EXPECT_EQ(name_of(index, "", "", "/usr/bin/editor", root_ / "bin/tool"), "editor");
}

TEST_F(DesktopEntryIndexTest, EarlierFolderHidesSameIdAndSubfoldersCount) {
  write(system_apps() / "app.desktop", entry("System App", "app", "App"));
  write(home_apps() / "app.desktop", entry("My App", "app", "App"));
  write(system_apps() / "vendor/tool.desktop", entry("Vendor Tool", "tool", "Tool"));
  // Hidden in the home folder hides the system entry of the same id.
  write(system_apps() / "gone.desktop", entry("Gone", "gone", "Gone"));
  write(home_apps() / "gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
  DesktopEntryIndex index({home_apps(), system_apps()});
  EXPECT_EQ(name_of(index, "", "App", ""), "My App");
  EXPECT_EQ(name_of(index, "", "Tool", ""), "Vendor Tool");
  EXPECT_EQ(name_of(index, "", "Gone", "/usr/bin/gone"), "gone");
}

TEST_F(DesktopEntryIndexTest, ReadsAgainWhenAFolderChanges) {
  // A folder changed within the file system's time grain after the index read
  // it would keep its time: start from a time long past, so that the change
  // below is always a new time.
  fs::last_write_time(system_apps() / "vendor", fs::file_time_type::clock::now() - 1h);
  DesktopEntryIndex index({home_apps(), system_apps(), root_ / "later/applications"});
  EXPECT_EQ(name_of(index, "", "Late", "/usr/bin/late"), "late");
  // A folder that comes into being is a change too.
  fs::create_directories(root_ / "later/applications");
  write(root_ / "later/applications/late.desktop", entry("Late Comer", "late", "Late"));
  EXPECT_EQ(name_of(index, "", "Late", "/usr/bin/late"), "Late Comer");
  write(system_apps() / "vendor/new.desktop", entry("New One", "new", "New"));
  EXPECT_EQ(name_of(index, "", "New", ""), "New One");
}

TEST(ApplicationDirs, FromEnvironmentWithDefaults) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/u").unset("XDG_DATA_HOME").unset("XDG_DATA_DIRS");
  EXPECT_EQ(application_dirs_from_env(),
            (std::vector<fs::path>{"/home/u/.local/share/applications",
                                   "/usr/local/share/applications", "/usr/share/applications"}));
  env.set("XDG_DATA_HOME", "/data/home").set("XDG_DATA_DIRS", "/a:relative/b::/c/");
  EXPECT_EQ(
      application_dirs_from_env(),
      (std::vector<fs::path>{"/data/home/applications", "/a/applications", "/c/applications"}));
  env.set("XDG_DATA_HOME", "relative");
  EXPECT_EQ(application_dirs_from_env().front(), fs::path("/home/u/.local/share/applications"));
}

}  // namespace
}  // namespace fw::platform::x11
