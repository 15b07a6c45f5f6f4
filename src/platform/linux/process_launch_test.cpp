#include "platform/process_launch.hpp"

#include <gtest/gtest.h>

#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LaunchDetached, StartsTheFileWithItsArgumentsOrSaysWhyNot) {
  testing::TempDir dir;
  const fs::path program = dir / "program";
  const fs::path out = dir / "out";
  // Arguments arrive one by one, none split or expanded by a shell.
  testing::write_file(program, "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + out.string() +
                                   ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() +
                                   "'\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(launch_detached(program, {"/P", "a b", "$HOME", "*"}).ok());
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(testing::read_file(out), "[/P][a b][$HOME][*]");

  // A program that cannot run is an error, not a silent child.
  struct Case {
    fs::path path;
    const char* text;
  } cases[] = {
      {dir / "none", "No such file or directory"},
      {dir / "plain", "Permission denied"},
      {dir / "garbage", "Exec format error"},
      {dir.path(), "Permission denied"},
  };
  testing::write_file(dir / "plain", "#!/bin/sh\nexit 0\n");
  testing::write_file(dir / "garbage", std::string("\x7f"
                                                   "ELF not really",
                                                   15));
  fs::permissions(dir / "garbage", fs::perms::owner_all);
  for (const auto& c : cases) {
    const Status s = launch_detached(c.path, {});
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().display(), "starting " + c.path.string() + ": " + c.text) << c.path;
  }
}

}  // namespace
}  // namespace fw::platform
