#pragma once
// A folder of its own for one test, removed with everything in it when the
// test ends.

#include <filesystem>
#include <set>
#include <string>

#include "testing/scoped_env.hpp"

namespace fw::testing {

class TempDir {
 public:
  /// Makes a fresh folder "fw-test.XXXXXX" in the system's temporary folder.
  TempDir();
  /// The same in `base`, for tests that need a particular file system.
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// A fresh folder that TMPDIR names while it lives, so that what the code
/// makes in the system's temporary folder (the in-memory spool's screenshots
/// folder) stays inside the test. TempDirs made meanwhile land in it too.
class ScopedTmpdir {
 public:
  ScopedTmpdir() : env_("TMPDIR", dir_.path().string()) {}

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

/// A folder in memory (/dev/shm) when there is one, else the system's
/// temporary folder: for tests that commit thousands of times, where the
/// disk's flushes would be all the time they take and none of what they test.
std::filesystem::path memory_temp_base();

/// Writes bytes to a file, replacing it; aborts the test program on failure.
void write_file(const std::filesystem::path& path, const std::string& bytes);
/// The whole content of a regular file ("" when it cannot be read), read as
/// the agent reads its files (util/read_file).
std::string read_file(const std::filesystem::path& path);
/// The names of the entries in a folder (links and folders included).
std::set<std::string> entry_names(const std::filesystem::path& folder);

}  // namespace fw::testing
