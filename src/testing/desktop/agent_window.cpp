#include "testing/desktop/agent_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "platform/linux/x11_screen.hpp"

namespace fw::testing {

std::optional<xcb_window_t> agent_window(X11TestClient& x, pid_t pid, std::string_view role) {
  const xcb_atom_t pid_atom = x.atom("_NET_WM_PID");
  const xcb_atom_t role_atom = x.atom("WM_WINDOW_ROLE");
  for (xcb_window_t w : x.top_level_windows()) {
    if (x.cardinal_property(w, pid_atom) == static_cast<uint32_t>(pid) &&
        x.text_property(w, role_atom) == role)
      return w;
  }
  return std::nullopt;
}

Result<platform::RgbaImage> capture_window(X11TestClient& x, xcb_window_t window) {
  const auto rect = x.geometry(window);
  if (!rect) return Error::msg("the window is gone");
  // The agent's own screen reader, on a connection of its own: the whole
  // screen, then the window's part of it.
  FW_TRY(auto conn, platform::x11::Connection::open(x.display()));
  platform::x11::X11Screen screen(conn);
  FW_TRY(auto monitors, screen.monitors());
  if (monitors.empty()) return Error::msg("the display has no monitor");
  platform::Monitor whole{"screen", 0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels,
                          false};
  // Capture takes a listed monitor; on a private Xvfb the one monitor is the
  // whole screen.
  for (const auto& m : monitors)
    if (m.x == 0 && m.y == 0) whole = m;
  FW_TRY(auto shot, screen.capture(whole));

  const int64_t left = std::max<int64_t>(rect->x, 0), top = std::max<int64_t>(rect->y, 0);
  const int64_t right = std::min<int64_t>(int64_t{rect->x} + rect->width, shot.width);
  const int64_t bottom = std::min<int64_t>(int64_t{rect->y} + rect->height, shot.height);
  if (right <= left || bottom <= top) return Error::msg("the window is off the screen");
  platform::RgbaImage out;
  out.width = static_cast<uint32_t>(right - left);
  out.height = static_cast<uint32_t>(bottom - top);
  out.pixels.reserve(size_t{out.width} * out.height * 4);
  for (int64_t row = top; row < bottom; ++row) {
    const auto* from = shot.pixels.data() + (static_cast<size_t>(row) * shot.width + left) * 4;
    out.pixels.insert(out.pixels.end(), from, from + size_t{out.width} * 4);
  }
  return out;
}

size_t distinct_colours(const platform::RgbaImage& image) {
  std::unordered_set<uint32_t> colours;
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    colours.insert(uint32_t{image.pixels[i]} << 16 | uint32_t{image.pixels[i + 1]} << 8 |
                   image.pixels[i + 2]);
  }
  return colours.size();
}

Status write_png(const platform::RgbaImage& image, const std::filesystem::path& file) {
  if (image.width == 0 || image.height == 0) return Error::msg("empty picture");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Error::fmt("writing {}: {}", file.string(), why);
  }
  return ok_status();
}

}  // namespace fw::testing
