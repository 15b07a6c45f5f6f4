#pragma once
// For the sanitizer builds: the desktop libraries (GTK, WebKitGTK, GLib,
// fontconfig, ...) keep caches for the life of the process and never free
// them, which LeakSanitizer reports at exit. Only leaks in our own code
// matter, so programs that run the web-view application hand this list to
// LeakSanitizer (through __lsan_default_suppressions). Allocations are told
// apart by the libraries on their stacks, which the fast unwinder cannot
// always walk, hence DESKTOP_ASAN_OPTIONS.

namespace fw::shell {

inline constexpr const char* DESKTOP_LEAK_SUPPRESSIONS =
    "leak:libgtk-3\n"
    "leak:libgdk-3\n"
    "leak:libwebkit2gtk\n"
    "leak:libjavascriptcoregtk\n"
    "leak:libglib-2.0\n"
    "leak:libgobject-2.0\n"
    "leak:libgio-2.0\n"
    "leak:libfontconfig\n"
    "leak:libpango\n"
    "leak:libharfbuzz\n"
    "leak:libayatana\n"
    "leak:libdbusmenu\n"
    "leak:libnotify\n"
    "leak:libcairo\n"
    "leak:libatk\n"
    "leak:libatspi\n"
    "leak:libsoup\n"
    "leak:libgdk_pixbuf\n"
    "leak:libepoxy\n"
    "leak:libX11\n";

inline constexpr const char* DESKTOP_ASAN_OPTIONS = "fast_unwind_on_malloc=0";

}  // namespace fw::shell
