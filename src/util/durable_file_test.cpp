#include "util/durable_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tuple>

#include "testing/file_modes.hpp"
#include "testing/temp_dir.hpp"

namespace fw {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(DurableFile, PutsTheWholeFileInPlaceThroughTheTemporaryName) {
  TempDir dir;
  const auto target = dir / "a.jpg";
  const auto temp = dir / "a.tmp.jpg";
  ASSERT_TRUE(replace_file_durably(target, temp, "first", 0600).ok());
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(temp));

  // An existing target is replaced whole; a stale temporary file is truncated.
  write_file(temp, "a much longer leftover of an earlier attempt");
  ASSERT_TRUE(replace_file_durably(target, temp, std::string(100000, 'x'), 0600).ok());
  EXPECT_EQ(read_file(target), std::string(100000, 'x'));
  EXPECT_FALSE(std::filesystem::exists(temp));
}

// A temporary file that an earlier attempt left readable by others must not
// carry that mode to the target; a narrower one stays as narrow.
TEST(DurableFile, ALeftoverTemporaryFileIsNarrowedToTheMode) {
  TempDir dir;
  const auto target = dir / "settings.json";
  const auto temp = dir / "settings.json.tmp";
  for (const auto& [leftover, asked, want] :
       {std::tuple{0644u, 0600u, 0600u}, {0666u, 0644u, 0644u}, {0400u, 0600u, 0400u}}) {
    write_file(temp, "leftover");
    ASSERT_EQ(::chmod(temp.c_str(), leftover), 0);
    ASSERT_TRUE(replace_file_durably(target, temp, "new", asked).ok());
    EXPECT_EQ(mode_of(target), want) << std::oct << leftover << " asked " << asked;
    EXPECT_EQ(read_file(target), "new");
  }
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

TEST(StagedFile, WritesUnderItsOwnNameAndPutsTheWholeFileInPlace) {
  TempDir dir;
  const mode_t old_umask = ::umask(0177);  // would take the execute bit away
  auto staged = StagedFile::create(dir / "a.part", 0700);
  ::umask(old_umask);
  ASSERT_TRUE(staged.ok()) << staged.error().display();
  EXPECT_EQ(mode_of(dir / "a.part"), 0700u);
  ASSERT_TRUE(staged->write("one ").ok());
  ASSERT_TRUE(staged->write("two").ok());
  write_file(dir / "a", "an older file");
  ASSERT_TRUE(staged->commit(dir / "a").ok());
  EXPECT_EQ(read_file(dir / "a"), "one two");
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.part"));
  EXPECT_FALSE(staged->write("late").ok());
}

TEST(StagedFile, NeverSharesATemporaryFileAndLeavesNoneBehind) {
  TempDir dir;
  {
    auto first = StagedFile::create(dir / "b.part", 0600);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->write("abandoned").ok());
    // A second writer does not get the same temporary file.
    auto second = StagedFile::create(dir / "b.part", 0600);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().display(), "File exists");
  }
  // Not committed: gone with its writer.
  EXPECT_FALSE(std::filesystem::exists(dir / "b.part"));

  // A link at the temporary name is not followed.
  write_file(dir / "elsewhere", "untouched");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "c.part");
  EXPECT_FALSE(StagedFile::create(dir / "c.part", 0600).ok());
  EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");

  // A rename that fails removes the temporary file and leaves the target.
  std::filesystem::create_directories(dir / "taken" / "inside");
  auto staged = StagedFile::create(dir / "d.part", 0600);
  ASSERT_TRUE(staged.ok());
  auto committed = staged->commit(dir / "taken");
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error().stage, ReplaceStage::Rename);
  EXPECT_FALSE(std::filesystem::exists(dir / "d.part"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inside"));
}

}  // namespace
}  // namespace fw
