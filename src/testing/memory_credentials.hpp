#pragma once
// An in-memory credential store for tests, with failures that a test can
// switch on. It names entries by the same rules as the real store, and every
// entry it hands out sees the same contents. Linked only into tests.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials.hpp"

namespace fw::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  MemoryCredentialStore();
  ~MemoryCredentialStore() override;

  Result<std::unique_ptr<platform::CredentialEntry>> entry(std::string_view service,
                                                           std::string_view user) const override;

  /// The secret stored under (service, user), if any.
  std::optional<std::string> secret(std::string_view service, std::string_view user) const;
  void set_secret(std::string_view service, std::string_view user, std::string secret);

  /// While set, entry() fails with OPENING_ENTRY_FAILED around this cause.
  void fail_entries(std::optional<std::string> cause);
  /// While set, read(), write() and remove() fail with this description.
  void fail_reads(std::optional<std::string> description);
  void fail_writes(std::optional<std::string> description);
  void fail_removes(std::optional<std::string> description);

  /// While set, the store is locked, as a desktop keyring can be: every
  /// read(), write() and remove() fails with platform::KEYRING_LOCKED and
  /// changes nothing, as if nobody answered the unlock prompt.
  void set_locked(bool locked);
  /// Number of operations that were allowed to ask for an unlock
  /// (Unlock::MayAsk) while the store was locked.
  int unlock_requests() const;

  /// Number of read(), write() and remove() calls made so far.
  int operations() const;

 private:
  struct State;
  class Entry;
  std::shared_ptr<State> state_;
};

}  // namespace fw::testing
