// Cost of one screenshot of a 3840x2160 monitor: blur and JPEG encoding at
// quality 70 through capture_monitor, on one core. Prints the CPU time and the
// peak memory above the frame itself, then runs ImageMagick's convert on the
// same frame with the same kernel (-blur 38x12 -quality 70) for scale, and
// checks that both blurs agree.
//
// Targets: under 300 ms of CPU and under 100 MB above the frame.

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/screen.hpp"
#include "tracking/screenshot/blur.hpp"
#include "tracking/screenshot/capture_monitor.hpp"

extern char** environ;

namespace {

constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;
constexpr uint8_t kQuality = 70;
constexpr int kRuns = 5;

// Hands over one prepared frame per capture, without copying it, so that the
// memory measured is what capture_monitor adds to the frame.
class PreparedScreen : public fw::platform::Screen {
 public:
  fw::Result<std::vector<fw::platform::Monitor>> monitors() override {
    return std::vector<fw::platform::Monitor>{{"bench", 0, 0, kWidth, kHeight, true}};
  }
  fw::Result<fw::platform::RgbaImage> capture(const fw::platform::Monitor&) override {
    return std::move(next);
  }
  fw::platform::RgbaImage next;
};

// Something like a desktop: a gradient wallpaper, flat windows, and lines of
// small high-contrast marks standing for text.
fw::platform::RgbaImage desktop_frame() {
  fw::platform::RgbaImage f{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4)};
  std::mt19937 gen(42);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &f.pixels[(size_t{y} * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>(30 + x * 60 / kWidth);
      p[1] = static_cast<uint8_t>(60 + y * 90 / kHeight);
      p[2] = static_cast<uint8_t>(120 + (x + y) * 80 / (kWidth + kHeight));
      p[3] = 255;
    }
  }
  std::uniform_int_distribution<uint32_t> pos(0, 3000), shade(0, 255);
  for (int w = 0; w < 12; ++w) {
    const uint32_t x0 = pos(gen), y0 = pos(gen) % 1500, ww = 400 + pos(gen) / 4,
                   hh = 300 + pos(gen) / 6;
    const uint8_t bg = static_cast<uint8_t>(200 + shade(gen) % 56);
    for (uint32_t y = y0; y < std::min(kHeight, y0 + hh); ++y) {
      for (uint32_t x = x0; x < std::min(kWidth, x0 + ww); ++x) {
        uint8_t* p = &f.pixels[(size_t{y} * kWidth + x) * 4];
        const bool text_line = (y - y0) % 24 < 14 && (y - y0) > 40 && (x - x0) > 20;
        const bool ink = text_line && shade(gen) < 90;
        p[0] = p[1] = p[2] = ink ? static_cast<uint8_t>(shade(gen) / 4) : bg;
      }
    }
  }
  return f;
}

double cpu_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double thread_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return cpu_ms(u);
}

// kB from a line of /proc/self/status ("VmRSS:", "VmHWM:").
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 on).
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

struct ChildCost {
  double cpu_ms = 0;
  double wall_ms = 0;
};

std::optional<ChildCost> run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  ChildCost c;
  c.cpu_ms = cpu_ms(u);
  c.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return c;
}

void write_ppm(const std::filesystem::path& path, const std::vector<uint8_t>& rgba) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  for (size_t i = 0; i < rgba.size(); i += 4) out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
}

// The pixels of a binary PPM written by convert (8 bits per channel).
std::vector<uint8_t> read_ppm_pixels(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || w != static_cast<int>(kWidth) || h != static_cast<int>(kHeight) ||
      max != 255)
    return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  // One core: the agent blurs and encodes on the screenshot loop's one thread.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof(one), &one);

  const fw::platform::RgbaImage frame = desktop_frame();
  const double frame_mb = frame.pixels.size() / 1e6;
  std::printf("frame %ux%u RGBA, %.1f MB; blur + JPEG quality %u through capture_monitor\n", kWidth,
              kHeight, frame_mb, kQuality);

  PreparedScreen screen;
  const fw::platform::Monitor monitor = screen.monitors().value()[0];
  std::vector<double> blur_jpeg_ms, jpeg_ms;
  long worst_extra_kb = 0;
  size_t jpeg_bytes = 0;
  for (int i = 0; i < kRuns; ++i) {
    for (bool blur : {true, false}) {
      screen.next = frame;  // the copy made here is "the frame itself"
      const bool peak_ok = reset_peak();
      const long rss_before = status_kb("VmRSS:");
      const double t0 = thread_cpu_ms();
      auto image = fw::screenshot::capture_monitor(screen, monitor, 0, kQuality, blur,
                                                   std::chrono::system_clock::now());
      const double t1 = thread_cpu_ms();
      const long peak = status_kb("VmHWM:");
      if (!image.ok()) {
        std::fprintf(stderr, "capture_monitor failed: %s\n", image.error().display().c_str());
        return 1;
      }
      (blur ? blur_jpeg_ms : jpeg_ms).push_back(t1 - t0);
      if (blur) {
        jpeg_bytes = image->jpeg.size();
        if (peak_ok) worst_extra_kb = std::max(worst_extra_kb, peak - rss_before);
      }
    }
  }
  std::sort(blur_jpeg_ms.begin(), blur_jpeg_ms.end());
  std::sort(jpeg_ms.begin(), jpeg_ms.end());
  const double ours = blur_jpeg_ms[kRuns / 2];
  std::printf(
      "blur + JPEG: CPU %.0f ms median, %.0f ms best of %d (target < 300 ms); JPEG %zu bytes\n",
      ours, blur_jpeg_ms.front(), kRuns, jpeg_bytes);
  std::printf("JPEG alone:  CPU %.0f ms median\n", jpeg_ms[kRuns / 2]);
  std::printf("peak memory above the frame: %.1f MB (target < 100 MB)\n", worst_extra_kb / 1e3);

  // ImageMagick on the same frame, for scale.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("screenshot-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  write_ppm(dir / "frame.ppm", frame.pixels);
  const auto im = run({"convert", (dir / "frame.ppm").string(), "-blur", "38x12", "-quality", "70",
                       (dir / "out.jpg").string()});
  if (!im) {
    std::printf("convert did not run; no comparison\n");
  } else {
    std::printf(
        "convert -blur 38x12 -quality 70: CPU %.0f ms (wall %.0f ms); ours is %.1fx less CPU\n",
        im->cpu_ms, im->wall_ms, im->cpu_ms / ours);
    // Both blurs side by side, before any JPEG loss.
    const auto im_blur = run({"convert", (dir / "frame.ppm").string(), "-blur", "38x12",
                              (dir / "blurred.ppm").string()});
    const std::vector<uint8_t> theirs =
        im_blur ? read_ppm_pixels(dir / "blurred.ppm") : std::vector<uint8_t>{};
    fw::platform::RgbaImage mine = frame;
    if (theirs.size() == size_t{kWidth} * kHeight * 3 &&
        fw::screenshot::gaussian_blur_rgba(mine.pixels, kWidth, kHeight).ok()) {
      int worst = 0;
      double total = 0;
      for (size_t i = 0, j = 0; j < theirs.size(); i += 4, j += 3) {
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(int{mine.pixels[i + c]} - int{theirs[j + c]});
          worst = std::max(worst, d);
          total += d;
        }
      }
      std::printf("our blur against convert's: largest difference %d, mean %.4f levels\n", worst,
                  total / theirs.size());
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
