#include "util/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd_open.hpp"

namespace fw {

namespace fs = std::filesystem;

std::error_code create_private_folders(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    if (partial == partial.root_path() || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return {err, std::generic_category()};
  }
  // The last step may have met a file or a link to one rather than a folder.
  if (!fs::is_directory(folder, ec)) {
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

Status ensure_private_folder(const fs::path& folder) {
  if (folder.has_parent_path()) {
    if (const std::error_code ec = create_private_folders(folder.parent_path()))
      return Error::from_error_code(ec).context("creating {}", folder.parent_path().string());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Error::from_errno(errno).context("creating {}", folder.string());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return Error::from_errno(errno).context("reading {}", folder.string());
  if (S_ISLNK(st.st_mode)) return Error::fmt("{} is a symbolic link", folder.string());
  if (!S_ISDIR(st.st_mode)) return Error::fmt("{} is not a folder", folder.string());
  if (st.st_uid != ::geteuid()) return Error::fmt("{} belongs to another user", folder.string());
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return Error::from_errno(errno).context("restricting {}", folder.string());
  return {};
}

Status check_private_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return Error::from_errno(errno).context("reading {}", folder.string());
  if (!S_ISDIR(st.st_mode)) return Error::fmt("{} is not a folder", folder.string());
  if (st.st_uid != ::geteuid()) return Error::fmt("{} belongs to another user", folder.string());
  if ((st.st_mode & 077) != 0) return Error::fmt("{} is open to other users", folder.string());
  return {};
}

bool restrict_to_owner(const fs::path& path, EntryKind kind) noexcept {
  const auto is_kind = [kind](const struct stat& st) {
    return kind == EntryKind::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  };
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0 || !is_kind(before)) return false;
  if (before.st_uid != ::geteuid() || (before.st_mode & 077) == 0) return false;
  // Changed through a descriptor of the entry just looked at: a link put in
  // its place meanwhile is not followed (O_NOFOLLOW), and a different entry
  // is told apart by its device and inode.
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (kind == EntryKind::Folder) flags |= O_DIRECTORY;
  const int fd = open_fd(path, flags);
  if (fd < 0) return false;
  struct stat st {};
  bool changed = false;
  if (::fstat(fd, &st) == 0 && st.st_dev == before.st_dev && st.st_ino == before.st_ino &&
      is_kind(st) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    changed = ::fchmod(fd, st.st_mode & 07700) == 0;
  }
  ::close(fd);
  return changed;
}

}  // namespace fw
