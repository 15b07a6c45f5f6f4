#include "tracking/screenshot/blur.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace fw::screenshot {
namespace {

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
  auto at = [w](int x, int y, int c) { return (static_cast<size_t>(y) * w + x) * 4 + c; };
  std::vector<double> rows(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (int i = 0; i < 77; ++i) s += k[i] * in[at(std::clamp(x + i - 38, 0, w - 1), y, c)];
        rows[at(x, y, c)] = s;
      }
  std::vector<uint8_t> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (int i = 0; i < 77; ++i) s += k[i] * rows[at(x, std::clamp(y + i - 38, 0, h - 1), c)];
        out[at(x, y, c)] = static_cast<uint8_t>(std::round(s));
      }
  return out;
}

std::vector<uint8_t> random_rgba(int w, int h, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
  for (uint8_t& b : v) b = static_cast<uint8_t>(byte(gen));
  return v;
}

struct Size {
  int w;
  int h;
};

// Sizes around the kernel (77) and around the blur's internal bands of 128
// columns: narrower than the kernel, exactly one band, a last band narrower
// than the kernel's radius, several bands, and more rows than the kernel.
const Size kSizes[] = {{1, 1},   {1, 9},   {9, 1},    {3, 2},   {76, 77},  {77, 120},
                       {128, 5}, {129, 3}, {138, 90}, {256, 2}, {300, 81}, {40, 200}};

TEST(GaussianBlur, MatchesDoubleReferenceWithinOneLevel) {
  unsigned seed = 1;
  for (const Size s : kSizes) {
    SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
    const std::vector<uint8_t> input = random_rgba(s.w, s.h, seed++);
    std::vector<uint8_t> ours = input;
    ASSERT_TRUE(gaussian_blur_rgba(ours, s.w, s.h).ok());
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

TEST(GaussianBlur, LeavesUniformPicturesUnchanged) {
  for (const Size s : {Size{1, 1}, Size{2, 3}, Size{300, 90}}) {
    SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
    std::vector<uint8_t> picture;
    for (int i = 0; i < s.w * s.h; ++i) picture.insert(picture.end(), {17, 200, 255, 0});
    const std::vector<uint8_t> before = picture;
    ASSERT_TRUE(gaussian_blur_rgba(picture, s.w, s.h).ok());
    EXPECT_EQ(picture, before);
  }
}

TEST(GaussianBlur, RepeatsEdgePixelsOfNarrowPictures) {
  // Black next to white, one row: beyond the left edge everything is black,
  // beyond the right edge white, so the two results are mirror images around
  // 255/2 and the black pixel gets the weight of the 38 taps right of centre.
  std::vector<uint8_t> picture = {0, 0, 0, 0, 255, 255, 255, 255};
  ASSERT_TRUE(gaussian_blur_rgba(picture, 2, 1).ok());
  double sum = 0;
  for (int i = 0; i < 77; ++i) sum += std::exp(-0.5 * std::pow((i - 38) / 12.0, 2));
  const int left = static_cast<int>(std::round(255 * (1 - 1 / sum) / 2));
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(picture[c], left);
    EXPECT_EQ(picture[4 + c], 255 - left);
  }
}

TEST(GaussianBlur, RefusesShortBuffersAndLeavesExtraBytesAlone) {
  std::vector<uint8_t> shortbuf(4 * 3 * 4 - 1, 9);
  auto r = gaussian_blur_rgba(shortbuf, 4, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "RGBA buffer does not match 4x3");
  EXPECT_EQ(shortbuf, std::vector<uint8_t>(47, 9));

  // A size whose byte count does not fit in 64 bits is refused, not wrapped.
  auto huge = gaussian_blur_rgba(shortbuf, 0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().display(), "RGBA buffer does not match 4294967295x4294967295");

  std::vector<uint8_t> longer = random_rgba(5, 4, 7);
  longer.insert(longer.end(), {1, 2, 3});
  ASSERT_TRUE(gaussian_blur_rgba(longer, 5, 4).ok());
  EXPECT_EQ(std::vector<uint8_t>(longer.end() - 3, longer.end()), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace fw::screenshot
