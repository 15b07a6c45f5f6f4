#pragma once
// What the web-view application is built from: the product's names, the
// windows and the page each shows, the content security policy, the pages'
// files, the per-window permissions for the framework's own commands and the
// default window icon. Made once at start-up from constants (src/ui/).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::shell {

/// One window, created hidden or shown at start-up.
struct WindowSpec {
  std::string label;  ///< "main", "update"
  std::string page;   ///< app-relative page path, e.g. "index.html"
  std::string title;
  double width = 800;  ///< logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = true;
  bool visible = false;
};

/// A file served to the pages.
struct Asset {
  std::string mime_type;  ///< exact Content-Type, e.g. "text/html; charset=utf-8"
  std::string bytes;      ///< the plain (decompressed) content
};

/// The pages' files, found by exact path ("/index.html", leading "/" included).
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  /// The file at exactly this path, or nothing (never a fallback page).
  virtual std::optional<Asset> find(std::string_view path) const = 0;
};

/// A set of framework commands granted to some windows.
struct Capability {
  std::string identifier;             ///< e.g. "main-capability"
  std::vector<std::string> windows;   ///< window labels it applies to
  std::vector<std::string> commands;  ///< framework command keys it grants
};

/// Which framework commands each window's page may invoke. Nothing is
/// granted unless a capability of the window lists it.
class Permissions {
 public:
  Permissions() = default;
  explicit Permissions(std::vector<Capability> capabilities) : caps_(std::move(capabilities)) {}

  /// True when a capability of the window grants the command.
  bool allows(std::string_view window, std::string_view command) const;

 private:
  std::vector<Capability> caps_;
};

/// 8-bit RGBA pixels, rows top to bottom, no padding.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  ///< width * height * 4 bytes
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  ///< reverse-domain form; names the runtime socket and data folders
  std::vector<WindowSpec> windows;
  std::string content_security_policy;  ///< sent with every page file
  std::shared_ptr<const AssetSource> assets;
  Permissions permissions;
  std::optional<Image> default_window_icon;
};

/// One header of an answer.
struct Header {
  std::string name;
  std::string value;
};

/// The headers every answer to a page's request carries (a page file or a
/// 404), besides its content type: the content security policy, the page
/// origin's permission (module scripts are fetched in CORS mode, even from
/// their own origin) and no content sniffing. The GTK scheme and the test
/// page host both send these, so the pages run under one policy in both.
std::vector<Header> page_headers(const AppContext& context, std::string_view origin);

}  // namespace fw::shell
