#pragma once
// Folders and files that only their owner may read. What the agent keeps
// (window titles, application names, projects, screenshots, its logs) is
// nobody else's business on a machine shared by several users, whatever the
// umask of the session that started it.

#include <filesystem>
#include <system_error>

#include "util/result.hpp"

namespace fw {

/// Creates `folder` and every missing folder above it, each one it creates
/// with mode 0700; folders that exist stay as they are. Gives the error of the
/// step that failed, like std::filesystem::create_directories (an existing
/// entry at `folder` that is not a folder is an error too).
std::error_code create_private_folders(const std::filesystem::path& folder);

/// Makes `folder` a folder private to this user: created with mode 0700 when
/// missing (parents as create_private_folders makes them); refused when it is
/// a symbolic link, not a folder, or another user's; narrowed to 0700 when it
/// is ours but open to others. For folders in places other users may write
/// to (the system's temporary folder, a shared runtime folder), where a name
/// may have been taken first.
Status ensure_private_folder(const std::filesystem::path& folder);

/// Checks, changing nothing, that `folder` is a folder (not a symbolic link)
/// of this user's that no other user may enter: for folders whose mode is not
/// the agent's to set, such as $XDG_RUNTIME_DIR.
Status check_private_folder(const std::filesystem::path& folder);

enum class EntryKind { Folder, RegularFile };

/// Clears the group and other permission bits of the entry at `path` when it
/// is a `kind` that belongs to this user; the owner's bits stay. A symbolic
/// link (never followed), an entry of another kind or owner, and a missing
/// entry are left alone. Gives true when the mode was changed.
bool restrict_to_owner(const std::filesystem::path& path, EntryKind kind) noexcept;

}  // namespace fw
