#pragma once
// The screenshot blur: a separable Gaussian of 77 taps (sigma 12) over all four
// channels of an RGBA picture, with the edge pixels repeated beyond the border.
// Channel values are summed as 32-bit floats, horizontally and then
// vertically without rounding in between, and rounded once at the end (halves
// away from zero).

#include <cstdint>
#include <span>

#include "util/result.hpp"

namespace fw::screenshot {

/// Taps on either side of the kernel's centre tap.
inline constexpr int kBlurRadius = 38;
/// The kernel's standard deviation, in pixels.
inline constexpr double kBlurSigma = 12.0;

/// The number of bytes of a width x height RGBA picture, exact for every pair
/// of 32-bit sizes (width x height x 4 needs up to 66 bits).
constexpr unsigned __int128 rgba_byte_count(uint32_t width, uint32_t height) {
  return static_cast<unsigned __int128>(width) * height * 4;
}

/// Blurs the first width x height RGBA pixels of `pixels` (rows top to
/// bottom) in place; bytes beyond them are left alone. Works on bands of
/// columns with a ring of horizontally blurred rows, so the extra memory is
/// well under a megabyte plus 304 bytes per picture row, whatever the width.
/// Fails with "RGBA buffer does not match {width}x{height}" when `pixels`
/// holds fewer than width x height x 4 bytes, and then changes nothing.
Status gaussian_blur_rgba(std::span<uint8_t> pixels, uint32_t width, uint32_t height);

}  // namespace fw::screenshot
