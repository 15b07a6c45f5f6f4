#pragma once
// Makes a file or a folder unchangeable for the life of the guard, in a way
// that holds for root too: tests run as root, for whom permission bits stop
// nothing. As root the file system's immutable attribute is set (no write, no
// rename, no removal, and in a folder no new entry); as another user the write
// permission bits are cleared. Everything is restored on destruction.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace fw::testing {

class Unchangeable {
 public:
  explicit Unchangeable(std::filesystem::path path);
  ~Unchangeable();
  Unchangeable(const Unchangeable&) = delete;
  Unchangeable& operator=(const Unchangeable&) = delete;

  /// True when the path is now unchangeable; otherwise why() says why not.
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path path_;
  bool ok_ = false;
  bool immutable_ = false;
  mode_t old_mode_ = 0;
  std::string why_;
};

}  // namespace fw::testing
