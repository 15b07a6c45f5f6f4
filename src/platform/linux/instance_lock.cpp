#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace fw::platform {
namespace {

// The descriptor that holds the lock. Set once and never closed: the lock
// must last as long as the process.
std::atomic<int> g_lock_fd{-1};

}  // namespace

InstanceLock acquire_instance_lock(const std::filesystem::path& lock_file) {
  int fd;
  do {
    fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return InstanceLock::Failed;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? InstanceLock::HeldElsewhere : InstanceLock::Failed;
  }
  int expected = -1;
  // Only the first lock of the process goes into the slot; a later one (a
  // different file, in tests) keeps its descriptor open all the same, since
  // closing it would drop that lock.
  g_lock_fd.compare_exchange_strong(expected, fd);
  return InstanceLock::Acquired;
}

}  // namespace fw::platform
