#include "platform/linux/pixel_format.hpp"

#include <gtest/gtest.h>

namespace fw::platform::x11 {
namespace {

TEST(PixelFormat, ConvertsEachLayout) {
  struct Case {
    const char* what;
    PixelFormat format;
    std::vector<uint8_t> pixel;  // one pixel as stored
    std::array<uint8_t, 4> want;
  } cases[] = {
      {"32-bit BGRX, LSB first",
       {24, 32, 32, false, 0xFF0000, 0x00FF00, 0x0000FF},
       {0x30, 0x20, 0x10, 0x99},
       {0x10, 0x20, 0x30, 255}},
      {"32-bit XRGB, MSB first",
       {24, 32, 32, true, 0xFF0000, 0x00FF00, 0x0000FF},
       {0x99, 0x10, 0x20, 0x30},
       {0x10, 0x20, 0x30, 255}},
      {"32-bit RGBX masks (BGR visual)",
       {24, 32, 32, false, 0x0000FF, 0x00FF00, 0xFF0000},
       {0x10, 0x20, 0x30, 0x00},
       {0x10, 0x20, 0x30, 255}},
      {"depth 32 ignores the alpha byte",
       {32, 32, 32, false, 0xFF0000, 0x00FF00, 0x0000FF},
       {0x03, 0x02, 0x01, 0x00},
       {0x01, 0x02, 0x03, 255}},
      {"24-bit packed, LSB first",
       {24, 24, 32, false, 0xFF0000, 0x00FF00, 0x0000FF},
       {0x30, 0x20, 0x10},
       {0x10, 0x20, 0x30, 255}},
      {"24-bit packed, MSB first",
       {24, 24, 32, true, 0xFF0000, 0x00FF00, 0x0000FF},
       {0x10, 0x20, 0x30},
       {0x10, 0x20, 0x30, 255}},
      {"30-bit deep colour keeps the high bits",
       {30, 32, 32, false, 0x3FF00000, 0x000FFC00, 0x000003FF},
       // red 0x3FF, green 0x200, blue 0x004
       {0x04, 0x00, 0xF8, 0x3F},
       {0xFF, 0x80, 0x01, 255}},
      {"short masks are scaled to 0-255",
       {24, 32, 32, false, 0x1F << 11, 0x3F << 5, 0x1F},
       // red 31, green 0, blue 16
       {0x10, 0xF8, 0x00, 0x00},
       {255, 0, 132, 255}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(check_pixel_format(c.format).ok()) << c.what;
    std::array<uint8_t, 4> out{};
    convert_to_rgba(c.format, c.pixel.data(), c.pixel.size(), 1, 1, out.data());
    EXPECT_EQ(out, c.want) << c.what;
  }
}

TEST(PixelFormat, RowsUseTheStride) {
  PixelFormat f{24, 24, 32, false, 0xFF0000, 0x00FF00, 0x0000FF};
  // 3 pixels of 3 bytes = 9 bytes, padded to 12.
  ASSERT_EQ(row_stride(f, 3), 12u);
  std::vector<uint8_t> src(24, 0);
  src[12 + 6] = 0xAA;  // row 1, pixel 2, blue
  std::vector<uint8_t> out(3 * 2 * 4);
  convert_to_rgba(f, src.data(), 12, 3, 2, out.data());
  EXPECT_EQ(out[(3 + 2) * 4 + 2], 0xAA);
  EXPECT_EQ(out[(3 + 2) * 4 + 3], 255);
  EXPECT_EQ(out[2 * 4 + 2], 0);
  EXPECT_EQ(row_stride(PixelFormat{}, 1281), 1281u * 4);
}

TEST(PixelFormat, RefusesWhatItCannotConvert) {
  PixelFormat sixteen{16, 16, 32, false, 0xF800, 0x07E0, 0x001F};
  PixelFormat no_mask{24, 32, 32, false, 0xFF0000, 0, 0xFF};
  PixelFormat split_mask{24, 32, 32, false, 0xF0F000, 0x00FF00, 0xFF};
  PixelFormat wide_mask{24, 24, 32, false, 0xFF000000, 0x00FF00, 0xFF};
  PixelFormat odd_pad{24, 32, 7, false, 0xFF0000, 0x00FF00, 0xFF};
  for (const auto& f : {sixteen, no_mask, split_mask, wide_mask, odd_pad})
    EXPECT_FALSE(check_pixel_format(f).ok());
  EXPECT_NE(check_pixel_format(sixteen).error().display().find("16 bits"), std::string::npos);
}

TEST(PixelFormat, Bands) {
  const auto rows = [](const std::vector<Band>& bands) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& b : bands) out.emplace_back(b.y, b.rows);
    return out;
  };
  using V = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(rows(plan_bands(10, 100, 1000)), (V{{0, 10}}));
  EXPECT_EQ(rows(plan_bands(10, 100, 999)), (V{{0, 9}, {9, 1}}));
  EXPECT_EQ(rows(plan_bands(10, 100, 300)), (V{{0, 3}, {3, 3}, {6, 3}, {9, 1}}));
  EXPECT_EQ(rows(plan_bands(3, 100, 50)), (V{{0, 1}, {1, 1}, {2, 1}}));  // one row at least
  EXPECT_TRUE(plan_bands(0, 100, 50).empty());
}

}  // namespace
}  // namespace fw::platform::x11
