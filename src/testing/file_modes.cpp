#include "testing/file_modes.hpp"

#include <gtest/gtest.h>

namespace fw::testing {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "no entry at " << path;
    return 0;
  }
  return st.st_mode & 07777;
}

}  // namespace fw::testing
