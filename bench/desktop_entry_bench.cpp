// Editing a desktop entry of about a megabyte: the autostart entry is read
// and rewritten on every change of the autostart switch, and nothing stops a
// user's file from holding many lines of one key. Times parsing, setting and
// removing a key, and writing the text back, for an entry of N lines of the
// key among other lines (default 1 MiB of them).
//   desktop-entry-bench [BYTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/desktop_entry_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : (1u << 20);
  std::string text = "[Desktop Entry]\nType=Application\nName=Fennowick\n";
  size_t keys = 0;
  while (text.size() < bytes) {
    text += "Hidden=true\nX-Other=1\n";
    ++keys;
  }
  std::printf("entry: %zu bytes, %zu lines of the key\n", text.size(), keys);

  auto t = Clock::now();
  auto file = fw::platform::DesktopEntryFile::parse(text);
  std::printf("parse:          %10.2f ms\n", ms_since(t));
  t = Clock::now();
  auto value = file.raw("Hidden");
  std::printf("read a key:     %10.2f ms\n", ms_since(t));
  t = Clock::now();
  file.set_raw("Hidden", "false");
  std::printf("set the key:    %10.2f ms\n", ms_since(t));
  t = Clock::now();
  bool removed = file.remove("X-Other");
  std::printf("remove a key:   %10.2f ms\n", ms_since(t));
  t = Clock::now();
  std::string out = file.text();
  std::printf("write the text: %10.2f ms (%zu bytes)\n", ms_since(t), out.size());
  return value && removed && file.raw("Hidden") == "false" ? 0 : 1;
}
