#include "ui/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "util/log.hpp"

namespace fw::ui {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const EmbeddedAsset& e, std::string_view p) { return e.path < p; });
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  // One spare byte lets a stream longer than announced show itself.
  std::string out(asset.plain_size + 1, '\0');
  size_t size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &size,
      reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS)
    return Error::fmt("decompressing {}: damaged data", asset.path);
  if (size != asset.plain_size) {
    return Error::fmt("decompressing {}: {} bytes instead of {}", asset.path, size,
                      asset.plain_size);
  }
  out.resize(size);
  return out;
}

std::optional<shell::Asset> EmbeddedAssetSource::find(std::string_view path) const {
  const EmbeddedAsset* entry = table_.find(path);
  if (!entry) return std::nullopt;
  auto bytes = decompress(*entry);
  if (!bytes.ok()) {
    log::root().error("{}", bytes.error().display());
    return std::nullopt;
  }
  return shell::Asset{std::string(entry->mime_type), std::move(bytes).value()};
}

}  // namespace fw::ui
