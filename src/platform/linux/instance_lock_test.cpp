#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace fw::platform
