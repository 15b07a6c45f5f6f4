#include "util/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd_write.hpp"

namespace fw {
namespace {

Result<void, ReplaceError> failed(ReplaceStage stage, int err) {
  return ReplaceError{stage, Error::from_errno(err)};
}

}  // namespace

Result<void, ReplaceError> replace_file_durably(const std::filesystem::path& target,
                                                const std::filesystem::path& temp,
                                                std::string_view bytes, mode_t mode) {
  int fd;
  // A link at the temporary name is refused rather than written through: the
  // rename would otherwise put the link itself in the target's place.
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(ReplaceStage::Write, errno);
  int err = write_all(fd, bytes);
  // The data must be on the disk before the rename publishes it; otherwise a
  // power cut can leave the target name on an empty or truncated file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) return failed(ReplaceStage::Write, err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(ReplaceStage::Rename, errno);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed(ReplaceStage::SyncFolder, errno);
  err = ::fsync(dir) != 0 ? errno : 0;
  ::close(dir);
  if (err != 0) return failed(ReplaceStage::SyncFolder, err);
  return {};
}

}  // namespace fw
