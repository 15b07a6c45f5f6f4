#pragma once
// Conversion of X11 Z-format images of a TrueColor visual into RGBA, and the
// split of a large GetImage into bands. Kept apart from the X calls so that
// every pixel layout can be tested without a server that has it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/result.hpp"

namespace fw::platform::x11 {

struct PixelFormat {
  uint8_t depth = 24;
  uint8_t bits_per_pixel = 32;  ///< 24 or 32
  uint8_t scanline_pad = 32;    ///< bits each row is padded to
  bool msb_first = false;       ///< the image byte order
  uint32_t red_mask = 0xFF0000;
  uint32_t green_mask = 0x00FF00;
  uint32_t blue_mask = 0x0000FF;
};

/// Fails unless the format is one this code converts: 24 or 32 bits per
/// pixel, a scan-line pad of 8, 16 or 32 bits, and three non-empty masks that
/// fit in the pixel.
Status check_pixel_format(const PixelFormat& f);

/// Bytes per row of a Z-format image `width` pixels wide.
size_t row_stride(const PixelFormat& f, uint32_t width);

/// Converts `rows` rows of `width` pixels (each row `stride` bytes long) to
/// RGBA with alpha 255, writing width * rows * 4 bytes at `out`. Channels of
/// fewer than 8 bits are scaled to the full 0-255 range.
void convert_to_rgba(const PixelFormat& f, const uint8_t* src, size_t stride, uint32_t width,
                     uint32_t rows, uint8_t* out);

struct Band {
  uint32_t y = 0;  ///< first row, relative to the image
  uint32_t rows = 0;
};

/// Splits `height` rows of `stride` bytes into bands of at most `max_bytes`
/// each (at least one row per band, so a single row longer than `max_bytes`
/// is a band of its own).
std::vector<Band> plan_bands(uint32_t height, size_t stride, size_t max_bytes);

}  // namespace fw::platform::x11
