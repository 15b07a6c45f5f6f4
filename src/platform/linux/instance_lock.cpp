#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd_open.hpp"

namespace fw::platform {

InstanceLock acquire_instance_lock(const std::filesystem::path& lock_file) {
  const int fd = open_fd(lock_file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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
  // The descriptor is never closed: closing it would drop the lock, which
  // must last as long as the process.
  return InstanceLock::Acquired;
}

}  // namespace fw::platform
