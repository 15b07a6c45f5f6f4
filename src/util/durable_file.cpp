#include "util/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd_open.hpp"
#include "util/fd_write.hpp"

namespace fw {
namespace {

Result<void, ReplaceError> failed(ReplaceStage stage, int err) {
  return ReplaceError{stage, Error::from_errno(err)};
}

// Opens the entry at `path` with `flags`, flushes it to the disk and closes
// it; gives the errno of the step that failed, or 0.
int flush_entry(const std::filesystem::path& path, int flags) {
  const int fd = open_fd(path, flags | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  return err;
}

int flush_folder(const std::filesystem::path& folder) {
  return flush_entry(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

// Makes a rename into the folder of `target` last across a power cut.
Result<void, ReplaceError> sync_folder_of(const std::filesystem::path& target) {
  if (const int err = flush_folder(target.parent_path()))
    return failed(ReplaceStage::SyncFolder, err);
  return {};
}

}  // namespace

Status sync_file(const std::filesystem::path& path) {
  if (const int err = flush_entry(path, O_RDONLY | O_NOFOLLOW)) return Error::from_errno(err);
  return {};
}

Status sync_folder(const std::filesystem::path& folder) {
  if (const int err = flush_folder(folder)) return Error::from_errno(err);
  return {};
}

Result<void, ReplaceError> replace_file_durably(const std::filesystem::path& target,
                                                const std::filesystem::path& temp,
                                                std::string_view bytes, mode_t mode) {
  // A link at the temporary name is refused rather than written through: the
  // rename would otherwise put the link itself in the target's place.
  const int fd = open_fd(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return failed(ReplaceStage::Write, errno);
  // A temporary file left by an earlier attempt keeps its own mode; one wider
  // than asked for would carry it to the target.
  int err = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if ((st.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd, st.st_mode & 07777 & mode) != 0) {
    err = errno;
  }
  if (err == 0) err = write_all(fd, bytes);
  // The data must be on the disk before the rename publishes it; otherwise a
  // power cut can leave the target name on an empty or truncated file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) return failed(ReplaceStage::Write, err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(ReplaceStage::Rename, errno);
  return sync_folder_of(target);
}

Result<StagedFile> StagedFile::create(std::filesystem::path temp, mode_t mode) {
  const int fd = open_fd(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Error::from_errno(errno);
  StagedFile file(std::move(temp), fd);
  // The umask may have narrowed the mode given to open().
  if (::fchmod(fd, mode) != 0) return Error::from_errno(errno);
  return file;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::move(other.temp_)), fd_(other.fd_), committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_) ::unlink(temp_.c_str());
  committed_ = true;
}

Status StagedFile::write(std::string_view bytes) {
  if (fd_ < 0) return Error::msg("the file is closed");
  if (const int err = write_all(fd_, bytes); err != 0) return Error::from_errno(err);
  return {};
}

Result<void, ReplaceError> StagedFile::commit(const std::filesystem::path& target) {
  if (fd_ < 0) return ReplaceError{ReplaceStage::Write, Error::msg("the file is closed")};
  int err = ::fsync(fd_) != 0 ? errno : 0;
  if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
  fd_ = -1;
  if (err == 0 && ::rename(temp_.c_str(), target.c_str()) != 0) {
    const int rename_err = errno;
    discard();
    return failed(ReplaceStage::Rename, rename_err);
  }
  if (err != 0) {
    discard();
    return failed(ReplaceStage::Write, err);
  }
  committed_ = true;
  return sync_folder_of(target);
}

}  // namespace fw
