#include "testing/memory_credentials.hpp"

#include "util/thread_annotations.hpp"

namespace fw::testing {

using Key = std::pair<std::string, std::string>;

struct MemoryCredentialStore::State {
  Mutex mutex;
  std::map<Key, std::string> secrets GUARDED_BY(mutex);
  std::optional<std::string> entry_failure GUARDED_BY(mutex);
  std::optional<std::string> read_failure GUARDED_BY(mutex);
  std::optional<std::string> write_failure GUARDED_BY(mutex);
  std::optional<std::string> remove_failure GUARDED_BY(mutex);
  bool locked GUARDED_BY(mutex) = false;
  int unlock_requests GUARDED_BY(mutex) = 0;
  int operations GUARDED_BY(mutex) = 0;

  // Counts an operation; gives the error of a locked store.
  std::optional<Error> begin(platform::Unlock unlock) REQUIRES(mutex) {
    ++operations;
    if (!locked) return std::nullopt;
    if (unlock == platform::Unlock::MayAsk) ++unlock_requests;
    return Error::msg(std::string(platform::KEYRING_LOCKED));
  }
};

class MemoryCredentialStore::Entry final : public platform::CredentialEntry {
 public:
  Entry(std::shared_ptr<State> state, Key key) : state_(std::move(state)), key_(std::move(key)) {}

  Result<std::optional<std::string>> read(platform::Unlock unlock) const override {
    MutexLock lock(state_->mutex);
    if (auto locked = state_->begin(unlock)) return std::move(*locked);
    if (state_->read_failure) return Error::msg(*state_->read_failure);
    auto it = state_->secrets.find(key_);
    if (it == state_->secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status write(std::string_view secret, platform::Unlock unlock) const override {
    MutexLock lock(state_->mutex);
    if (auto locked = state_->begin(unlock)) return std::move(*locked);
    if (state_->write_failure) return Error::msg(*state_->write_failure);
    state_->secrets[key_] = std::string(secret);
    return ok_status();
  }

  Result<bool> remove(platform::Unlock unlock) const override {
    MutexLock lock(state_->mutex);
    if (auto locked = state_->begin(unlock)) return std::move(*locked);
    if (state_->remove_failure) return Error::msg(*state_->remove_failure);
    return state_->secrets.erase(key_) > 0;
  }

 private:
  std::shared_ptr<State> state_;
  Key key_;
};

MemoryCredentialStore::MemoryCredentialStore() : state_(std::make_shared<State>()) {}
MemoryCredentialStore::~MemoryCredentialStore() = default;

Result<std::unique_ptr<platform::CredentialEntry>> MemoryCredentialStore::entry(
    std::string_view service, std::string_view user) const {
  {
    MutexLock lock(state_->mutex);
    if (state_->entry_failure)
      return Error::msg(*state_->entry_failure).context("{}", platform::OPENING_ENTRY_FAILED);
  }
  FW_TRY_STATUS(platform::check_entry_names(service, user));
  return std::unique_ptr<platform::CredentialEntry>(
      std::make_unique<Entry>(state_, Key(service, user)));
}

std::optional<std::string> MemoryCredentialStore::secret(std::string_view service,
                                                         std::string_view user) const {
  MutexLock lock(state_->mutex);
  auto it = state_->secrets.find(Key(service, user));
  if (it == state_->secrets.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::set_secret(std::string_view service, std::string_view user,
                                       std::string secret) {
  MutexLock lock(state_->mutex);
  state_->secrets[Key(service, user)] = std::move(secret);
}

void MemoryCredentialStore::fail_entries(std::optional<std::string> cause) {
  MutexLock lock(state_->mutex);
  state_->entry_failure = std::move(cause);
}
void MemoryCredentialStore::fail_reads(std::optional<std::string> description) {
  MutexLock lock(state_->mutex);
  state_->read_failure = std::move(description);
}
void MemoryCredentialStore::fail_writes(std::optional<std::string> description) {
  MutexLock lock(state_->mutex);
  state_->write_failure = std::move(description);
}
void MemoryCredentialStore::fail_removes(std::optional<std::string> description) {
  MutexLock lock(state_->mutex);
  state_->remove_failure = std::move(description);
}

void MemoryCredentialStore::set_locked(bool locked) {
  MutexLock lock(state_->mutex);
  state_->locked = locked;
}

int MemoryCredentialStore::unlock_requests() const {
  MutexLock lock(state_->mutex);
  return state_->unlock_requests;
}

int MemoryCredentialStore::operations() const {
  MutexLock lock(state_->mutex);
  return state_->operations;
}

}  // namespace fw::testing
