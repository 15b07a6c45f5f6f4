#pragma once
// The agent's windows as a user meets them on an X display: found by the
// process that made them and their role, and pictured as the screen shows
// them. For the whole-agent tests and the demonstration of scripts/run-agent.sh.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/screen.hpp"
#include "testing/desktop/x11_test_client.hpp"
#include "util/result.hpp"

namespace fw::testing {

/// The top-level window of process `pid` with this role ("main", "update"):
/// GTK sets _NET_WM_PID and WM_WINDOW_ROLE on the windows it makes.
std::optional<xcb_window_t> agent_window(X11TestClient& x, pid_t pid, std::string_view role);

/// The pixels of a window's rectangle as the screen shows them (so a window
/// must be on top to be pictured whole), cut to the screen.
Result<platform::RgbaImage> capture_window(X11TestClient& x, xcb_window_t window);

/// How many different colours the picture holds (alpha ignored).
size_t distinct_colours(const platform::RgbaImage& image);

/// Writes the picture as a PNG file.
Status write_png(const platform::RgbaImage& image, const std::filesystem::path& file);

}  // namespace fw::testing
