#include "testing/token_entry_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/credentials.hpp"

namespace fw::testing {
namespace {

void remove_token_entry() {
  auto entry =
      platform::system_credential_store()->entry(platform::TOKEN_SERVICE, platform::TOKEN_USER);
  if (entry.ok()) (void)(*entry)->remove(platform::Unlock::Never);
}

}  // namespace

TokenEntryLock::TokenEntryLock() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = std::string(runtime && *runtime ? runtime : "/tmp") + "/fw-token-entry.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  int rc = fd_ < 0 ? -1 : ::flock(fd_, LOCK_EX);
  while (rc != 0 && errno == EINTR) rc = ::flock(fd_, LOCK_EX);
  if (rc != 0) {
    std::fprintf(stderr, "TokenEntryLock: cannot lock %s: %s\n", path.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  remove_token_entry();
}

TokenEntryLock::~TokenEntryLock() {
  remove_token_entry();
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace fw::testing
