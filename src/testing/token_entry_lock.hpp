#pragma once
// Serialises the tests that use the real credential store's token entry
// (fennowick-desktop-agent / api-bearer-token). ctest runs tests side by side
// in one keyring, and that entry has a fixed name, so such tests take this
// lock (an flock on a file in $XDG_RUNTIME_DIR, else /tmp) for their whole run.
// The entry is emptied when the lock is taken and when it is released.

namespace fw::testing {

class TokenEntryLock {
 public:
  TokenEntryLock();
  ~TokenEntryLock();
  TokenEntryLock(const TokenEntryLock&) = delete;
  TokenEntryLock& operator=(const TokenEntryLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace fw::testing
