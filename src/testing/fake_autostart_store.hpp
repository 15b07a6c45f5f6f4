#pragma once
// An autostart store in memory, for tests of core/autostart: two keys that
// exist or not, each with at most one value, and a switch per operation that
// makes it fail (as "not found" or as another failure). Thread-compatible.

#include <map>
#include <optional>
#include <vector>

#include "platform/autostart_store.hpp"

namespace fw::testing {

class FakeAutostartStore final : public platform::AutostartStore {
 public:
  enum class Op { Open, Create, Query, Set, Delete };

  struct Key {
    bool exists = false;
    std::optional<platform::RawValue> value;
  };
  Key run;
  Key approved;

  /// Makes one operation on one key fail from now on.
  void fail(platform::AutostartKey key, Op op, bool as_not_found = false);
  /// Makes writes of the Run value succeed without storing anything.
  bool drop_run_writes = false;
  /// Every write and delete, in order ("set Run 1", "delete StartupApproved").
  std::vector<std::string> changes;

  platform::StoreResult<std::unique_ptr<platform::AutostartKeyHandle>> open_key(
      platform::AutostartKey key, platform::KeyAccess access) override;
  platform::StoreResult<std::unique_ptr<platform::AutostartKeyHandle>> create_key(
      platform::AutostartKey key, platform::KeyAccess access) override;

  /// Sets a text value (encoded as the store keeps it).
  void put_text(platform::AutostartKey key, std::string_view text,
                uint32_t type = platform::value_type::TEXT);
  void put_bytes(platform::AutostartKey key, std::vector<uint8_t> bytes,
                 uint32_t type = platform::value_type::BINARY);

 private:
  friend class FakeKeyHandle;
  Key& key(platform::AutostartKey k) { return k == platform::AutostartKey::Run ? run : approved; }
  std::optional<platform::StoreError> failure(platform::AutostartKey key, Op op) const;
  std::map<std::pair<platform::AutostartKey, Op>, bool> failures_;
};

}  // namespace fw::testing
