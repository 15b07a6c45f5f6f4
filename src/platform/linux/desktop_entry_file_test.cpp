#include "platform/linux/desktop_entry_file.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;

const std::vector<std::vector<std::string>> ODD_COMMANDS = {
    {"/opt/fennowick/agent", "--minimised"},
    {"/home/u/My Apps/fennowick agent", "--minimised"},
    {"/home/u/q\"uote/agent", "--minimised"},
    {"/home/u/back\\slash\\agent", "--minimised"},
    {"/home/u/$HOME/`id`/agent", "--minimised"},
    {"/home/u/100%/%f %U %%/agent", "--minimised"},
    {"/home/u/it's;rm -rf ~;(x)|y&z>w<v*?#/agent", "--minimised"},
    {"/home/u/tab\there/new\nline/agent", "--minimised"},
    {" /leading space", ""},
    {"/home/u/日本語/agent", "é"},
};

TEST(DesktopEntryExec, QuotingComesBackExactly) {
  for (const auto& argv : ODD_COMMANDS) {
    std::string stored = escape_desktop_value(exec_line(argv));
    EXPECT_EQ(stored.find('\n'), std::string::npos) << stored;
    auto back = parse_exec_line(unescape_desktop_value(stored));
    ASSERT_TRUE(back.ok()) << stored << ": " << back.error().display();
    EXPECT_EQ(*back, argv) << stored;
  }
  EXPECT_EQ(exec_line({"/opt/fennowick/agent", "--minimised"}), "/opt/fennowick/agent --minimised");
  EXPECT_EQ(exec_line({"/a b/x", "--minimised"}), "\"/a b/x\" --minimised");
  EXPECT_EQ(escape_desktop_value(exec_line({"/a\\b $x"})), "\"/a\\\\\\\\b \\\\$x\"");
  EXPECT_EQ(exec_line({"/50%"}), "/50%%");
}

TEST(DesktopEntryExec, HandWrittenLines) {
  struct Case {
    std::string line;
    std::vector<std::string> argv;
  } cases[] = {
      {"env FOO=1 /usr/bin/agent --minimised", {"env", "FOO=1", "/usr/bin/agent", "--minimised"}},
      {"  /usr/bin/agent   %U  ", {"/usr/bin/agent"}},
      {"\"/usr/bin/agent\" %f --x=%%y", {"/usr/bin/agent", "--x=%y"}},
      {"/usr/bin/a\"b c\"d", {"/usr/bin/ab cd"}},
      {"\"\"", {""}},
      {"\"a\\qb\"", {"a\\qb"}},
      {"", {}},
      {"/usr/bin/agent 100%", {"/usr/bin/agent", "100%"}},
  };
  for (const auto& c : cases) {
    auto r = parse_exec_line(c.line);
    ASSERT_TRUE(r.ok()) << c.line;
    EXPECT_EQ(*r, c.argv) << c.line;
  }
  for (const char* bad : {"\"/usr/bin/agent --minimised", "\"a\\\""}) {
    EXPECT_FALSE(parse_exec_line(bad).ok()) << bad;
  }
}

TEST(DesktopEntryFile, EditsKeepEverythingElse) {
  const std::string text =
      "# written by hand\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Fennowick\n"
      "Name[fr]=Fennowick (fr)\n"
      "Exec = old --x\n"
      "Hidden=true\n"
      "Exec=older\n"
      "\n"
      "[Desktop Action other]\n"
      "Exec=keep me\n"
      "Hidden=true\n";
  DesktopEntryFile f = DesktopEntryFile::parse(text);
  EXPECT_EQ(f.raw("Exec"), "older");  // the last one counts
  EXPECT_EQ(f.raw("Name"), "Fennowick");
  EXPECT_EQ(f.raw("Name[fr]"), "Fennowick (fr)");
  EXPECT_EQ(f.raw("Missing"), std::nullopt);
  f.set_raw("Exec", "new");
  EXPECT_TRUE(f.remove("Hidden"));
  EXPECT_FALSE(f.remove("Hidden"));
  f.set_raw("X-New", "1");
  EXPECT_EQ(f.text(),
            "# written by hand\n"
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Fennowick\n"
            "Name[fr]=Fennowick (fr)\n"
            "Exec=new\n"
            "X-New=1\n"
            "\n"
            "[Desktop Action other]\n"
            "Exec=keep me\n"
            "Hidden=true\n");

  DesktopEntryFile bare = DesktopEntryFile::parse("[Other]\nA=b");
  EXPECT_EQ(bare.raw("A"), std::nullopt);
  bare.set_raw("Exec", "x");
  EXPECT_EQ(bare.text(), "[Other]\nA=b\n\n[Desktop Entry]\nExec=x\n");
}

TEST(DesktopEntryFile, KeepsHowTheFileEndsAndTheValuesItWasGiven) {
  // Unchanged, every text comes back byte for byte, however it ends.
  for (const std::string text :
       {"", "\n", "\n\n", "[Desktop Entry]", "[Desktop Entry]\n", "[Desktop Entry]\nA=1\n\n",
        "[Desktop Entry]\nA=1\n\n\n", "# only a comment", "[Desktop Entry]\r\nA=1\r\n",
        "[Desktop Entry]\nA=1 \t\n"}) {
    EXPECT_EQ(DesktopEntryFile::parse(text).text(), text) << text;
  }

  // A value written comes back as written, blanks at its end included (a
  // carriage return there is the line's end of a file written with CRLF).
  DesktopEntryFile f = DesktopEntryFile::parse("[Desktop Entry]\r\nName=x \r\n\n");
  EXPECT_EQ(f.raw("Name"), "x ");
  for (const std::string value : {"trailing blank ", "tab\t", "two  ", "a\\sb\\s"}) {
    f.set_raw("Comment", value);
    EXPECT_EQ(f.raw("Comment"), value);
    EXPECT_EQ(DesktopEntryFile::parse(f.text()).raw("Comment"), value) << f.text();
  }
  EXPECT_EQ(unescape_desktop_value(escape_desktop_value(" both ends ")), " both ends ");

  // Lines added to a file that ends without a line feed, or removed from its
  // end, leave every other line whole.
  struct Case {
    std::string text;
    bool remove;
    std::string want;
  } cases[] = {
      {"[Desktop Entry]\nA=1", false, "[Desktop Entry]\nA=1\nHidden=true\n"},
      {"[Desktop Entry]\nA=1\nHidden=true", true, "[Desktop Entry]\nA=1\n"},
      {"[Desktop Entry]\nHidden=true\nA=1\n\n", true, "[Desktop Entry]\nA=1\n\n"},
      {"[Desktop Entry]\nA=1\n\n\n[Other]\nB=2", false,
       "[Desktop Entry]\nA=1\nHidden=true\n\n\n[Other]\nB=2"},
      {"[Desktop Entry]\nHidden=false\nA=1\nHidden=1", false,
       "[Desktop Entry]\nHidden=true\nA=1\n"},
  };
  for (const auto& c : cases) {
    DesktopEntryFile e = DesktopEntryFile::parse(c.text);
    if (c.remove) {
      EXPECT_TRUE(e.remove("Hidden")) << c.text;
    } else {
      e.set_raw("Hidden", "true");
    }
    EXPECT_EQ(e.text(), c.want) << c.text;
  }
}

TEST(DesktopEntryFile, AnEntryOfAMegabyteOfOneKey) {
  // Each change is one pass, however many lines the key has.
  std::string text = "[Desktop Entry]\nType=Application\n";
  while (text.size() < (1u << 20)) text += "Hidden=true\nX-Other=1\n";
  DesktopEntryFile f = DesktopEntryFile::parse(text);
  f.set_raw("Hidden", "false");
  EXPECT_EQ(f.raw("Hidden"), "false");
  std::string once = f.text();
  EXPECT_EQ(once.find("Hidden=", once.find("Hidden=false") + 1), std::string::npos);
  EXPECT_TRUE(f.remove("X-Other"));
  EXPECT_EQ(f.text(), "[Desktop Entry]\nType=Application\nHidden=false\n");
}

// The launcher of the desktop itself (GLib's, as session managers use)
// starts exactly the program written, with exactly its arguments.
TEST(DesktopEntryExec, TheDesktopLauncherRunsExactlyTheCommand) {
  testing::TempDir dir;
  fs::path out = dir / "args.txt";
  for (size_t i = 0; i < ODD_COMMANDS.size(); ++i) {
    const auto& odd = ODD_COMMANDS[i];
    if (odd[0].find('\n') != std::string::npos || odd[0].front() == ' ')
      continue;  // not a usable folder name
    // GLib looks the program up before it reads %% as %, so it refuses an
    // entry whose program path holds a % (written as the format asks).
    if (odd[0].find('%') != std::string::npos) continue;
    fs::path program = dir.path() / fmt::format("p{}", i) / fs::path(odd[0]).relative_path();
    fs::create_directories(program.parent_path());
    std::ofstream(program)
        << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" << out.string()
        << "'\n";
    chmod(program.c_str(), 0755);
    std::vector<std::string> argv = {program.string(), "--minimised", "%f", "$HOME", ""};
    fs::path entry = dir / "entry.desktop";
    DesktopEntryFile f;
    f.set_raw("Type", "Application");
    f.set_raw("Name", "Fennowick");
    f.set_raw("Exec", escape_desktop_value(exec_line(argv)));
    std::ofstream(entry) << f.text();

    fs::remove(out);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << f.text();
    // The same launch as g_app_info_launch, except that the program stays our
    // child: the file is read once the program has ended, never while it is
    // still writing it.
    GError* error = nullptr;
    GPid pid = 0;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer into) { *static_cast<GPid*>(into) = child; },
        &pid, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string got = testing::read_file(out);
    std::string want;
    for (const auto& a : argv) want += a + '\0';
    EXPECT_EQ(got, want) << f.text();
  }
}

}  // namespace
}  // namespace fw::platform
