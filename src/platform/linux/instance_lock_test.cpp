#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace fw::platform {
namespace {

// Runs fn in a forked child and gives its exit code.
template <typename Fn>
int in_child(Fn fn) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int code(InstanceLock l) { return static_cast<int>(l); }

TEST(InstanceLock, FirstHolderWinsUntilItExits) {
  testing::TempDir dir;
  const auto lock = dir / "agent.lock";
  testing::write_file(lock, "left alone");

  // A child takes the lock and exits: the lock goes with it.
  EXPECT_EQ(in_child([&] { return code(acquire_instance_lock(lock)); }),
            code(InstanceLock::Acquired));

  EXPECT_EQ(acquire_instance_lock(lock), InstanceLock::Acquired);
  EXPECT_EQ(testing::read_file(lock), "left alone");  // never truncated
  // Another process, and another attempt in this one, find it held.
  EXPECT_EQ(in_child([&] { return code(acquire_instance_lock(lock)); }),
            code(InstanceLock::HeldElsewhere));
  EXPECT_EQ(acquire_instance_lock(lock), InstanceLock::HeldElsewhere);

  // A missing file is created.
  EXPECT_EQ(in_child([&] { return code(acquire_instance_lock(dir / "new.lock")); }),
            code(InstanceLock::Acquired));
  EXPECT_TRUE(std::filesystem::exists(dir / "new.lock"));
}

TEST(InstanceLock, OtherFailuresAreNotASecondInstance) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "a-folder");
  EXPECT_EQ(acquire_instance_lock(dir / "a-folder"), InstanceLock::Failed);
  EXPECT_EQ(acquire_instance_lock(dir / "missing" / "agent.lock"), InstanceLock::Failed);
}

TEST(InstanceLock, ChildProcessesDoNotInheritTheDescriptor) {
  testing::TempDir dir;
  const auto lock = dir / "agent.lock";
  ASSERT_EQ(acquire_instance_lock(lock), InstanceLock::Acquired);

  // The child lists where its open descriptors point.
  const auto listing = dir / "fds.txt";
  const std::string script =
      "for f in /proc/self/fd/*; do readlink \"$f\" || :; done > '" + listing.string() + "'";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string fds = testing::read_file(listing);
  EXPECT_NE(fds.find("fds.txt"), std::string::npos) << fds;  // the listing itself shows up
  EXPECT_EQ(fds.find(lock.string()), std::string::npos) << fds;
}

// True when another process holds a lock on the file that `path` names now.
bool held_by_another(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The holder keeps the lock on whatever the path names: the lock file
// deleted, another file renamed over it, or the whole folder removed, a
// later launch still finds the lock held, and never takes one of its own.
TEST(InstanceLock, TheHolderKeepsTheLockWhenItsFileIsDeletedOrReplaced) {
  using namespace std::chrono_literals;
  testing::TempDir dir;
  const auto folder = dir / "data";
  std::filesystem::create_directory(folder);
  const auto lock = folder / "agent.lock";
  testing::ChildProcess holder(FW_BINARY_DIR "/src/instance-probe", {"lock", lock.string()},
                               dir / "holder.out");
  ASSERT_TRUE(
      testing::eventually([&] { return holder.output().find("locked") != std::string::npos; }, 10s))
      << holder.output();
  EXPECT_TRUE(held_by_another(lock));
  // A later launch of the agent finds it held.
  const auto later = [&] { return in_child([&] { return code(acquire_instance_lock(lock)); }); };
  EXPECT_EQ(later(), code(InstanceLock::HeldElsewhere));

  // Deleted, as a clean-up of the data folder does.
  std::filesystem::remove(lock);
  EXPECT_TRUE(testing::eventually([&] { return held_by_another(lock); }, 10s)) << holder.output();
  EXPECT_EQ(later(), code(InstanceLock::HeldElsewhere));

  // Replaced by a rename, as a backup restore does.
  testing::write_file(folder / "restored", "");
  std::filesystem::rename(folder / "restored", lock);
  EXPECT_TRUE(testing::eventually([&] { return held_by_another(lock); }, 10s)) << holder.output();
  EXPECT_EQ(later(), code(InstanceLock::HeldElsewhere));

  // Renamed away, and then the whole folder moved away with it.
  std::filesystem::rename(lock, dir / "moved.lock");
  EXPECT_TRUE(testing::eventually([&] { return held_by_another(lock); }, 10s)) << holder.output();
  std::filesystem::rename(folder, dir / "old-data");
  EXPECT_TRUE(testing::eventually([&] { return held_by_another(lock); }, 10s)) << holder.output();
  EXPECT_EQ(later(), code(InstanceLock::HeldElsewhere));
  EXPECT_NE(holder.output().find("was removed or replaced; locked again"), std::string::npos)
      << holder.output();

  // Once the holder ends, the next launch takes the lock.
  holder.signal(SIGKILL);
  ASSERT_TRUE(holder.wait(10s).has_value());
  EXPECT_EQ(later(), code(InstanceLock::Acquired));
}

}  // namespace
}  // namespace fw::platform
