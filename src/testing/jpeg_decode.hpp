#pragma once
// Decodes JPEG files in tests, to check what the encoder wrote.

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace fw::testing {

struct DecodedJpeg {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;        ///< as stored in the file (3 for YCbCr)
  std::vector<uint8_t> rgb;  ///< width x height x 3, rows top to bottom
};

/// Decodes a whole JPEG file into RGB with libjpeg; fails with libjpeg's
/// message when the file cannot be decoded.
Result<DecodedJpeg> decode_jpeg(std::span<const uint8_t> jpeg);

}  // namespace fw::testing
