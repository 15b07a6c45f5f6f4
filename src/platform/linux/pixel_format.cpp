#include "platform/linux/pixel_format.hpp"

#include <algorithm>
#include <bit>

namespace fw::platform::x11 {
namespace {

struct Channel {
  int shift = 0;
  int bits = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t mask)
      : shift(std::countr_zero(mask)), bits(std::popcount(mask)), max(mask >> shift) {}

  uint8_t value(uint32_t pixel) const {
    const uint32_t v = (pixel >> shift) & max;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

}  // namespace

Status check_pixel_format(const PixelFormat& f) {
  if (f.bits_per_pixel != 24 && f.bits_per_pixel != 32)
    return Error::fmt("unsupported pixel size: {} bits (depth {})", f.bits_per_pixel, f.depth);
  if (f.scanline_pad != 8 && f.scanline_pad != 16 && f.scanline_pad != 32)
    return Error::fmt("unsupported scan-line pad: {} bits", f.scanline_pad);
  const uint64_t limit = (uint64_t{1} << f.bits_per_pixel) - 1;
  for (uint32_t mask : {f.red_mask, f.green_mask, f.blue_mask}) {
    if (mask == 0 || mask > limit)
      return Error::fmt("unsupported colour masks: {:#x} {:#x} {:#x}", f.red_mask, f.green_mask,
                        f.blue_mask);
    // A mask must be one run of bits.
    const uint32_t run = mask >> std::countr_zero(mask);
    if ((run & (run + 1)) != 0) return Error::fmt("unsupported colour mask {:#x}", mask);
  }
  return ok_status();
}

size_t row_stride(const PixelFormat& f, uint32_t width) {
  const size_t bits = size_t{width} * f.bits_per_pixel;
  const size_t pad = f.scanline_pad;
  return (bits + pad - 1) / pad * pad / 8;
}

void convert_to_rgba(const PixelFormat& f, const uint8_t* src, size_t stride, uint32_t width,
                     uint32_t rows, uint8_t* out) {
  const bool common = f.bits_per_pixel == 32 && !f.msb_first && f.red_mask == 0xFF0000 &&
                      f.green_mask == 0x00FF00 && f.blue_mask == 0x0000FF;
  const Channel red(f.red_mask), green(f.green_mask), blue(f.blue_mask);
  const size_t bytes_pp = f.bits_per_pixel / 8;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* p = src + y * stride;
    if (common) {  // the usual little-endian BGRX layout
      for (uint32_t x = 0; x < width; ++x, p += 4, out += 4) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = 255;
      }
      continue;
    }
    for (uint32_t x = 0; x < width; ++x, p += bytes_pp, out += 4) {
      uint32_t pixel = 0;
      for (size_t b = 0; b < bytes_pp; ++b) {
        const uint32_t byte = p[b];
        pixel |= f.msb_first ? byte << (8 * (bytes_pp - 1 - b)) : byte << (8 * b);
      }
      out[0] = red.value(pixel);
      out[1] = green.value(pixel);
      out[2] = blue.value(pixel);
      out[3] = 255;
    }
  }
}

std::vector<Band> plan_bands(uint32_t height, size_t stride, size_t max_bytes) {
  std::vector<Band> bands;
  const size_t per_band = stride == 0 ? height : std::max<size_t>(1, max_bytes / stride);
  for (uint32_t y = 0; y < height;) {
    const uint32_t rows = static_cast<uint32_t>(std::min<size_t>(per_band, height - y));
    bands.push_back({y, rows});
    y += rows;
  }
  return bands;
}

}  // namespace fw::platform::x11
