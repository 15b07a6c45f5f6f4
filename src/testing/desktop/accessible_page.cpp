#include "testing/desktop/accessible_page.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>

namespace fw::testing {
namespace {

// The AT-SPI protocol's names (at-spi2-core's D-Bus interfaces). Spoken to
// with GDBus, one plain call at a time: the AT-SPI client library answers
// the bus's signals from inside its own calls, and one such answer, itself a
// call, deadlocked the test.
constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* ROOT = "/org/a11y/atspi/accessible/root";
constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* TEXT = "org.a11y.atspi.Text";

// Under a sanitizer build and a loaded machine the web process can take
// seconds to answer.
constexpr int CALL_TIMEOUT_MS = 20000;
// Deeper than any page of ours: a bound against a tree that refers to itself.
constexpr int MAX_DEPTH = 64;

struct Unref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Variant = std::unique_ptr<GVariant, Unref>;
using Connection = std::unique_ptr<GDBusConnection, Unref>;

// The error's text; the error is freed.
std::string message_of(GError*& error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// An object on the accessibility bus: the program that serves it and its path.
struct Object {
  std::string bus, path;
};

}  // namespace

struct AccessiblePage::Tree {
  Connection bus;
  Object window;

  // A call on the accessibility bus; nothing when it failed (the object went
  // away meanwhile, or its program did not answer).
  Variant call(const std::string& bus_name, const std::string& path, const char* interface,
               const char* method, GVariant* args, const char* reply) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus.get(), bus_name.c_str(), path.c_str(), interface, method, args, G_VARIANT_TYPE(reply),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
    if (!r) {
      g_clear_error(&error);
      return nullptr;
    }
    return Variant(r);
  }

  // The object's children, asked for one by one: GTK answers GetChildren
  // without the page that WebKit's process embeds in the web view, and
  // GetChildAtIndex with it.
  std::optional<std::vector<Object>> children(const Object& o, int count) {
    std::vector<Object> out;
    for (int i = 0; i < count; ++i) {
      auto r =
          call(o.bus, o.path, ACCESSIBLE, "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
      if (!r) return std::nullopt;
      const gchar* name = nullptr;
      const gchar* path = nullptr;
      g_variant_get(r.get(), "((&s&o))", &name, &path);
      out.push_back({name, path});
    }
    return out;
  }

  // A property of the object's Accessible interface. One at a time: the
  // registry answers Get but not GetAll.
  Variant property(const Object& o, const char* name, const GVariantType* type) {
    auto r = call(o.bus, o.path, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", ACCESSIBLE, name), "(v)");
    if (!r) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(r.get(), "(v)", &value);
    Variant held(value);
    if (!g_variant_is_of_type(value, type)) return nullptr;
    return held;
  }

  // The object's name and how many children it has.
  struct Properties {
    std::string name;
    int children = 0;
  };
  std::optional<Properties> properties(const Object& o) {
    auto name = property(o, "Name", G_VARIANT_TYPE_STRING);
    auto count = property(o, "ChildCount", G_VARIANT_TYPE_INT32);
    if (!name || !count) return std::nullopt;
    return Properties{g_variant_get_string(name.get(), nullptr), g_variant_get_int32(count.get())};
  }

  std::optional<std::string> text(const Object& o, const char* interface, const char* method,
                                  GVariant* args) {
    auto r = call(o.bus, o.path, interface, method, args, "(s)");
    if (!r) return std::nullopt;
    const gchar* s = nullptr;
    g_variant_get(r.get(), "(&s)", &s);
    return std::string(s);
  }

  std::optional<uint32_t> number(const Object& o, const char* interface, const char* method,
                                 GVariant* args = nullptr) {
    auto r = call(o.bus, o.path, interface, method, args, "(u)");
    if (!r) return std::nullopt;
    guint32 n = 0;
    g_variant_get(r.get(), "(u)", &n);
    return n;
  }

  // The object's states as one set of bits.
  std::optional<uint64_t> states(const Object& o) {
    auto r = call(o.bus, o.path, ACCESSIBLE, "GetState", nullptr, "(au)");
    if (!r) return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(r.get(), "(au)", &iter);
    uint64_t bits = 0;
    guint32 word = 0;
    for (int i = 0; i < 2 && g_variant_iter_next(iter, "u", &word); ++i)
      bits |= static_cast<uint64_t>(word) << (32 * i);
    g_variant_iter_free(iter);
    return bits;
  }

  // The process of a program on the bus, as the bus knows it.
  std::optional<pid_t> pid_of(const std::string& bus_name) {
    auto pid = number({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()));
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
  }

  // The object's children as its Accessible interface counts them.
  std::optional<std::vector<Object>> children(const Object& o) {
    auto props = properties(o);
    if (!props) return std::nullopt;
    return children(o, props->children);
  }

  // Depth first, each element before its children: document order. False
  // when an element went away during the walk.
  bool walk(const Object& parent, int count, int depth, std::vector<Element>& out,
            std::optional<Object>& focused) {
    auto kids = children(parent, count);
    if (!kids) return false;
    for (const Object& child : *kids) {
      Element e;
      e.id = child.bus + child.path;
      auto role = number(child, ACCESSIBLE, "GetRole");
      // WebKit answers GetRoleName with nothing, GetLocalizedRoleName in
      // words (English under the C locale of the tests).
      auto role_name = text(child, ACCESSIBLE, "GetLocalizedRoleName", nullptr);
      auto props = properties(child);
      auto bits = states(child);
      if (!role || !role_name || !props || !bits) return false;
      e.role = *role;
      e.role_name = std::move(*role_name);
      e.name = std::move(props->name);
      e.focused = (*bits >> ATSPI_STATE_FOCUSED) & 1;
      e.enabled = (*bits >> ATSPI_STATE_ENABLED) & 1;
      if (e.focused) focused = child;
      out.push_back(std::move(e));
      if (depth < MAX_DEPTH && !walk(child, props->children, depth + 1, out, focused)) return false;
    }
    return true;
  }
};

bool AccessiblePage::Element::is(uint32_t r, std::string_view label) const {
  if (role != r || std::string_view(name).substr(0, label.size()) != label) return false;
  return name.size() == label.size() || name[label.size()] == ' ';
}

std::string AccessiblePage::Element::describe() const { return role_name + " \"" + name + "\""; }

AccessiblePage::AccessiblePage(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}

AccessiblePage::~AccessiblePage() = default;

Result<std::unique_ptr<AccessiblePage>> AccessiblePage::connect() {
  // The session bus names the accessibility bus (and starts it when needed).
  GError* error = nullptr;
  Connection session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!session) return Error::msg(message_of(error)).context("no D-Bus session");
  GVariant* r = g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
  if (!r) return Error::msg(message_of(error)).context("no accessibility bus (at-spi2-core)");
  Variant address(r);
  const gchar* at = nullptr;
  g_variant_get(r, "(&s)", &at);
  auto tree = std::make_unique<Tree>();
  tree->bus.reset(g_dbus_connection_new_for_address_sync(
      at,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!tree->bus) {
    return Error::msg(message_of(error)).context("connecting to the accessibility bus at {}", at);
  }
  return std::unique_ptr<AccessiblePage>(new AccessiblePage(std::move(tree)));
}

bool AccessiblePage::find_window(pid_t pid, std::string_view title) {
  // The registry lists the programs that publish their windows.
  auto apps = tree_->children({REGISTRY, ROOT});
  if (!apps) return false;
  for (const Object& app : *apps) {
    if (tree_->pid_of(app.bus) != pid) continue;
    auto windows = tree_->children(app);
    if (!windows) continue;
    for (const Object& w : *windows) {
      auto props = tree_->properties(w);
      if (props && props->name == title) {
        tree_->window = w;
        return true;
      }
    }
  }
  return false;
}

std::optional<bool> AccessiblePage::active() {
  if (tree_->window.bus.empty()) return std::nullopt;
  auto bits = tree_->states(tree_->window);
  if (!bits) return std::nullopt;
  return ((*bits >> ATSPI_STATE_ACTIVE) & 1) != 0;
}

std::optional<std::vector<AccessiblePage::Element>> AccessiblePage::read() {
  std::vector<Element> elements;
  std::optional<Object> focused;
  if (tree_->window.bus.empty()) return std::nullopt;
  auto window = tree_->properties(tree_->window);
  if (!window || !tree_->walk(tree_->window, window->children, 0, elements, focused))
    return std::nullopt;
  // The text of the element that takes the keys, for a caller that checks
  // what was typed. An element without text has no Text interface.
  if (focused) {
    auto contents = tree_->text(*focused, TEXT, "GetText", g_variant_new("(ii)", 0, -1));
    auto it = std::find_if(elements.rbegin(), elements.rend(),
                           [](const Element& e) { return e.focused; });
    if (contents) it->text = std::move(*contents);
  }
  return elements;
}

std::optional<AccessiblePage::Element> AccessiblePage::focus_of(
    const std::vector<Element>& elements) {
  for (auto it = elements.rbegin(); it != elements.rend(); ++it)
    if (it->focused) return *it;
  return std::nullopt;
}

bool AccessiblePage::holds(const std::vector<Element>& elements, uint32_t role,
                           std::string_view label) {
  return std::any_of(elements.begin(), elements.end(),
                     [&](const Element& e) { return e.is(role, label); });
}

}  // namespace fw::testing
