#pragma once
// The permission bits of files for tests, and a umask set for one test.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

namespace fw::testing {

/// The permission bits (07777) of the entry at `path`, a link not followed;
/// fails the current test and gives 0 when there is none.
mode_t mode_of(const std::filesystem::path& path);

/// Sets the process's umask while it lives and puts the previous one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace fw::testing
