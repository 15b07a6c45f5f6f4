#include "tracking/screenshot/jpeg.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/jpeg_decode.hpp"

namespace fw::screenshot {
namespace {

// The standard tables of ITU-T T.81 Annex K, quantisation in natural order.
constexpr std::array<int, 64> LUMINANCE_QUANT = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> CHROMINANCE_QUANT = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

struct Huffman {
  std::vector<int> counts;  // codes of each length 1..16
  std::vector<int> symbols;
  bool operator==(const Huffman&) const = default;
};

const Huffman DC_LUMINANCE = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                              {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const Huffman DC_CHROMINANCE = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const Huffman AC_LUMINANCE = {
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const Huffman AC_CHROMINANCE = {
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

// The natural position of each coefficient in the zig-zag order that DQT
// uses: walk the anti-diagonals, alternating direction.
std::array<int, 64> zigzag_to_natural() {
  std::array<int, 64> order{};
  int i = 0;
  for (int d = 0; d < 15; ++d) {
    for (int k = 0; k <= d; ++k) {
      const int row = d % 2 == 0 ? d - k : k;
      const int col = d - row;
      if (row < 8 && col < 8) order[i++] = row * 8 + col;
    }
  }
  return order;
}

std::array<int, 64> scaled(const std::array<int, 64>& table, int quality) {
  int q = quality == 0 ? 1 : std::min(quality, 100);
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::array<int, 64> out{};
  for (int i = 0; i < 64; ++i) out[i] = std::clamp((table[i] * scale + 50) / 100, 1, 255);
  return out;
}

// The markers of a JPEG file, read as T.81 lays them out.
struct Parsed {
  std::vector<uint8_t> markers;  // in file order, SOI and EOI included
  std::optional<std::vector<uint8_t>> app0, sof0, sos;
  std::map<int, std::array<int, 64>> quant;  // by table id, natural order
  std::map<int, int> quant_precision;
  std::map<std::pair<int, int>, Huffman> huffman;  // by (class, id)
  bool eoi_at_end = false;
};

Parsed parse(const std::vector<uint8_t>& f) {
  Parsed p;
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) {
    ADD_FAILURE() << "no SOI";
    return p;
  }
  p.markers.push_back(0xD8);
  const std::array<int, 64> natural = zigzag_to_natural();
  size_t pos = 2;
  while (pos + 1 < f.size()) {
    if (f[pos] != 0xFF) {
      ADD_FAILURE() << "expected a marker at " << pos;
      return p;
    }
    const uint8_t m = f[pos + 1];
    pos += 2;
    p.markers.push_back(m);
    if (m == 0xD9) {
      p.eoi_at_end = pos == f.size();
      return p;
    }
    const size_t len = (size_t{f[pos]} << 8) | f[pos + 1];
    const std::vector<uint8_t> body(f.begin() + pos + 2, f.begin() + pos + len);
    pos += len;
    if (m == 0xE0) p.app0 = body;
    if (m == 0xC0) p.sof0 = body;
    if (m == 0xDB) {
      for (size_t i = 0; i + 65 <= body.size(); i += 65) {
        const int id = body[i] & 0x0F;
        p.quant_precision[id] = body[i] >> 4;
        for (int z = 0; z < 64; ++z) p.quant[id][natural[z]] = body[i + 1 + z];
      }
    }
    if (m == 0xC4) {
      size_t i = 0;
      while (i + 17 <= body.size()) {
        Huffman h;
        int total = 0;
        for (int l = 0; l < 16; ++l) {
          h.counts.push_back(body[i + 1 + l]);
          total += body[i + 1 + l];
        }
        h.symbols.assign(body.begin() + i + 17, body.begin() + i + 17 + total);
        p.huffman[{body[i] >> 4, body[i] & 0x0F}] = h;
        i += 17 + total;
      }
    }
    if (m == 0xDA) {
      p.sos = body;
      // Entropy-coded data: runs until a marker other than a stuffed 0xFF00
      // or a restart marker.
      while (pos + 1 < f.size() &&
             !(f[pos] == 0xFF && f[pos + 1] != 0x00 && (f[pos + 1] < 0xD0 || f[pos + 1] > 0xD7)))
        ++pos;
    }
  }
  ADD_FAILURE() << "no EOI";
  return p;
}

std::vector<uint8_t> gradient_rgb(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      v.insert(v.end(), {static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h),
                         static_cast<uint8_t>(128 + (x + y) % 64)});
  return v;
}

TEST(JpegEncode, StandardHuffmanTablesAreWellFormed) {
  // Guards the test's own copy of the tables: each AC table lists every
  // run/size symbol once, and the code counts add up.
  std::set<int> ac;
  for (int run = 0; run < 16; ++run)
    for (int size = 1; size <= 10; ++size) ac.insert(run << 4 | size);
  ac.insert({0x00, 0xF0});
  for (const Huffman* h : {&DC_LUMINANCE, &DC_CHROMINANCE, &AC_LUMINANCE, &AC_CHROMINANCE}) {
    int total = 0;
    for (int c : h->counts) total += c;
    EXPECT_EQ(total, static_cast<int>(h->symbols.size()));
  }
  EXPECT_EQ(std::set<int>(AC_LUMINANCE.symbols.begin(), AC_LUMINANCE.symbols.end()), ac);
  EXPECT_EQ(std::set<int>(AC_CHROMINANCE.symbols.begin(), AC_CHROMINANCE.symbols.end()), ac);
  EXPECT_EQ(AC_LUMINANCE.symbols.size(), 162u);
  EXPECT_EQ(AC_CHROMINANCE.symbols.size(), 162u);
}

TEST(JpegEncode, WritesBaselineJfifWithScaledStandardTables) {
  const uint32_t w = 37, h = 21;  // neither a multiple of 8
  const std::vector<uint8_t> rgb = gradient_rgb(w, h);
  for (int quality : {0, 1, 50, 70, 100, 255}) {
    SCOPED_TRACE(quality);
    auto jpeg = encode_jpeg(rgb, w, h, static_cast<uint8_t>(quality));
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().display();
    const Parsed p = parse(*jpeg);

    ASSERT_GE(p.markers.size(), 2u);
    EXPECT_EQ(p.markers[1], 0xE0) << "APP0 follows SOI";
    ASSERT_TRUE(p.app0.has_value());
    EXPECT_EQ(std::string(p.app0->begin(), p.app0->begin() + 5), std::string("JFIF\0", 5));
    for (uint8_t m : p.markers) {
      const bool other_frame = m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
      EXPECT_FALSE(other_frame) << "marker " << int{m} << ": not baseline sequential Huffman";
    }
    EXPECT_EQ(std::count(p.markers.begin(), p.markers.end(), 0xDA), 1) << "one scan";
    EXPECT_TRUE(p.eoi_at_end);

    ASSERT_TRUE(p.sof0.has_value());
    const std::vector<uint8_t> frame = {8, 0, 21, 0, 37, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_EQ(*p.sof0, frame) << "8-bit, 37x21, Y Cb Cr at 1x1 each, tables 0 1 1";
    ASSERT_TRUE(p.sos.has_value());
    const std::vector<uint8_t> scan = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    EXPECT_EQ(*p.sos, scan);

    EXPECT_EQ(p.quant.size(), 2u);
    EXPECT_EQ(p.quant_precision.at(0), 0);
    EXPECT_EQ(p.quant_precision.at(1), 0);
    EXPECT_EQ(p.quant.at(0), scaled(LUMINANCE_QUANT, quality));
    EXPECT_EQ(p.quant.at(1), scaled(CHROMINANCE_QUANT, quality));

    EXPECT_EQ(p.huffman.size(), 4u);
    EXPECT_EQ(p.huffman.at({0, 0}), DC_LUMINANCE);
    EXPECT_EQ(p.huffman.at({1, 0}), AC_LUMINANCE);
    EXPECT_EQ(p.huffman.at({0, 1}), DC_CHROMINANCE);
    EXPECT_EQ(p.huffman.at({1, 1}), AC_CHROMINANCE);
  }
  EXPECT_EQ(scaled(LUMINANCE_QUANT, 50), LUMINANCE_QUANT);
  std::array<int, 64> ones{};
  ones.fill(1);
  EXPECT_EQ(scaled(CHROMINANCE_QUANT, 100), ones);
}

TEST(JpegEncode, QualitiesOutsideOneToHundredActAsTheNearestEnd) {
  const std::vector<uint8_t> rgb = gradient_rgb(16, 16);
  EXPECT_EQ(encode_jpeg(rgb, 16, 16, 0).value(), encode_jpeg(rgb, 16, 16, 1).value());
  EXPECT_EQ(encode_jpeg(rgb, 16, 16, 255).value(), encode_jpeg(rgb, 16, 16, 100).value());
  EXPECT_EQ(encode_jpeg(rgb, 16, 16, 101).value(), encode_jpeg(rgb, 16, 16, 100).value());
  EXPECT_NE(encode_jpeg(rgb, 16, 16, 99).value(), encode_jpeg(rgb, 16, 16, 100).value());
}

TEST(JpegEncode, DecodesBackToThePicture) {
  // Four 16x16 patches (red, green, blue, white) over a gradient: the colours
  // must come back in RGB order, unshifted, with full-resolution chroma.
  const uint32_t w = 40, h = 35;
  std::vector<uint8_t> rgb = gradient_rgb(w, h);
  const std::array<std::array<uint8_t, 3>, 4> colours = {
      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x)
      for (int c = 0; c < 3; ++c) rgb[(y * w + x) * 3 + c] = colours[(y / 16) * 2 + x / 16][c];

  auto jpeg = encode_jpeg(rgb, w, h, 95);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().display();
  auto decoded = testing::decode_jpeg(*jpeg);
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  EXPECT_EQ(decoded->width, w);
  EXPECT_EQ(decoded->height, h);
  EXPECT_EQ(decoded->components, 3);
  ASSERT_EQ(decoded->rgb.size(), rgb.size());
  for (int patch = 0; patch < 4; ++patch) {
    const uint32_t x = (patch % 2) * 16 + 8, y = (patch / 2) * 16 + 8;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(decoded->rgb[(y * w + x) * 3 + c], colours[patch][c], 6)
          << "patch " << patch << " channel " << c;
  }
  double total = 0;
  for (size_t i = 0; i < rgb.size(); ++i) total += std::abs(int{decoded->rgb[i]} - int{rgb[i]});
  EXPECT_LT(total / rgb.size(), 3.0);
}

TEST(JpegEncode, ReportsFailuresAsErrors) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    std::string cause;
  };
  const Case cases[] = {
      {0, 0, 0, "Empty JPEG image (DNL not supported)"},
      {70000, 1, 70000 * 3, "Maximum supported image dimension is 65500 pixels"},
      {4, 4, 47, "an RGB buffer of 47 bytes does not hold 4x4 pixels"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> rgb(c.bytes, 100);
    auto r = encode_jpeg(rgb, c.w, c.h, 70);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "JPEG encode failed");
    EXPECT_EQ(r.error().cause(), c.cause);
  }
}

}  // namespace
}  // namespace fw::screenshot
