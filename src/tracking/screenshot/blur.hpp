#pragma once
// The screenshot blur: a separable Gaussian of 77 taps (sigma 12) over the
// red, green and blue channels of an RGB picture, with the edge pixels
// repeated beyond the border. Channel values are summed as 32-bit floats,
// horizontally and then vertically without rounding in between, and rounded
// once at the end (halves away from zero).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace fw::screenshot {

/// Taps on either side of the kernel's centre tap.
inline constexpr int BLUR_RADIUS = 38;
/// The kernel's standard deviation, in pixels.
inline constexpr double BLUR_SIGMA = 12.0;

/// The number of bytes of a width x height picture of `channels` bytes per
/// pixel, exact for every pair of 32-bit sizes (width x height x 4 needs up to
/// 66 bits).
constexpr unsigned __int128 pixel_byte_count(uint32_t width, uint32_t height, unsigned channels) {
  return static_cast<unsigned __int128>(width) * height * channels;
}
constexpr unsigned __int128 rgba_byte_count(uint32_t width, uint32_t height) {
  return pixel_byte_count(width, height, 4);
}

/// The compiled forms of the blur. They compute the same sums; the ones for
/// processors with FMA (x86-64-v3 and v4) round each multiply-add once, so
/// they may differ from the baseline by one level on rare values, and agree
/// with each other byte for byte.
enum class BlurVariant : uint8_t {
  Baseline,  // any x86-64 processor (SSE2), or any other architecture
  V3,        // x86-64-v3: AVX2 and FMA
  V4,        // x86-64-v4: AVX-512
};

/// "baseline", "x86-64-v3" or "x86-64-v4".
std::string_view blur_variant_name(BlurVariant variant);

/// The variants this processor can run, from the baseline up.
std::vector<BlurVariant> runnable_blur_variants();

/// The variant gaussian_blur_rgb uses: the most capable one the processor
/// runs, chosen once.
BlurVariant chosen_blur_variant();

/// Blurs the first width x height RGB pixels of `pixels` (3 bytes each, rows
/// top to bottom) in place; bytes beyond them are left alone. Works on bands
/// of columns with a ring of horizontally blurred rows, so the extra memory
/// is well under a megabyte plus 228 bytes per picture row, whatever the
/// width. Fails with "RGB buffer does not match {width}x{height}" when
/// `pixels` holds fewer than width x height x 3 bytes, and then changes
/// nothing.
Status gaussian_blur_rgb(std::span<uint8_t> pixels, uint32_t width, uint32_t height);

/// gaussian_blur_rgb with a given variant, for tests and benchmarks; fails
/// with "the {name} blur does not run on this processor" for a variant
/// outside runnable_blur_variants().
Status gaussian_blur_rgb_with(BlurVariant variant, std::span<uint8_t> pixels, uint32_t width,
                              uint32_t height);

}  // namespace fw::screenshot
