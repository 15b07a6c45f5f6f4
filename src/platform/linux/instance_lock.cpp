#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "util/fd_open.hpp"
#include "util/log.hpp"
#include "util/private_files.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;

// An open and locked descriptor of the file at `path`, or the errno of the
// step that failed (EWOULDBLOCK: another open file holds the lock).
struct Locked {
  int fd = -1;
  int error = 0;
};

Locked lock_file_at(const fs::path& path) {
  const int fd = open_fd(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {-1, errno};
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return {-1, err};
  }
  return {fd, 0};
}

// The lock this process took first: the process-global slot of its handle.
// The descriptor is never closed but to replace it by a newer one: closing
// it would drop the lock, which must last as long as the process.
struct HeldLock {
  fs::path path;
  int fd = -1;
};
std::mutex g_held_mutex;
std::optional<HeldLock> g_held;
bool g_kept = false;

// True when `path` names the file open as `fd`.
bool names_file(const fs::path& path, int fd) {
  struct stat at_path {
  }, held{};
  if (::stat(path.c_str(), &at_path) != 0 || ::fstat(fd, &held) != 0) return false;
  return at_path.st_dev == held.st_dev && at_path.st_ino == held.st_ino;
}

constexpr int RETRY_EVERY_MS = 1000;

// The holder's side: watches the locked file's own inode (a deletion is a
// change of its link count, a rename over it too; a rename away moves it)
// and its folder (moved or removed with it), and whenever the path stops
// naming the file, locks the file there instead. It sleeps until one of them
// changes: a timer here would wake the idle agent for ever. A folder further
// up renamed is left to the launch, which finds the running agent on its
// socket before it looks at the lock.
class LockKeeper {
 public:
  LockKeeper(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  void run() {
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    if (inotify_ < 0) {
      log::root().warn("instance lock: {} cannot be watched: {}", path_.string(),
                       std::strerror(errno));
      return;
    }
    watch();
    for (;;) {
      // While the lock could not be taken again, a retry every second.
      pollfd p{inotify_, POLLIN, 0};
      const int ready = ::poll(&p, 1, in_place_ ? -1 : RETRY_EVERY_MS);
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0) drain_events();
      keep();
    }
  }

 private:
  void watch() {
    if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
    if (folder_watch_ >= 0) ::inotify_rm_watch(inotify_, folder_watch_);
    // The file as the descriptor has it, whatever the path names by now, and
    // the folder it is in, which may be moved away with it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    watch_ = ::inotify_add_watch(inotify_, self.c_str(), IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    folder_watch_ = ::inotify_add_watch(inotify_, path_.parent_path().c_str(),
                                        IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
    in_place_ = watch_ >= 0 && names_file(path_, fd_);
  }

  void drain_events() {
    alignas(inotify_event) char buf[4096];
    while (::read(inotify_, buf, sizeof buf) < 0 && errno == EINTR) {
    }
  }

  void keep() {
    if (names_file(path_, fd_)) {
      in_place_ = watch_ >= 0;
      return;
    }
    // The folder too, when the whole data folder went: start-up makes it.
    (void)create_private_folders(path_.parent_path());
    const Locked again = lock_file_at(path_);
    if (again.fd < 0) {
      in_place_ = false;
      if (again.error == EWOULDBLOCK) {
        if (!reported_taken_) {
          log::root().error(
              "instance lock: {} was replaced and another process holds the new file: a second "
              "agent may run",
              path_.string());
          reported_taken_ = true;
        }
      } else if (!reported_failure_) {
        log::root().warn("instance lock: {} is gone and cannot be made again: {}", path_.string(),
                         std::strerror(again.error));
        reported_failure_ = true;
      }
      return;
    }
    {
      std::lock_guard lock(g_held_mutex);
      ::close(fd_);
      fd_ = again.fd;
      g_held->fd = fd_;
    }
    reported_taken_ = reported_failure_ = false;
    log::root().warn("instance lock: {} was removed or replaced; locked again", path_.string());
    watch();
  }

  const fs::path path_;
  int fd_;
  int inotify_ = -1;
  int watch_ = -1;
  int folder_watch_ = -1;
  bool in_place_ = false;
  bool reported_taken_ = false;
  bool reported_failure_ = false;
};

}  // namespace

InstanceLock acquire_instance_lock(const fs::path& lock_file) {
  const Locked locked = lock_file_at(lock_file);
  if (locked.fd < 0)
    return locked.error == EWOULDBLOCK ? InstanceLock::HeldElsewhere : InstanceLock::Failed;
  std::lock_guard lock(g_held_mutex);
  if (!g_held) g_held = HeldLock{lock_file, locked.fd};
  return InstanceLock::Acquired;
}

void keep_instance_lock() {
  std::lock_guard lock(g_held_mutex);
  if (!g_held || g_kept) return;
  g_kept = true;
  // It lives as long as the process, like the lock it keeps.
  auto* keeper = new LockKeeper(g_held->path, g_held->fd);
  std::thread([keeper] {
    ::pthread_setname_np(::pthread_self(), "fw-lock");
    keeper->run();
  }).detach();
}

}  // namespace fw::platform
