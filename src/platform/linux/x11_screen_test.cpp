#include "platform/linux/x11_screen.hpp"

#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include "testing/desktop/x11_fixture.hpp"

namespace fw::platform::x11 {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// The pixel value of a colour in Xvfb's 24-bit TrueColor visual.
uint32_t pixel_of(Rgb c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }

::testing::AssertionResult pixel_is(const RgbaImage& img, uint32_t x, uint32_t y, Rgb c) {
  const size_t i = (size_t{y} * img.width + x) * 4;
  const uint8_t* p = &img.pixels[i];
  if (p[0] == c.r && p[1] == c.g && p[2] == c.b && p[3] == 255)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << int(p[0]) << ","
                                       << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
}

class X11ScreenTest : public fw::testing::X11Fixture {
 protected:
  // RandR 1.5 lets a client define monitors; the tests use that to make
  // several, and to take one away.
  void add_monitor(const std::string& name, int16_t x0, int16_t y0, uint16_t w, uint16_t h,
                   bool primary) {
    xcb_randr_monitor_info_t info{};
    info.name = x().atom(name);
    info.primary = primary;
    info.x = x0;
    info.y = y0;
    info.width = w;
    info.height = h;
    // libxcb's xcb_randr_set_monitor leaves a part of its request vector
    // unset (and trips an assertion in xcb_send_request), so the request is
    // put together here.
    xcb_randr_set_monitor_request_t req{};
    req.window = x().root();
    iovec parts[4] = {};
    parts[2] = {&req, sizeof req};
    parts[3] = {&info, sizeof info};
    xcb_protocol_request_t proto = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_void_cookie_t cookie{xcb_send_request(x().get(), XCB_REQUEST_CHECKED, parts + 2, &proto)};
    xcb_generic_error_t* e = xcb_request_check(x().get(), cookie);
    ASSERT_EQ(e, nullptr) << "SetMonitor failed";
  }
  void delete_monitor(const std::string& name) {
    xcb_generic_error_t* e = xcb_request_check(
        x().get(), xcb_randr_delete_monitor_checked(x().get(), x().root(), x().atom(name)));
    ASSERT_EQ(e, nullptr) << "DeleteMonitor failed";
  }
  Monitor find(const std::vector<Monitor>& all, const std::string& name) {
    for (const auto& m : all)
      if (m.name == name) return m;
    ADD_FAILURE() << "no monitor " << name;
    return {};
  }
};

// Xvfb names no primary output: its one monitor is taken as the primary one.
TEST_F(X11ScreenTest, XvfbHasOneMonitorTakenAsPrimary) {
  X11Screen screen(conn_);
  auto monitors = screen.monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().display();
  ASSERT_EQ(monitors->size(), 1u);
  const Monitor& m = monitors->front();
  EXPECT_EQ(m.name, "screen");
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.width, 1280u);
  EXPECT_EQ(m.height, 800u);
  EXPECT_TRUE(m.is_primary);
}

TEST_F(X11ScreenTest, WithoutAPrimaryOutputOnlyTheFirstMonitorIsPrimary) {
  add_monitor("LEFT-1", 0, 0, 640, 800, false);
  add_monitor("RIGHT-1", 640, 0, 640, 800, false);
  X11Screen screen(conn_);
  auto monitors = screen.monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().display();
  ASSERT_GE(monitors->size(), 2u);
  EXPECT_TRUE(monitors->front().is_primary);
  for (size_t i = 1; i < monitors->size(); ++i) EXPECT_FALSE((*monitors)[i].is_primary) << i;
}

TEST_F(X11ScreenTest, SeveralMonitorsWithNamesAndPrimaryFlag) {
  add_monitor("LEFT-1", 0, 0, 640, 800, true);
  add_monitor("RIGHT-1", 640, 0, 640, 800, false);
  X11Screen screen(conn_);
  auto monitors = screen.monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().display();
  Monitor left = find(*monitors, "LEFT-1"), right = find(*monitors, "RIGHT-1");
  EXPECT_TRUE(left.is_primary);
  EXPECT_FALSE(right.is_primary);
  EXPECT_EQ(right.x, 640);
  EXPECT_EQ(right.width, 640u);
  EXPECT_EQ(right.height, 800u);

  // Each monitor's capture is its own part of the screen.
  const Rgb red{255, 0, 0}, blue{0, 0, 255};
  x().create_window(0, 0, 640, 800, pixel_of(red));
  x().create_window(640, 0, 640, 800, pixel_of(blue));
  x().sync();
  auto l = screen.capture(left), r = screen.capture(right);
  ASSERT_TRUE(l.ok()) << l.error().display();
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE(pixel_is(*l, 639, 799, red));
  EXPECT_TRUE(pixel_is(*r, 0, 0, blue));
}

// A monitor's name is an atom any client may choose, in any bytes; the name
// given is text (bad bytes become U+FFFD), and the monitor is still found
// again by it for its capture.
TEST_F(X11ScreenTest, MonitorNameThatIsNotUtf8BecomesText) {
  add_monitor("DP-\xff\xc3", 0, 0, 640, 800, true);
  add_monitor("caf\xc3\xa9", 640, 0, 640, 800, false);
  X11Screen screen(conn_);
  auto monitors = screen.monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().display();
  const Monitor bad = find(*monitors, "DP-\uFFFD\uFFFD");
  EXPECT_EQ(find(*monitors, "caf\u00e9").x, 640);
  EXPECT_TRUE(bad.is_primary);
  EXPECT_EQ(bad.width, 640u);
  auto image = screen.capture(bad);
  ASSERT_TRUE(image.ok()) << image.error().display();
  EXPECT_EQ(image->width, 640u);
}

TEST_F(X11ScreenTest, CapturesKnownColoursAsRgbaByBothPaths) {
  const Rgb orange{255, 128, 16}, teal{0, 128, 128};
  x().create_window(100, 50, 200, 100, pixel_of(orange));
  x().create_window(1180, 700, 100, 100, pixel_of(teal));
  x().sync();

  X11Screen shm(conn_);
  // Bands of 3 rows (or fewer) force many GetImage requests.
  X11Screen banded(conn_, {.use_shm = false, .max_band_bytes = 1280 * 4 * 3 + 7});
  auto monitors = shm.monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().display();
  const Monitor m = monitors->front();

  auto a = shm.capture(m);
  ASSERT_TRUE(a.ok()) << a.error().display();
  EXPECT_TRUE(shm.TEST_last_capture_used_shm());
  auto b = banded.capture(m);
  ASSERT_TRUE(b.ok()) << b.error().display();
  EXPECT_FALSE(banded.TEST_last_capture_used_shm());

  for (const RgbaImage* img : {&*a, &*b}) {
    EXPECT_EQ(img->width, 1280u);
    EXPECT_EQ(img->height, 800u);
    ASSERT_EQ(img->pixels.size(), 1280u * 800 * 4);
    EXPECT_TRUE(pixel_is(*img, 100, 50, orange));
    EXPECT_TRUE(pixel_is(*img, 299, 149, orange));
    EXPECT_TRUE(pixel_is(*img, 1180, 700, teal));
    EXPECT_TRUE(pixel_is(*img, 1279, 799, teal));
  }
  EXPECT_EQ(a->pixels, b->pixels);
}

TEST_F(X11ScreenTest, MonitorGoneOrOddFailsWithoutCrashing) {
  add_monitor("EXTRA-1", 0, 0, 320, 200, false);
  X11Screen screen(conn_);
  auto monitors = screen.monitors();
  ASSERT_TRUE(monitors.ok());
  Monitor extra = find(*monitors, "EXTRA-1");
  ASSERT_TRUE(screen.capture(extra).ok());

  delete_monitor("EXTRA-1");
  auto gone = screen.capture(extra);
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().display().find("no longer connected"), std::string::npos)
      << gone.error().display();

  Monitor moved = find(*monitors, "screen");
  moved.x = 10;
  EXPECT_FALSE(screen.capture(moved).ok());

  Monitor empty = find(*monitors, "screen");
  empty.width = 0;
  auto e = screen.capture(empty);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().display().find("no area"), std::string::npos);

  Monitor huge = find(*monitors, "screen");
  huge.width = 30000;
  huge.height = 30000;
  auto h = screen.capture(huge);
  ASSERT_FALSE(h.ok());
  EXPECT_NE(h.error().display().find("too large"), std::string::npos);
}

class X11Screen16BitTest : public fw::testing::X11Fixture {
 protected:
  std::string screen_spec() const override { return "640x480x16"; }
};

// The failure names the depth it cannot read, and no permission.
TEST_F(X11Screen16BitTest, UnsupportedVisualFailsClearly) {
  X11Screen screen(conn_);
  auto monitors = screen.monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().display();
  auto got = screen.capture(monitors->front());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(),
            "reading the screen's pixels: unsupported pixel size: 16 bits (depth 16)");
}

// A Xinerama desktop of two X screens: RandR lists a monitor for the first
// head only, so each head is captured as its own monitor. (Xvfb puts every
// screen at the origin, so the heads overlap there.)
class X11ScreenXineramaTest : public fw::testing::X11Fixture {
 protected:
  std::string screen_spec() const override { return "1920x1080x24"; }
  std::vector<std::string> server_args() const override {
    return {"-screen", "1", "1280x1024x24", "+xinerama"};
  }
};

TEST_F(X11ScreenXineramaTest, EachHeadIsAMonitorOfItsOwn) {
  const Rgb green{0, 200, 0};
  x().create_window(0, 0, 100, 100, pixel_of(green));
  x().sync();
  X11Screen screen(conn_);
  auto monitors = screen.monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error().display();
  ASSERT_EQ(monitors->size(), 2u);
  const Monitor first = (*monitors)[0], second = (*monitors)[1];
  EXPECT_EQ(first.name, "screen") << "RandR's name for the head it knows";
  EXPECT_EQ(first.width, 1920u);
  EXPECT_EQ(first.height, 1080u);
  EXPECT_TRUE(first.is_primary);
  EXPECT_EQ(second.name, "XINERAMA-1");
  EXPECT_EQ(second.width, 1280u);
  EXPECT_EQ(second.height, 1024u);
  EXPECT_FALSE(second.is_primary);
  for (const Monitor& m : *monitors) {
    auto image = screen.capture(m);
    ASSERT_TRUE(image.ok()) << m.name << ": " << image.error().display();
    EXPECT_EQ(image->width, m.width);
    EXPECT_EQ(image->height, m.height);
    EXPECT_TRUE(pixel_is(*image, 99, 99, green)) << m.name;
  }
}

TEST(MonitorsOf, XineramaHeadsOnlyWhereRandrMissesOne) {
  const Monitor left{"DP-1", 0, 0, 1920, 1080, false};
  const Monitor right{"DP-2", 1920, 0, 1280, 1024, true};
  const XineramaHead left_head{0, 0, 1920, 1080}, right_head{1920, 0, 1280, 1024};
  const Monitor whole{"screen", 0, 0, 3200, 1080, false};
  struct Case {
    const char* what;
    std::vector<Monitor> randr;
    std::vector<XineramaHead> heads;
    std::vector<Monitor> want;
  } cases[] = {
      {"no Xinerama", {left, right}, {}, {left, right}},
      {"every head known to RandR", {right, left}, {left_head, right_head}, {right, left}},
      {"RandR knows the first head only",
       {left},
       {left_head, right_head},
       {left, {"XINERAMA-1", 1920, 0, 1280, 1024, false}}},
      {"RandR sees one screen across both",
       {whole},
       {left_head, right_head},
       {{"XINERAMA-0", 0, 0, 1920, 1080, false}, {"XINERAMA-1", 1920, 0, 1280, 1024, false}}},
      {"no RandR at all", {}, {right_head}, {{"XINERAMA-0", 1920, 0, 1280, 1024, false}}},
      {"a known head keeps its primary flag",
       {right},
       {left_head, right_head},
       {{"XINERAMA-0", 0, 0, 1920, 1080, false}, right}},
  };
  const auto same = [](const Monitor& a, const Monitor& b) {
    return a.name == b.name && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height && a.is_primary == b.is_primary;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Monitor> got = monitors_of(c.randr, c.heads);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(same(got[i], c.want[i])) << i << ": " << got[i].name;
  }
}

// Only the X server's refusal speaks of permission; every other error of a
// pixel read names itself.
TEST(PixelReadError, PermissionOnlyWhenTheServerRefused) {
  xcb_generic_error_t refused{};
  refused.error_code = XCB_ACCESS;
  EXPECT_EQ(pixel_read_error(refused, "reading pixels").display(),
            "reading pixels: the X server refused the request (BadAccess (10)): permission denied");
  xcb_generic_error_t bad_match{};
  bad_match.error_code = XCB_MATCH;
  EXPECT_EQ(pixel_read_error(bad_match, "reading pixels").display(),
            "reading pixels: BadMatch (8)");
}

}  // namespace
}  // namespace fw::platform::x11
