#pragma once
// The pages' files, embedded at build time (cmake/Web.cmake builds the pages
// and generates the table): each file Brotli-compressed under its exact path
// key ("/index.html", "/assets/main-1a2b3c.js") with its MIME type, sorted by
// key. Lookup is by exact key only; anything else is not found.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "util/result.hpp"

namespace fw::ui {

struct EmbeddedAsset {
  std::string_view path;       ///< leading "/" included
  std::string_view mime_type;  ///< exact Content-Type
  std::string_view brotli;     ///< the compressed bytes
  size_t plain_size;           ///< size after decompression
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> entries;  ///< sorted by path, byte order
  std::string_view built_from;             ///< the folder the files came from, relative to
                                           ///< the generated source's folder ("../web-dist")

  /// The entry with exactly this path, or nullptr.
  const EmbeddedAsset* find(std::string_view path) const;
};

struct EmbeddedIcon {
  uint32_t width;
  uint32_t height;
  std::span<const unsigned char> rgba;
};

/// The table generated from the pages' build.
const EmbeddedAssetTable& embedded_asset_table();
/// The 32-pixel icon's RGBA pixels, generated from icons/32x32.png.
EmbeddedIcon embedded_window_icon();

/// Decompresses an entry. Fails when the data is damaged or its size differs
/// from plain_size.
Result<std::string> decompress(const EmbeddedAsset& asset);

/// The table as the web-view application's file source: find() decompresses.
class EmbeddedAssetSource final : public shell::AssetSource {
 public:
  explicit EmbeddedAssetSource(const EmbeddedAssetTable& table) : table_(table) {}
  std::optional<shell::Asset> find(std::string_view path) const override;

 private:
  const EmbeddedAssetTable& table_;
};

}  // namespace fw::ui
