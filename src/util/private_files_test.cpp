#include "util/private_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/file_modes.hpp"
#include "testing/temp_dir.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::ScopedUmask;
using testing::TempDir;
using testing::write_file;

TEST(PrivateFolders, EveryFolderMadeIsTheOwnersAloneAndExistingOnesStay) {
  ScopedUmask wide(022);
  TempDir dir;
  fs::create_directory(dir / "existing");
  ASSERT_EQ(::chmod((dir / "existing").c_str(), 0755), 0);

  const fs::path deep = dir / "existing" / "a" / "b" / "c";
  EXPECT_FALSE(create_private_folders(deep));
  EXPECT_EQ(mode_of(dir / "existing"), 0755u);
  for (const fs::path& made : {dir / "existing" / "a", dir / "existing" / "a" / "b", deep})
    EXPECT_EQ(mode_of(made), 0700u) << made;

  // Again, on what is there now, and with a trailing separator.
  EXPECT_FALSE(create_private_folders(deep));
  EXPECT_FALSE(create_private_folders(deep.string() + "/"));

  // A file in the way is an error, at the end or above it.
  write_file(dir / "file", "x");
  EXPECT_TRUE(create_private_folders(dir / "file"));
  EXPECT_TRUE(create_private_folders(dir / "file" / "below"));
  EXPECT_TRUE(create_private_folders(""));
}

TEST(RestrictToOwner, NarrowsOnlyTheOwnersEntriesOfTheKindAsked) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_file(dir / "file", "x");
  write_file(dir / "outside", "x");
  fs::create_symlink(dir / "outside", dir / "link");
  fs::create_directory(dir / "linked-folder");
  fs::create_directory_symlink(dir / "linked-folder", dir / "folder-link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

  struct Case {
    const char* name;
    mode_t before;
    EntryKind kind;
    bool changed;
    mode_t after;
  } cases[] = {
      {"folder", 0755, EntryKind::Folder, true, 0700},
      {"folder", 0770, EntryKind::Folder, true, 0700},
      {"folder", 0700, EntryKind::Folder, false, 0700},
      {"folder", 0500, EntryKind::Folder, false, 0500},
      {"folder", 0755, EntryKind::RegularFile, false, 0755},
      {"file", 0644, EntryKind::RegularFile, true, 0600},
      {"file", 0666, EntryKind::RegularFile, true, 0600},
      {"file", 0640, EntryKind::RegularFile, true, 0600},
      {"file", 0604, EntryKind::RegularFile, true, 0600},
      {"file", 0744, EntryKind::RegularFile, true, 0700},
      {"file", 0600, EntryKind::RegularFile, false, 0600},
      {"file", 0644, EntryKind::Folder, false, 0644},
      {"fifo", 0644, EntryKind::RegularFile, false, 0644},
  };
  for (const Case& c : cases) {
    const fs::path p = dir / c.name;
    ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
    EXPECT_EQ(restrict_to_owner(p, c.kind), c.changed) << c.name << " " << std::oct << c.before;
    EXPECT_EQ(mode_of(p), c.after) << c.name << " " << std::oct << c.before;
  }

  // Links are never followed: what they point at keeps its mode.
  ASSERT_EQ(::chmod((dir / "outside").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((dir / "linked-folder").c_str(), 0755), 0);
  EXPECT_FALSE(restrict_to_owner(dir / "link", EntryKind::RegularFile));
  EXPECT_FALSE(restrict_to_owner(dir / "folder-link", EntryKind::Folder));
  EXPECT_EQ(mode_of(dir / "outside"), 0644u);
  EXPECT_EQ(mode_of(dir / "linked-folder"), 0755u);

  EXPECT_FALSE(restrict_to_owner(dir / "missing", EntryKind::RegularFile));
}

TEST(PrivateFolder, OneOfOursIsMadeOrNarrowedToTheOwner) {
  ScopedUmask wide(022);
  TempDir tmp;
  const fs::path made = tmp / "new" / "private";
  ASSERT_TRUE(ensure_private_folder(made).ok());
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(mode_of(tmp / "new"), 0700u);

  const fs::path open_one = tmp / "open";
  ASSERT_EQ(::mkdir(open_one.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_one.c_str(), 0777), 0);
  ASSERT_TRUE(ensure_private_folder(open_one).ok());
  EXPECT_EQ(mode_of(open_one), 0700u);
  EXPECT_TRUE(check_private_folder(open_one).ok());
}

TEST(PrivateFolder, ALinkAFileOrAnotherUsersFolderIsRefused) {
  TempDir tmp;
  TempDir elsewhere;
  const fs::path link = tmp / "link";
  fs::create_directory_symlink(elsewhere.path(), link);
  for (auto check : {&ensure_private_folder, &check_private_folder}) {
    auto refused = check(link);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().display().find(link.string()), std::string::npos);
  }
  EXPECT_EQ(ensure_private_folder(link).error().display(), link.string() + " is a symbolic link");

  write_file(tmp / "plain", "x");
  EXPECT_FALSE(ensure_private_folder(tmp / "plain").ok());
  EXPECT_FALSE(check_private_folder(tmp / "plain").ok());

  // The check changes nothing: a folder open to others stays so, and fails.
  const fs::path shared = tmp / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  auto open_to_others = check_private_folder(shared);
  ASSERT_FALSE(open_to_others.ok());
  EXPECT_EQ(open_to_others.error().display(), shared.string() + " is open to other users");
  EXPECT_EQ(mode_of(shared), 01777u);
  EXPECT_FALSE(check_private_folder(tmp / "missing").ok());

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const fs::path foreign = tmp / "foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  for (auto check : {&ensure_private_folder, &check_private_folder}) {
    auto theirs = check(foreign);
    ASSERT_FALSE(theirs.ok());
    EXPECT_EQ(theirs.error().display(), foreign.string() + " belongs to another user");
  }
}

}  // namespace
}  // namespace fw
