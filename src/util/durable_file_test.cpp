#include "util/durable_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.hpp"

namespace fw {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t permissions(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DurableFile, PutsTheWholeFileInPlaceThroughTheTemporaryName) {
  TempDir dir;
  const auto target = dir / "a.jpg";
  const auto temp = dir / "a.tmp.jpg";
  ASSERT_TRUE(replace_file_durably(target, temp, "first", 0600).ok());
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(permissions(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(temp));

  // An existing target is replaced whole; a stale temporary file is truncated.
  write_file(temp, "a much longer leftover of an earlier attempt");
  ASSERT_TRUE(replace_file_durably(target, temp, std::string(100000, 'x'), 0600).ok());
  EXPECT_EQ(read_file(target), std::string(100000, 'x'));
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(DurableFile, TellsWhichStepFailed) {
  TempDir dir;
  auto no_folder =
      replace_file_durably(dir / "missing" / "a", dir / "missing" / "a.tmp", "x", 0600);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().stage, ReplaceStage::Write);
  EXPECT_EQ(no_folder.error().error.display(), "No such file or directory");

  // A folder of that name cannot be replaced by a file: the bytes stay under
  // the temporary name for the caller to deal with.
  std::filesystem::create_directories(dir / "taken" / "inside");
  auto taken = replace_file_durably(dir / "taken", dir / "taken.tmp", "kept", 0644);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().stage, ReplaceStage::Rename);
  EXPECT_EQ(read_file(dir / "taken.tmp"), "kept");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));

  // A link at the temporary name is neither written through nor renamed into
  // the target's place.
  write_file(dir / "elsewhere", "untouched");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.tmp");
  auto linked = replace_file_durably(dir / "linked", dir / "linked.tmp", "new", 0644);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().stage, ReplaceStage::Write);
  EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
  EXPECT_FALSE(std::filesystem::exists(dir / "linked"));
}

}  // namespace
}  // namespace fw
