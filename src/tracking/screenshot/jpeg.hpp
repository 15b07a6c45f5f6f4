#pragma once
// JPEG encoding of screenshots: baseline sequential JFIF, YCbCr at full
// resolution in all three components, the standard Huffman tables, and the
// standard quantisation tables scaled by the quality.

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace fw::screenshot {

/// The quality the quantisation tables are scaled by: 0 counts as 1, anything
/// above 100 as 100.
constexpr int effective_jpeg_quality(uint8_t quality) {
  return quality == 0 ? 1 : quality > 100 ? 100 : quality;
}

/// Encodes a width x height RGB picture (3 bytes per pixel, rows top to
/// bottom) as a complete JPEG file. Each entry of the standard luminance and
/// chrominance tables becomes (entry * scale + 50) / 100 limited to 1..255,
/// where scale is 5000 / q below 50 and 200 - 2q from 50 on (q the effective
/// quality). Every failure (a buffer that does not hold the picture, a size
/// the format cannot carry, the encoder running out of memory) is an error
/// whose outermost phrase is "JPEG encode failed".
Result<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> rgb, uint32_t width,
                                         uint32_t height, uint8_t quality);

}  // namespace fw::screenshot
