#include "testing/desktop/private_keyring.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/run_program.hpp"

namespace fw::testing {
namespace {

constexpr const char* MARKER = "FW_PRIVATE_KEYRING";
// The password scripts/with-desktop.sh unlocks its keyring with.
constexpr std::string_view PASSWORD = "fennowick-test";
constexpr const char* SECRETS = "org.freedesktop.secrets";
constexpr const char* SERVICE_PATH = "/org/freedesktop/secrets";

class Bus {
 public:
  Bus() {
    GError* error = nullptr;
    // A connection of its own: the session a plain-text exchange opens lives
    // as long as the connection that opened it.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (error) {
      failure_ = error->message;
      g_error_free(error);
    }
  }
  ~Bus() {
    if (connection_) g_object_unref(connection_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  /// Calls a method; gives its reply (the caller unrefs it).
  Result<GVariant*> call(const char* name, const char* path, const char* interface,
                         const char* method, GVariant* args) {
    if (!connection_) return Error::msg("no session bus: " + failure_);
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, name, path, interface, method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
      std::string text = error ? error->message : "no reply";
      if (error) g_error_free(error);
      return Error::fmt("{}.{}: {}", interface, method, text);
    }
    return reply;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  std::string failure_;
};

Result<std::string> default_collection(Bus& bus) {
  FW_TRY(GVariant * reply, bus.call(SECRETS, SERVICE_PATH, "org.freedesktop.Secret.Service",
                                    "ReadAlias", g_variant_new("(s)", "default")));
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path ? path : "/";
  g_variant_unref(reply);
  if (out == "/") return Error::msg("the Secret Service has no default collection");
  return out;
}

}  // namespace

bool in_private_keyring() {
  const char* value = std::getenv(MARKER);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void expect_passes_in_private_keyring() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  ASSERT_NE(test, nullptr);
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string desktop = std::string(FW_SOURCE_DIR) + "/scripts/with-desktop.sh";
  const ProgramRun run = run_program(desktop, {desktop, std::string(self, n), filter}, "",
                                     {{MARKER, "1"}, {"FW_DESKTOP_DIR", std::nullopt}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

Status lock_default_collection() {
  Bus bus;
  FW_TRY(std::string collection, default_collection(bus));
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&paths, "o", collection.c_str());
  FW_TRY(GVariant * reply, bus.call(SECRETS, SERVICE_PATH, "org.freedesktop.Secret.Service", "Lock",
                                    g_variant_new("(ao)", &paths)));
  g_variant_unref(reply);
  return ok_status();
}

Status unlock_default_collection() {
  Bus bus;
  FW_TRY(std::string collection, default_collection(bus));
  FW_TRY(GVariant * opened,
         bus.call(SECRETS, SERVICE_PATH, "org.freedesktop.Secret.Service", "OpenSession",
                  g_variant_new("(sv)", "plain", g_variant_new_string(""))));
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  const std::string session_path = session ? session : "/";
  g_variant_unref(output);
  g_variant_unref(opened);

  GVariant* parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
  GVariant* value =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, PASSWORD.data(), PASSWORD.size(), 1);
  GVariant* master =
      g_variant_new("(o@ay@ays)", session_path.c_str(), parameters, value, "text/plain");
  FW_TRY(GVariant * reply, bus.call(SECRETS, SERVICE_PATH,
                                    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                    "UnlockWithMasterPassword",
                                    g_variant_new("(o@(oayays))", collection.c_str(), master)));
  g_variant_unref(reply);
  return ok_status();
}

bool unlock_prompter_started() {
  Bus bus;
  for (const char* name :
       {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
    auto reply = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", name));
    if (!reply.ok()) continue;
    gboolean owned = FALSE;
    g_variant_get(*reply, "(b)", &owned);
    g_variant_unref(*reply);
    if (owned) return true;
  }
  return false;
}

}  // namespace fw::testing
