#include "tracking/screenshot/capture_monitor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fake_screen.hpp"
#include "testing/jpeg_decode.hpp"
#include "tracking/screenshot/blur.hpp"
#include "tracking/screenshot/jpeg.hpp"

namespace fw::screenshot {
namespace {

using platform::Monitor;
using platform::RgbaImage;
using std::chrono::system_clock;

const system_clock::time_point TICK = system_clock::from_time_t(1'700'000'000);

// Two monitors side by side; the second one is primary.
void add_two_monitors(testing::FakeScreen& screen) {
  screen.add_monitor(Monitor{"DP-1", 0, 0, 64, 48, false});
  screen.add_monitor(Monitor{"HDMI-1", 64, 0, 40, 30, true});
}

std::vector<uint8_t> rgb_of(const RgbaImage& image) {
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    rgb.insert(rgb.end(), image.pixels.begin() + i, image.pixels.begin() + i + 3);
  return rgb;
}

double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double total = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) total += std::abs(int{a[i]} - int{b[i]});
  return a.empty() ? 0 : total / a.size();
}

TEST(CaptureMonitor, EncodesTheMonitorsPictureWithItsDescription) {
  testing::FakeScreen screen;
  add_two_monitors(screen);
  auto monitors = screen.monitors().value();
  for (uint32_t index : {0u, 1u}) {
    SCOPED_TRACE(index);
    auto image = capture_monitor(screen, monitors[index], index, 100, false, TICK);
    ASSERT_TRUE(image.ok()) << image.error().display();
    EXPECT_EQ(image->monitor_name, monitors[index].name);
    EXPECT_EQ(image->monitor_index, index);
    EXPECT_EQ(image->width, monitors[index].width);
    EXPECT_EQ(image->height, monitors[index].height);
    EXPECT_EQ(image->is_primary, index == 1);
    EXPECT_FALSE(image->blurred);
    EXPECT_EQ(image->captured_at, TICK);

    // The file holds the monitor's own picture: red, green and blue in that
    // order, alpha gone.
    auto decoded = testing::decode_jpeg(image->jpeg);
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(decoded->width, monitors[index].width);
    EXPECT_EQ(decoded->height, monitors[index].height);
    const RgbaImage shown =
        testing::FakeScreen::pattern(monitors[index].width, monitors[index].height, index);
    EXPECT_LT(mean_difference(decoded->rgb, rgb_of(shown)), 2.0);
  }
  EXPECT_EQ(screen.captured(), (std::vector<std::string>{"DP-1", "HDMI-1"}));

  // The quality reaches the encoder.
  auto rough = capture_monitor(screen, monitors[0], 0, 10, false, TICK);
  auto fine = capture_monitor(screen, monitors[0], 0, 100, false, TICK);
  ASSERT_TRUE(rough.ok() && fine.ok());
  EXPECT_LT(rough->jpeg.size(), fine->jpeg.size());
}

// The encoder is given exactly the monitor's red, green and blue bytes: the
// file equals one encoded from them, for an odd number of pixels too.
TEST(CaptureMonitor, EncodesExactlyThePicturesColourBytes) {
  for (const Monitor& m :
       {Monitor{"DP-1", 0, 0, 64, 48, true}, Monitor{"DP-2", 0, 0, 7, 5, true}}) {
    SCOPED_TRACE(m.name);
    testing::FakeScreen screen;
    screen.add_monitor(m);
    auto image = capture_monitor(screen, m, 0, 100, false, TICK);
    ASSERT_TRUE(image.ok()) << image.error().display();
    auto expected = encode_jpeg(rgb_of(testing::FakeScreen::pattern(m.width, m.height, 0)), m.width,
                                m.height, 100);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(image->jpeg, *expected);
  }
}

TEST(CaptureMonitor, BlursBeforeEncodingWhenAsked) {
  testing::FakeScreen screen;
  add_two_monitors(screen);
  const Monitor m = screen.monitors().value()[0];
  auto image = capture_monitor(screen, m, 0, 100, true, TICK);
  ASSERT_TRUE(image.ok()) << image.error().display();
  EXPECT_TRUE(image->blurred);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);

  const std::vector<uint8_t> sharp = rgb_of(testing::FakeScreen::pattern(64, 48, 0));
  std::vector<uint8_t> expected = sharp;
  ASSERT_TRUE(gaussian_blur_rgb(expected, 64, 48).ok());
  auto decoded = testing::decode_jpeg(image->jpeg);
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  EXPECT_LT(mean_difference(decoded->rgb, expected), 1.5);
  EXPECT_GT(mean_difference(decoded->rgb, sharp), 20.0);
}

TEST(CaptureMonitor, RefusesPicturesWhoseBufferDoesNotMatchTheirSize) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    bool blur;
    std::string error;
  };
  const Case cases[] = {
      {4, 3, 47, true, "RGBA buffer does not match 4x3"},
      {4, 3, 47, false, "RGBA buffer size mismatch (expected 48, got 47)"},
      {4, 3, 52, true, "RGBA buffer size mismatch (expected 48, got 52)"},
      {4, 3, 52, false, "RGBA buffer size mismatch (expected 48, got 52)"},
      // Sizes whose byte count does not fit in 64 bits are neither wrapped
      // nor truncated.
      {0xFFFFFFFFu, 0xFFFFFFFFu, 16, true, "RGBA buffer does not match 4294967295x4294967295"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 16, false,
       "RGBA buffer size mismatch (expected 73786976260478468100, got 16)"},
      {0x80000000u, 2, 0, false, "RGBA buffer size mismatch (expected 17179869184, got 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    testing::FakeScreen screen;
    add_two_monitors(screen);
    screen.set_picture("DP-1", RgbaImage{c.w, c.h, std::vector<uint8_t>(c.bytes, 7)});
    auto image = capture_monitor(screen, screen.monitors().value()[0], 0, 70, c.blur, TICK);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().display(), c.error);
  }
}

TEST(CaptureMonitor, WrapsCaptureAndEncoderFailures) {
  testing::FakeScreen screen;
  add_two_monitors(screen);
  const std::vector<Monitor> listed = screen.monitors().value();

  screen.set_capture_failure("DP-1", Error::msg("the display refused the copy"));
  auto refused = capture_monitor(screen, listed[0], 0, 70, false, TICK);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().outermost(), "screen capture failed");
  EXPECT_EQ(refused.error().display(), "screen capture failed: the display refused the copy");

  // A monitor listed on this tick but unplugged before its capture.
  screen.remove_after_next_list("HDMI-1");
  const std::vector<Monitor> again = screen.monitors().value();
  ASSERT_EQ(again.size(), 2u);
  auto gone = capture_monitor(screen, again[1], 1, 70, true, TICK);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "screen capture failed: monitor HDMI-1 is no longer connected");
  EXPECT_EQ(screen.monitors().value().size(), 1u);

  // A picture the encoder cannot take.
  screen.set_capture_failure("DP-1", std::nullopt);
  screen.set_picture("DP-1", RgbaImage{0, 0, {}});
  auto empty = capture_monitor(screen, listed[0], 0, 70, true, TICK);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().outermost(), "JPEG encode failed");
}

}  // namespace
}  // namespace fw::screenshot
