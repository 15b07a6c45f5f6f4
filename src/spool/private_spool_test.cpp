// The spool, its journal and its screenshots folder are the user's alone,
// whatever the umask.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "spool/local_db.hpp"
#include "testing/file_modes.hpp"
#include "testing/temp_dir.hpp"

namespace fw::spool {
namespace {

namespace fs = std::filesystem;
using fw::testing::mode_of;
using fw::testing::ScopedUmask;
using fw::testing::TempDir;

TEST(PrivateSpool, ANewSpoolItsJournalAndItsScreenshotsFolderAreTheOwnersAlone) {
  ScopedUmask wide(022);
  TempDir dir;
  auto spool = LocalDb::open(dir / "agent.db");
  ASSERT_TRUE(spool.ok()) << spool.error().detail;
  EXPECT_EQ(mode_of(dir / "agent.db"), 0600u);
  EXPECT_EQ(mode_of(dir / "screenshots"), 0700u);

  // The journal exists while a write is open; SQLite gives it the mode of the
  // database file.
  ASSERT_TRUE(spool->conn().exec("BEGIN IMMEDIATE; DELETE FROM pending_segments;").ok());
  ASSERT_TRUE(fs::exists(dir / "agent.db-journal"));
  EXPECT_EQ(mode_of(dir / "agent.db-journal"), 0600u);
  ASSERT_TRUE(spool->conn().exec("COMMIT;").ok());

  // The in-memory spool's screenshots folder, where it is made.
  auto memory = LocalDb::in_memory(dir / "elsewhere" / "screenshots");
  ASSERT_TRUE(memory.ok()) << memory.error().display();
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0700u);
  EXPECT_EQ(mode_of(dir / "elsewhere" / "screenshots"), 0700u);
}

}  // namespace
}  // namespace fw::spool
