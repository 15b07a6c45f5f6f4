#pragma once
// Replacing a file so that a power cut leaves either the old file or the whole
// new one: the bytes go to a temporary file beside it, are flushed to the disk,
// and only then does a rename put them in place; flushing the folder makes the
// rename itself last. Whoever records the file elsewhere (a database row, say)
// does so only after the replacement succeeded.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace fw {

/// The step of a durable replacement that failed.
enum class ReplaceStage {
  Write,       ///< creating, writing, flushing or closing the temporary file
  Rename,      ///< renaming it over the target
  SyncFolder,  ///< flushing the folder after the rename (the target is in place)
};

struct ReplaceError {
  ReplaceStage stage = ReplaceStage::Write;
  Error error;  ///< the system's text, without context
};

/// Writes `bytes` to `temp` (created with `mode`, or truncated and narrowed to
/// `mode` when it has bits beyond it; a symbolic link there fails the Write
/// step), flushes it to the disk, closes it,
/// renames it over `target` and flushes the folder of `target`. `temp` must
/// be in the same folder as `target`. On a failure
/// before the rename the temporary file stays as it is (the caller decides
/// whether to remove it); on a failed folder flush the target is already in
/// place.
Result<void, ReplaceError> replace_file_durably(const std::filesystem::path& target,
                                                const std::filesystem::path& temp,
                                                std::string_view bytes, mode_t mode);

/// Flushes the file at `path` to the disk. The system's text on failure.
Status sync_file(const std::filesystem::path& path);

/// Flushes the folder at `folder` ("." when empty), so that the entries made,
/// renamed or removed in it last across a power cut. The system's text on
/// failure.
Status sync_folder(const std::filesystem::path& folder);

/// A file written piece by piece under a temporary name of its own and put
/// in place whole, for content too large to hold in memory. Two writers never
/// share a temporary file (it is created exclusively), and one that is not
/// committed removes its temporary file when it goes.
class StagedFile {
 public:
  /// Creates `temp`, which must not exist (a link there is not followed),
  /// with exactly `mode` (the umask does not narrow it). The system's text on
  /// failure.
  static Result<StagedFile> create(std::filesystem::path temp, mode_t mode);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;

  const std::filesystem::path& temp_path() const { return temp_; }
  /// Appends bytes. The system's text on failure.
  Status write(std::string_view bytes);
  /// Flushes the content to the disk, closes the file, renames it over
  /// `target` (in the same folder) and flushes the folder. On a failure
  /// before the rename the temporary file is removed; on a failed folder
  /// flush the target is in place.
  Result<void, ReplaceError> commit(const std::filesystem::path& target);

 private:
  StagedFile(std::filesystem::path temp, int fd) : temp_(std::move(temp)), fd_(fd) {}
  void discard();
  std::filesystem::path temp_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace fw
