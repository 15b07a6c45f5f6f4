// The credential store on Linux: the desktop session's Secret Service
// (gnome-keyring, KeePassXC and the like) through libsecret.
//
// Entries are items of the default collection (the login keyring, which
// persists) under the schema "org.fennowick.DesktopAgent.Credential" with the
// two string attributes "service" and "user". Lookups match the schema name,
// so items that other programs filed under the same attributes are not taken
// for ours. Secrets are stored as "text/plain" values of the exact bytes.
//
// libsecret's one-call helpers (secret_password_lookup and the like) take a
// locked item for a missing one, skip it when deleting, and wait without end
// for an unlock prompt that nobody answers. So each operation here looks at
// the items itself, locked ones included, unlocks them only when it may ask
// the user, and runs every call on a main context of its own with a deadline.
// At the deadline it stops waiting and leaves the call to end on its own: a
// prompt still open stays for the user to answer (and unlocks the keyring for
// later operations when they do). The call is never cancelled: with
// libsecret 0.20 and gnome-keyring 42, cancelling a call that waits for a
// prompt dismissed it, ended the gnome-keyring daemon and left the call
// without an end.

#include <glib.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/credentials.hpp"
#include "util/text.hpp"

namespace fw::platform {
namespace {

using Clock = std::chrono::steady_clock;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v;
    std::memset(&v, 0, sizeof v);
    v.name = "org.fennowick.DesktopAgent.Credential";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Takes ownership of a GError and turns it into the store's description. The
// daemon's refusal to touch a locked item reads as the store being locked.
Error take_error(GError* error, std::string_view fallback) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    g_error_free(error);
    return Error::msg(std::string(KEYRING_LOCKED));
  }
  std::string text =
      error && error->message && *error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return Error::msg(std::move(text));
}

Error locked_error(Unlock unlock, std::string_view why) {
  if (unlock == Unlock::Never) return Error::msg(std::string(KEYRING_LOCKED));
  return Error::fmt("{}: {}", KEYRING_LOCKED, why);
}

// A GObject reference owned by the holder.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {}
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&&) = delete;
  Ref(const Ref&) = delete;
  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

// A list of GObjects, each owned by the list.
class ObjectList {
 public:
  explicit ObjectList(GList* list = nullptr) : list_(list) {}
  ~ObjectList() { g_list_free_full(list_, g_object_unref); }
  ObjectList(ObjectList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  ObjectList& operator=(ObjectList&&) = delete;
  ObjectList(const ObjectList&) = delete;
  GList* get() const { return list_; }
  bool empty() const { return list_ == nullptr; }

 private:
  GList* list_ = nullptr;
};

// Where an asynchronous call puts its result. Allocated for each call and
// freed by the waiter once the result is in; a call that is still running at
// the deadline keeps it (it stays reachable through the call).
struct Pending {
  GAsyncResult* result = nullptr;
};

void on_ready(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// One operation of the store: a main context of this thread's own (made the
// thread's default while the operation runs, so that libsecret delivers
// every reply and signal there) and a deadline for all of its calls together.
class Operation {
 public:
  explicit Operation(std::chrono::milliseconds wait)
      : wait_(wait), deadline_(Clock::now() + wait), context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~Operation() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  bool timed_out() const { return timed_out_; }
  std::chrono::milliseconds wait() const { return wait_; }

  /// Starts a call with `start(cancellable, on_ready, pending)` and waits for
  /// it; gives its result (the caller unrefs it), or nullptr when it had not
  /// ended at the deadline. The cancellable is always null (see above).
  template <typename Start>
  GAsyncResult* run(Start&& start) {
    if (timed_out_) return nullptr;
    auto* pending = new Pending;
    start(nullptr, &on_ready, pending);
    if (!wait_for(*pending)) return nullptr;  // `pending` stays with the call
    GAsyncResult* result = pending->result;
    delete pending;
    return result;
  }

 private:
  bool wait_for(const Pending& pending) {
    while (pending.result == nullptr) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline_) {
        timed_out_ = true;
        return false;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
      GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
      g_source_set_callback(
          timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, context_);
      g_main_context_iteration(context_, TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    return true;
  }

  std::chrono::milliseconds wait_;
  Clock::time_point deadline_;
  GMainContext* context_;
  bool timed_out_ = false;
};

// The error of a call that failed, or had not ended at the deadline.
Error call_error(const Operation& op, GError* error, std::string_view fallback) {
  if (op.timed_out()) {
    if (error) g_error_free(error);
    return Error::fmt("the Secret Service did not answer within {} ms", op.wait().count());
  }
  return take_error(error, fallback);
}

Result<Ref<SecretService>> connect(Operation& op) {
  GAsyncResult* result = op.run([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_get(SECRET_SERVICE_NONE, c, cb, data);
  });
  if (!result) return call_error(op, nullptr, "");
  GError* error = nullptr;
  SecretService* service = secret_service_get_finish(result, &error);
  g_object_unref(result);
  if (!service) return call_error(op, error, "the Secret Service could not be reached");
  return Ref<SecretService>(service);
}

// Every item of the entry, locked ones included, without their secrets.
Result<ObjectList> find_items(Operation& op, SecretService* service, GHashTable* attributes) {
  GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_search(service, schema(), attributes, SECRET_SEARCH_ALL, c, cb, data);
  });
  if (!result) return call_error(op, nullptr, "");
  GError* error = nullptr;
  GList* items = secret_service_search_finish(service, result, &error);
  g_object_unref(result);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return call_error(op, error, "the Secret Service could not be searched");
  }
  return ObjectList(items);
}

// Asks the desktop to unlock `objects` (items or collections) when that is
// allowed; gives the objects that are unlocked now. A prompt that the user
// dismissed, or that nobody answered in time, unlocks nothing.
Result<ObjectList> unlock_objects(Operation& op, SecretService* service, GList* objects,
                                  Unlock unlock) {
  if (unlock == Unlock::Never) return locked_error(unlock, "");
  GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_unlock(service, objects, c, cb, data);
  });
  if (op.timed_out()) {
    if (result) g_object_unref(result);
    return locked_error(unlock,
                        fmt::format("nobody unlocked it within {} s",
                                    std::chrono::ceil<std::chrono::seconds>(op.wait()).count()));
  }
  GError* error = nullptr;
  GList* unlocked = nullptr;
  secret_service_unlock_finish(service, result, &unlocked, &error);
  g_object_unref(result);
  if (error) {
    // Whatever went wrong, the keyring is still locked.
    g_list_free_full(unlocked, g_object_unref);
    const std::string why = error->message && *error->message ? error->message : "unlock failed";
    g_error_free(error);
    return locked_error(unlock, why);
  }
  if (!unlocked) return locked_error(unlock, "the unlock prompt was dismissed");
  return ObjectList(unlocked);
}

bool is_locked(GObject* object) {
  if (SECRET_IS_ITEM(object)) return secret_item_get_locked(SECRET_ITEM(object));
  if (SECRET_IS_COLLECTION(object)) return secret_collection_get_locked(SECRET_COLLECTION(object));
  return true;
}

// The items of `items` that can be used now: the unlocked ones, and the
// locked ones after asking for them when that is allowed. With `need_all`,
// a locked item is asked for even when others are unlocked, and one that
// stays locked fails the operation. Gives an empty list for an empty `items`.
Result<ObjectList> unlocked_items(Operation& op, SecretService* service, const ObjectList& items,
                                  Unlock unlock, bool need_all) {
  GList* usable = nullptr;
  GList* locked = nullptr;
  for (GList* l = items.get(); l; l = l->next) {
    GList*& into = is_locked(G_OBJECT(l->data)) ? locked : usable;
    into = g_list_append(into, g_object_ref(l->data));
  }
  ObjectList still_locked(locked);
  if (!locked || (!need_all && usable)) return ObjectList(usable);
  ObjectList keep(usable);
  FW_TRY(ObjectList now_unlocked, unlock_objects(op, service, locked, unlock));
  if (need_all && g_list_length(now_unlocked.get()) < g_list_length(locked))
    return locked_error(unlock, "the unlock prompt was dismissed");
  GList* all = nullptr;
  for (const ObjectList* part : {&keep, &now_unlocked}) {
    for (GList* l = part->get(); l; l = l->next) {
      if (SECRET_IS_ITEM(l->data)) all = g_list_append(all, g_object_ref(l->data));
    }
  }
  return ObjectList(all);
}

class Attributes {
 public:
  Attributes(const std::string& service, const std::string& user)
      : table_(secret_attributes_build(schema(), "service", service.c_str(), "user", user.c_str(),
                                       nullptr)) {}
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(std::string service, std::string user, std::chrono::milliseconds wait)
      : service_(std::move(service)), user_(std::move(user)), wait_(wait) {}

  Result<std::optional<std::string>> read(Unlock unlock) const override {
    Operation op(wait_);
    Attributes attributes(service_, user_);
    FW_TRY(Ref<SecretService> service, connect(op));
    FW_TRY(ObjectList items, find_items(op, service.get(), attributes.get()));
    if (items.empty()) return std::optional<std::string>();
    FW_TRY(ObjectList readable, unlocked_items(op, service.get(), items, unlock, false));
    if (readable.empty()) return locked_error(unlock, "the unlock prompt was dismissed");

    auto* item = SECRET_ITEM(readable.get()->data);
    GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_item_load_secret(item, c, cb, data);
    });
    if (!result) return call_error(op, nullptr, "");
    GError* error = nullptr;
    const gboolean loaded = secret_item_load_secret_finish(item, result, &error);
    g_object_unref(result);
    if (!loaded || error) return call_error(op, error, "the Secret Service could not be read");
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return Error::msg("the Secret Service gave no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (!text::is_valid_utf8(secret))
      return Error::msg("the stored secret is not valid UTF-8 text");
    return std::optional<std::string>(std::move(secret));
  }

  Status write(std::string_view secret, Unlock unlock) const override {
    Operation op(wait_);
    Attributes attributes(service_, user_);
    FW_TRY(Ref<SecretService> service, connect(op));
    FW_TRY_STATUS(unlock_default_collection(op, service.get(), unlock));

    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = fmt::format("Fennowick desktop agent ({})", user_);
    GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_store(service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                           label.c_str(), value, c, cb, data);
    });
    secret_value_unref(value);
    if (!result) return call_error(op, nullptr, "");
    GError* error = nullptr;
    const gboolean stored = secret_service_store_finish(service.get(), result, &error);
    g_object_unref(result);
    if (error || !stored)
      return call_error(op, error, "the Secret Service did not store the secret");
    return ok_status();
  }

  Result<bool> remove(Unlock unlock) const override {
    Operation op(wait_);
    Attributes attributes(service_, user_);
    FW_TRY(Ref<SecretService> service, connect(op));
    FW_TRY(ObjectList items, find_items(op, service.get(), attributes.get()));
    if (items.empty()) return false;
    // Nothing is deleted unless every item can be: a locked one left behind
    // would still be found by the next read.
    FW_TRY(ObjectList deletable, unlocked_items(op, service.get(), items, unlock, true));
    for (GList* l = deletable.get(); l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_item_delete(item, c, cb, data);
      });
      if (!result) return call_error(op, nullptr, "");
      GError* error = nullptr;
      const gboolean deleted = secret_item_delete_finish(item, result, &error);
      g_object_unref(result);
      if (!deleted || error)
        return call_error(op, error, "the Secret Service could not delete the secret");
    }
    return true;
  }

 private:
  // A write into a locked collection would make the daemon prompt with no
  // end to the wait, or fail: it is unlocked first when that is allowed.
  static Status unlock_default_collection(Operation& op, SecretService* service, Unlock unlock) {
    GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb,
                                  data);
    });
    if (!result) return call_error(op, nullptr, "");
    GError* error = nullptr;
    SecretCollection* found = secret_collection_for_alias_finish(result, &error);
    g_object_unref(result);
    if (error) return call_error(op, error, "the Secret Service could not be searched");
    // Without a default collection the store makes one, as it always has.
    if (!found) return ok_status();
    Ref<SecretCollection> collection(found);
    if (!secret_collection_get_locked(collection.get())) return ok_status();
    GList one = {collection.get(), nullptr, nullptr};
    FW_TRY(ObjectList unlocked, unlock_objects(op, service, &one, unlock));
    return ok_status();
  }

  std::string service_;
  std::string user_;
  std::chrono::milliseconds wait_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds wait) : wait_(wait) {}

  Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                 std::string_view user) const override {
    FW_TRY_STATUS(check_entry_names(service, user));
    return std::unique_ptr<CredentialEntry>(
        std::make_unique<SecretEntry>(std::string(service), std::string(user), wait_));
  }

 private:
  std::chrono::milliseconds wait_;
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const auto store = std::make_shared<SecretServiceStore>(UNLOCK_WAIT);
  return store;
}

std::shared_ptr<CredentialStore> system_credential_store(std::chrono::milliseconds wait) {
  return std::make_shared<SecretServiceStore>(wait);
}

}  // namespace fw::platform
