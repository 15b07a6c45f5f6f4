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
// the user, and runs every call on a main context of its own with a deadline
// (one for the store's answers, one for the user's answer to a prompt).
// At the deadline it stops waiting and leaves the call to end on its own: a
// prompt still open stays for the user to answer (and unlocks the keyring for
// later operations when they do). The call is never cancelled: with
// libsecret 0.20 and gnome-keyring 42, cancelling a call that waits for a
// prompt dismissed it, ended the gnome-keyring daemon and left the call
// without an end.

// libsecret files the path-based calls under its unstable API; Debian 12's
// libsecret 0.20 has them in the form used here, as the build checks.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <gio/gio.h>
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

// How long an operation waits for the store's answers, all calls together,
// and for the user to answer an unlock prompt.
struct Waits {
  std::chrono::milliseconds answer;
  std::chrono::milliseconds unlock;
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
// every reply and signal there) and two bounds: one for the store's answers,
// all calls together, and one for the user's answer to an unlock prompt. The
// time a prompt stays open does not count against the answers' bound.
class Operation {
 public:
  explicit Operation(const Waits& waits)
      : waits_(waits), deadline_(Clock::now() + waits.answer), context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~Operation() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  bool timed_out() const { return timed_out_; }
  const Waits& waits() const { return waits_; }

  /// Starts a call with `start(cancellable, on_ready, pending)` and waits for
  /// it; gives its result (the caller unrefs it), or nullptr when it had not
  /// ended at the deadline. The cancellable is always null (see above).
  template <typename Start>
  GAsyncResult* run(Start&& start) {
    return run_until(deadline_, std::forward<Start>(start));
  }

  /// The same for a call that may show the unlock prompt: it waits at most
  /// the unlock wait, and the answers' deadline moves on by the time it took.
  template <typename Start>
  GAsyncResult* run_prompt(Start&& start) {
    const Clock::time_point began = Clock::now();
    GAsyncResult* result = run_until(began + waits_.unlock, std::forward<Start>(start));
    deadline_ += Clock::now() - began;
    return result;
  }

 private:
  template <typename Start>
  GAsyncResult* run_until(Clock::time_point deadline, Start&& start) {
    if (timed_out_) return nullptr;
    auto* pending = new Pending;
    start(nullptr, &on_ready, pending);
    if (!wait_for(*pending, deadline)) return nullptr;  // `pending` stays with the call
    GAsyncResult* result = pending->result;
    delete pending;
    return result;
  }

  bool wait_for(const Pending& pending, Clock::time_point deadline) {
    while (pending.result == nullptr) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        timed_out_ = true;
        return false;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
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

  Waits waits_;
  Clock::time_point deadline_;
  GMainContext* context_;
  bool timed_out_ = false;
};

// The error of a call that failed, or had not ended at the deadline.
Error call_error(const Operation& op, GError* error, std::string_view fallback) {
  if (op.timed_out()) {
    if (error) g_error_free(error);
    return Error::fmt("the Secret Service did not answer within {} ms", op.waits().answer.count());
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

// A NULL-terminated list of D-Bus object paths, owned.
class Paths {
 public:
  explicit Paths(gchar** paths = nullptr) : paths_(paths) {}
  ~Paths() { g_strfreev(paths_); }
  Paths(Paths&& other) noexcept : paths_(std::exchange(other.paths_, nullptr)) {}
  Paths& operator=(Paths&& other) noexcept {
    std::swap(paths_, other.paths_);
    return *this;
  }
  Paths(const Paths&) = delete;
  const gchar** get() const { return const_cast<const gchar**>(paths_); }
  size_t size() const { return paths_ ? g_strv_length(paths_) : 0; }
  bool empty() const { return size() == 0; }
  const char* front() const { return paths_[0]; }

 private:
  gchar** paths_ = nullptr;
};

struct Found {
  Paths unlocked;
  Paths locked;
};

// The items of the entry, by path, unlocked and locked apart. Paths, not
// item objects: making those leaks in libsecret 0.20 and reads a lock state
// that may be stale.
Result<Found> find_items(Operation& op, SecretService* service, GHashTable* attributes) {
  GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_search_for_dbus_paths(service, schema(), attributes, c, cb, data);
  });
  if (!result) return call_error(op, nullptr, "");
  GError* error = nullptr;
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  const gboolean searched =
      secret_service_search_for_dbus_paths_finish(service, result, &unlocked, &locked, &error);
  g_object_unref(result);
  Found found{Paths(unlocked), Paths(locked)};
  if (!searched || error) return call_error(op, error, "the Secret Service could not be searched");
  return found;
}

// Asks the desktop to unlock `paths` (items or collections) when that is
// allowed; gives the paths that are unlocked now. A prompt that the user
// dismissed, or that nobody answered in time, unlocks nothing.
Result<Paths> unlock_paths(Operation& op, SecretService* service, const gchar** paths,
                           Unlock unlock) {
  if (unlock == Unlock::Never) return locked_error(unlock, "");
  GAsyncResult* result = op.run_prompt([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_unlock_dbus_paths(service, paths, c, cb, data);
  });
  if (op.timed_out()) {
    if (result) g_object_unref(result);
    return locked_error(
        unlock, fmt::format("nobody unlocked it within {} s",
                            std::chrono::ceil<std::chrono::seconds>(op.waits().unlock).count()));
  }
  GError* error = nullptr;
  gchar** unlocked = nullptr;
  secret_service_unlock_dbus_paths_finish(service, result, &unlocked, &error);
  g_object_unref(result);
  Paths now_unlocked(unlocked);
  if (error) {
    // Whatever went wrong, the keyring is still locked.
    const std::string why = error->message && *error->message ? error->message : "unlock failed";
    g_error_free(error);
    return locked_error(unlock, why);
  }
  if (now_unlocked.empty()) return locked_error(unlock, "the unlock prompt was dismissed");
  return now_unlocked;
}

// Whether the collection at `path` is locked, asked afresh.
Result<bool> collection_locked(Operation& op, SecretService* service, const char* path) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, c, cb, data);
  });
  if (!result) return call_error(op, nullptr, "");
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_finish(g_dbus_proxy_get_connection(proxy), result, &error);
  g_object_unref(result);
  if (!reply) return call_error(op, error, "the Secret Service could not be asked");
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool locked =
      !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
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
  SecretEntry(std::string service, std::string user, Waits waits)
      : service_(std::move(service)), user_(std::move(user)), waits_(waits) {}

  Result<std::optional<std::string>> read(Unlock unlock) const override {
    Operation op(waits_);
    Attributes attributes(service_, user_);
    FW_TRY(Ref<SecretService> service, connect(op));
    FW_TRY(Found found, find_items(op, service.get(), attributes.get()));
    if (found.unlocked.empty() && found.locked.empty()) return std::optional<std::string>();
    // An unlocked item is read as it is; only when every item is locked is
    // the user asked.
    Paths readable = std::move(found.unlocked);
    if (readable.empty()) {
      FW_TRY(Paths now_unlocked, unlock_paths(op, service.get(), found.locked.get(), unlock));
      readable = std::move(now_unlocked);
    }
    const std::string path = readable.front();
    GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_get_secret_for_dbus_path(service.get(), path.c_str(), c, cb, data);
    });
    if (!result) return call_error(op, nullptr, "");
    GError* error = nullptr;
    SecretValue* value =
        secret_service_get_secret_for_dbus_path_finish(service.get(), result, &error);
    g_object_unref(result);
    if (!value) return call_error(op, error, "the Secret Service gave no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (!text::is_valid_utf8(secret))
      return Error::msg("the stored secret is not valid UTF-8 text");
    return std::optional<std::string>(std::move(secret));
  }

  Status write(std::string_view secret, Unlock unlock) const override {
    Operation op(waits_);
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
    Operation op(waits_);
    Attributes attributes(service_, user_);
    FW_TRY(Ref<SecretService> service, connect(op));
    FW_TRY(Found found, find_items(op, service.get(), attributes.get()));
    if (found.unlocked.empty() && found.locked.empty()) return false;
    // Nothing is deleted unless every item can be: a locked one left behind
    // would still be found by the next read.
    if (!found.locked.empty()) {
      FW_TRY(Paths now_unlocked, unlock_paths(op, service.get(), found.locked.get(), unlock));
      if (now_unlocked.size() < found.locked.size())
        return locked_error(unlock, "the unlock prompt was dismissed");
    }
    for (const Paths* part : {&found.unlocked, &found.locked}) {
      for (size_t k = 0; k < part->size(); ++k) {
        const char* path = part->get()[k];
        GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_service_delete_item_dbus_path(service.get(), path, c, cb, data);
        });
        if (!result) return call_error(op, nullptr, "");
        GError* error = nullptr;
        const gboolean deleted =
            secret_service_delete_item_dbus_path_finish(service.get(), result, &error);
        g_object_unref(result);
        if (!deleted || error)
          return call_error(op, error, "the Secret Service could not delete the secret");
      }
    }
    return true;
  }

 private:
  // A write into a locked collection would make the daemon prompt with no
  // end to the wait, or fail: it is unlocked first when that is allowed.
  static Status unlock_default_collection(Operation& op, SecretService* service, Unlock unlock) {
    GAsyncResult* result = op.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_read_alias_dbus_path(service, SECRET_COLLECTION_DEFAULT, c, cb, data);
    });
    if (!result) return call_error(op, nullptr, "");
    GError* error = nullptr;
    gchar* found = secret_service_read_alias_dbus_path_finish(service, result, &error);
    g_object_unref(result);
    if (error) {
      g_free(found);
      return call_error(op, error, "the Secret Service could not be searched");
    }
    const std::string path = found ? found : "";
    g_free(found);
    // Without a default collection the store makes one, as it always has.
    if (path.empty() || path == "/") return ok_status();
    FW_TRY(bool locked, collection_locked(op, service, path.c_str()));
    if (!locked) return ok_status();
    const gchar* one[] = {path.c_str(), nullptr};
    FW_TRY(Paths unlocked, unlock_paths(op, service, one, unlock));
    return ok_status();
  }

  std::string service_;
  std::string user_;
  Waits waits_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(Waits waits) : waits_(waits) {}

  Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                 std::string_view user) const override {
    FW_TRY_STATUS(check_entry_names(service, user));
    return std::unique_ptr<CredentialEntry>(
        std::make_unique<SecretEntry>(std::string(service), std::string(user), waits_));
  }

 private:
  Waits waits_;
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const auto store = std::make_shared<SecretServiceStore>(Waits{ANSWER_WAIT, UNLOCK_WAIT});
  return store;
}

std::shared_ptr<CredentialStore> TEST_system_credential_store(
    std::chrono::milliseconds unlock_wait) {
  return std::make_shared<SecretServiceStore>(Waits{ANSWER_WAIT, unlock_wait});
}

}  // namespace fw::platform
