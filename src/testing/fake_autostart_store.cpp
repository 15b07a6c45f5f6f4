#include "testing/fake_autostart_store.hpp"

namespace fw::testing {

using platform::AutostartKey;
using platform::RawValue;
using platform::StoreError;
using platform::StoreResult;

namespace {
const char* name(AutostartKey k) { return k == AutostartKey::Run ? "Run" : "StartupApproved"; }
}  // namespace

class FakeKeyHandle final : public platform::AutostartKeyHandle {
 public:
  FakeKeyHandle(FakeAutostartStore& store, AutostartKey key) : store_(store), key_(key) {}

  StoreResult<RawValue> query_value() override {
    if (auto f = store_.failure(key_, FakeAutostartStore::Op::Query)) return *f;
    auto& k = store_.key(key_);
    if (!k.value) return StoreError{true, "value not found"};
    return *k.value;
  }
  StoreResult<void> set_value(uint32_t type, const std::vector<uint8_t>& data) override {
    if (auto f = store_.failure(key_, FakeAutostartStore::Op::Set)) return *f;
    store_.changes.push_back(fmt::format("set {} {}", name(key_), type));
    if (key_ == AutostartKey::Run && store_.drop_run_writes) return {};
    store_.key(key_).value = RawValue{type, data};
    return {};
  }
  StoreResult<void> delete_value() override {
    if (auto f = store_.failure(key_, FakeAutostartStore::Op::Delete)) return *f;
    auto& k = store_.key(key_);
    if (!k.value) return StoreError{true, "value not found"};
    store_.changes.push_back(fmt::format("delete {}", name(key_)));
    k.value.reset();
    return {};
  }

 private:
  FakeAutostartStore& store_;
  AutostartKey key_;
};

void FakeAutostartStore::fail(AutostartKey key, Op op, bool as_not_found) {
  failures_[{key, op}] = as_not_found;
}

std::optional<StoreError> FakeAutostartStore::failure(AutostartKey key, Op op) const {
  auto it = failures_.find({key, op});
  if (it == failures_.end()) return std::nullopt;
  return StoreError{it->second, it->second ? "not found" : "access denied"};
}

StoreResult<std::unique_ptr<platform::AutostartKeyHandle>> FakeAutostartStore::open_key(
    AutostartKey k, platform::KeyAccess) {
  if (auto f = failure(k, Op::Open)) return *f;
  if (!key(k).exists) return StoreError{true, "key not found"};
  return std::unique_ptr<platform::AutostartKeyHandle>(std::make_unique<FakeKeyHandle>(*this, k));
}

StoreResult<std::unique_ptr<platform::AutostartKeyHandle>> FakeAutostartStore::create_key(
    AutostartKey k, platform::KeyAccess) {
  if (auto f = failure(k, Op::Create)) return *f;
  key(k).exists = true;
  return std::unique_ptr<platform::AutostartKeyHandle>(std::make_unique<FakeKeyHandle>(*this, k));
}

void FakeAutostartStore::put_text(AutostartKey k, std::string_view text, uint32_t type) {
  key(k).exists = true;
  key(k).value = RawValue{type, platform::encode_stored_text(text)};
}

void FakeAutostartStore::put_bytes(AutostartKey k, std::vector<uint8_t> bytes, uint32_t type) {
  key(k).exists = true;
  key(k).value = RawValue{type, std::move(bytes)};
}

}  // namespace fw::testing
