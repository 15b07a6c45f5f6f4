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
  EXPECT_EQ(e->startup_wm_class, "Editor");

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
  write(real, "#!/bin/sh\n");
  fs::permissions(real, fs::perms::owner_all);
  fs::create_symlink(real, root_ / "bin/editor");

  write(system_apps() / "viewer.desktop", entry("Image Viewer", "viewer %f", "Viewer"));
  write(system_apps() / "editor.desktop", entry("Editor", (root_ / "bin/editor").string()));
  write(system_apps() / "term.desktop", entry("Terminal", "xterm"));
  DesktopEntryIndex index({home_apps(), system_apps()});

  EXPECT_EQ(index.display_name("viewer", "Viewer", "/usr/bin/other"), "Image Viewer");
  EXPECT_EQ(index.display_name("Viewer", "", "/usr/bin/other"), "Image Viewer");  // the instance
  // Class beats program.
  EXPECT_EQ(index.display_name("x", "Viewer", "/usr/bin/xterm"), "Image Viewer");
  // The resolved launcher is the same file as the program.
  EXPECT_EQ(index.display_name("", "", fs::canonical(real)), "Editor");
  // Same file name as the Exec word.
  EXPECT_EQ(index.display_name("", "", "/usr/local/bin/xterm"), "Terminal");
  // Nothing matches: the file name without its extension.
  EXPECT_EQ(index.display_name("", "", "/usr/bin/python3.11"), "python3");
  EXPECT_EQ(index.display_name("", "", "/usr/bin/tool"), "tool");
  EXPECT_EQ(index.display_name("", "", ""), "");
  // A file name that is not UTF-8 still gives a text.
  EXPECT_EQ(index.display_name("", "", "/usr/bin/caf\xE9.sh"), "caf\uFFFD");
}

TEST_F(DesktopEntryIndexTest, EarlierFolderHidesSameIdAndSubfoldersCount) {
  write(system_apps() / "app.desktop", entry("System App", "app", "App"));
  write(home_apps() / "app.desktop", entry("My App", "app", "App"));
  write(system_apps() / "vendor/tool.desktop", entry("Vendor Tool", "tool", "Tool"));
  // Hidden in the home folder hides the system entry of the same id.
  write(system_apps() / "gone.desktop", entry("Gone", "gone", "Gone"));
  write(home_apps() / "gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
  DesktopEntryIndex index({home_apps(), system_apps()});
  EXPECT_EQ(index.display_name("", "App", ""), "My App");
  EXPECT_EQ(index.display_name("", "Tool", ""), "Vendor Tool");
  EXPECT_EQ(index.display_name("", "Gone", "/usr/bin/gone"), "gone");
}

TEST_F(DesktopEntryIndexTest, ReadsAgainWhenAFolderChanges) {
  // A folder changed within the file system's time grain after the index read
  // it would keep its time: start from a time long past, so that the change
  // below is always a new time.
  fs::last_write_time(system_apps() / "vendor", fs::file_time_type::clock::now() - 1h);
  DesktopEntryIndex index({home_apps(), system_apps(), root_ / "later/applications"});
  EXPECT_EQ(index.display_name("", "Late", "/usr/bin/late"), "late");
  // A folder that comes into being is a change too.
  fs::create_directories(root_ / "later/applications");
  write(root_ / "later/applications/late.desktop", entry("Late Comer", "late", "Late"));
  EXPECT_EQ(index.display_name("", "Late", "/usr/bin/late"), "Late Comer");
  write(system_apps() / "vendor/new.desktop", entry("New One", "new", "New"));
  EXPECT_EQ(index.display_name("", "New", ""), "New One");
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
