#include "tracking/screenshot/blur.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace fw::screenshot {
namespace {

constexpr int CHANNELS = 3;

// A plain double-precision blur, written for clarity: a 77-tap Gaussian of
// sigma 12, edge pixels repeated, rows first, then columns, one rounding.
std::vector<uint8_t> reference_blur(const std::vector<uint8_t>& in, int w, int h) {
  std::vector<double> k(77);
  double sum = 0;
  for (int i = 0; i < 77; ++i) {
    k[i] = std::exp(-0.5 * std::pow((i - 38) / 12.0, 2));
    sum += k[i];
  }
  for (double& v : k) v /= sum;
  auto at = [w](int x, int y, int c) { return (static_cast<size_t>(y) * w + x) * CHANNELS + c; };
  std::vector<double> rows(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < CHANNELS; ++c) {
        double s = 0;
        for (int i = 0; i < 77; ++i) s += k[i] * in[at(std::clamp(x + i - 38, 0, w - 1), y, c)];
        rows[at(x, y, c)] = s;
      }
  std::vector<uint8_t> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < CHANNELS; ++c) {
        double s = 0;
        for (int i = 0; i < 77; ++i) s += k[i] * rows[at(x, std::clamp(y + i - 38, 0, h - 1), c)];
        out[at(x, y, c)] = static_cast<uint8_t>(std::round(s));
      }
  return out;
}

std::vector<uint8_t> random_rgb(int w, int h, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * CHANNELS);
  for (uint8_t& b : v) b = static_cast<uint8_t>(byte(gen));
  return v;
}

struct Size {
  int w;
  int h;
};

// Sizes around the kernel (77) and around the blur's internal bands of 32
// columns: narrower than the kernel, exactly one band, a last band narrower
// than the kernel's radius, several bands, and more rows than the kernel.
const Size SIZES[] = {{1, 1},    {1, 9},    {9, 1},   {3, 2},    {76, 77},
                      {77, 120}, {32, 5},   {33, 3},  {70, 4},   {128, 5},
                      {129, 3},  {138, 90}, {256, 2}, {300, 81}, {40, 200}};

TEST(GaussianBlur, EveryVariantMatchesDoubleReferenceWithinOneLevel) {
  for (const BlurVariant variant : runnable_blur_variants()) {
    SCOPED_TRACE(blur_variant_name(variant));
    unsigned seed = 1;
    for (const Size s : SIZES) {
      SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
      const std::vector<uint8_t> input = random_rgb(s.w, s.h, seed++);
      std::vector<uint8_t> ours = input;
      ASSERT_TRUE(gaussian_blur_rgb_with(variant, ours, s.w, s.h).ok());
      const std::vector<uint8_t> expected = reference_blur(input, s.w, s.h);
      int worst = 0;
      size_t off_by_one = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int{ours[i]} - int{expected[i]});
        worst = std::max(worst, d);
        off_by_one += d != 0;
      }
      EXPECT_LE(worst, 1);
      // Float sums land on the other side of a half only by a hair's breadth,
      // so a difference must be rare; a systematic rounding fault (truncating,
      // rounding halves to even over many values) would show up here.
      EXPECT_LE(off_by_one * 1000, ours.size()) << off_by_one << " values differ";
    }
  }
}

// FNV-1a, 64 bits: a short fingerprint of a blurred picture.
uint64_t fingerprint(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Sharp edges, gradients and a fine texture.
std::vector<uint8_t> pinned_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < CHANNELS; ++c)
        rgb.push_back(
            (x / 9 + y / 7) % 5 == 0
                ? (c == 0 ? 250 : 10)
                : static_cast<uint8_t>((x * 7 + y * 13 + c * 51 + ((x * y) % 17) * 9) & 255));
  return rgb;
}

// Screenshots blurred by an earlier release and by this one are the same
// bytes: the fingerprints below were taken from the earlier blur, which
// worked on all four channels of the captured picture, for its two forms
// (with and without FMA). Within each form the bytes are fixed; FMA rounds
// each multiply-add once, so the two forms differ by one level here and there.
TEST(GaussianBlur, GivesTheBytesOfTheEarlierBlur) {
  struct Pinned {
    uint32_t w, h;
    uint64_t without_fma, with_fma;
  } const pinned[] = {
      {97, 61, 0x954f0f473635290cull, 0x954f0f473635290cull},
      {1, 1, 0x245c161bfc8cf5fdull, 0x245c161bfc8cf5fdull},
      {300, 81, 0x0aee499bac1c1f12ull, 0xec147c4752516e5dull},
      // The last group of rows, the last block of output rows and the last
      // band cut short, and a band whose right neighbours pass the edge.
      {40, 9, 0x508cd8394b866072ull, 0x508cd8394b866072ull},
      {129, 7, 0xf8b745469f1472b7ull, 0xf8b745469f1472b7ull},
      {70, 203, 0xe9031fa27545058aull, 0xe9031fa27545058aull},
  };
  for (const BlurVariant variant : runnable_blur_variants()) {
    SCOPED_TRACE(blur_variant_name(variant));
    for (const Pinned& p : pinned) {
      SCOPED_TRACE(::testing::Message() << p.w << "x" << p.h);
      std::vector<uint8_t> rgb = pinned_frame(p.w, p.h);
      ASSERT_TRUE(gaussian_blur_rgb_with(variant, rgb, p.w, p.h).ok());
      EXPECT_EQ(fingerprint(rgb), variant == BlurVariant::Baseline ? p.without_fma : p.with_fma);
    }
  }
}

// The variants with FMA promise the same bytes, whatever the picture.
TEST(GaussianBlur, FmaVariantsAgreeByteForByte) {
  const auto runnable = runnable_blur_variants();
  if (std::find(runnable.begin(), runnable.end(), BlurVariant::V4) == runnable.end())
    GTEST_SKIP() << "this processor has no AVX-512";
  unsigned seed = 100;
  for (const Size s : SIZES) {
    SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
    std::vector<uint8_t> v3 = random_rgb(s.w, s.h, seed++);
    std::vector<uint8_t> v4 = v3;
    ASSERT_TRUE(gaussian_blur_rgb_with(BlurVariant::V3, v3, s.w, s.h).ok());
    ASSERT_TRUE(gaussian_blur_rgb_with(BlurVariant::V4, v4, s.w, s.h).ok());
    EXPECT_EQ(v3, v4);
  }
}

TEST(GaussianBlur, ChoosesTheMostCapableVariant) {
  const auto runnable = runnable_blur_variants();
  ASSERT_FALSE(runnable.empty());
  EXPECT_EQ(runnable.front(), BlurVariant::Baseline);
  EXPECT_EQ(chosen_blur_variant(), runnable.back());
#if defined(__x86_64__)
  EXPECT_EQ(std::count(runnable.begin(), runnable.end(), BlurVariant::V4),
            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? 1 : 0);
#endif
}

TEST(GaussianBlur, LeavesUniformPicturesUnchanged) {
  for (const Size s : {Size{1, 1}, Size{2, 3}, Size{300, 90}}) {
    SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
    std::vector<uint8_t> picture;
    for (int i = 0; i < s.w * s.h; ++i) picture.insert(picture.end(), {17, 200, 255});
    const std::vector<uint8_t> before = picture;
    for (const BlurVariant variant : runnable_blur_variants()) {
      ASSERT_TRUE(gaussian_blur_rgb_with(variant, picture, s.w, s.h).ok());
      EXPECT_EQ(picture, before) << blur_variant_name(variant);
    }
  }
}

TEST(GaussianBlur, RepeatsEdgePixelsOfNarrowPictures) {
  // Black next to white, one row: beyond the left edge everything is black,
  // beyond the right edge white, so the two results are mirror images around
  // 255/2 and the black pixel gets the weight of the 38 taps right of centre.
  std::vector<uint8_t> picture = {0, 0, 0, 255, 255, 255};
  ASSERT_TRUE(gaussian_blur_rgb(picture, 2, 1).ok());
  double sum = 0;
  for (int i = 0; i < 77; ++i) sum += std::exp(-0.5 * std::pow((i - 38) / 12.0, 2));
  const int left = static_cast<int>(std::round(255 * (1 - 1 / sum) / 2));
  for (int c = 0; c < CHANNELS; ++c) {
    EXPECT_EQ(picture[c], left);
    EXPECT_EQ(picture[CHANNELS + c], 255 - left);
  }
}

TEST(GaussianBlur, RefusesShortBuffersAndLeavesExtraBytesAlone) {
  std::vector<uint8_t> shortbuf(4 * 3 * CHANNELS - 1, 9);
  auto r = gaussian_blur_rgb(shortbuf, 4, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "RGB buffer does not match 4x3");
  EXPECT_EQ(shortbuf, std::vector<uint8_t>(35, 9));

  // A size whose byte count does not fit in 64 bits is refused, not wrapped.
  auto huge = gaussian_blur_rgb(shortbuf, 0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().display(), "RGB buffer does not match 4294967295x4294967295");

  std::vector<uint8_t> longer = random_rgb(5, 4, 7);
  longer.insert(longer.end(), {1, 2, 3});
  ASSERT_TRUE(gaussian_blur_rgb(longer, 5, 4).ok());
  EXPECT_EQ(std::vector<uint8_t>(longer.end() - 3, longer.end()), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace fw::screenshot
