#include "testing/unchangeable.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fw::testing {
namespace {

bool set_immutable(const std::filesystem::path& path, bool on, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("open: ") + std::strerror(errno);
    return false;
  }
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!done) why = std::string("immutable attribute: ") + std::strerror(errno);
  ::close(fd);
  return done;
}

}  // namespace

Unchangeable::Unchangeable(std::filesystem::path path) : path_(std::move(path)) {
  if (::geteuid() == 0) {
    ok_ = immutable_ = set_immutable(path_, true, why_);
    return;
  }
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    why_ = std::string("stat: ") + std::strerror(errno);
    return;
  }
  old_mode_ = st.st_mode & 07777;
  ok_ = ::chmod(path_.c_str(), old_mode_ & ~0222) == 0;
  if (!ok_) why_ = std::string("chmod: ") + std::strerror(errno);
}

Unchangeable::~Unchangeable() {
  if (!ok_) return;
  std::string ignored;
  if (immutable_) {
    set_immutable(path_, false, ignored);
  } else {
    ::chmod(path_.c_str(), old_mode_);
  }
}

}  // namespace fw::testing
