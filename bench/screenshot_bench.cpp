// Cost of one screenshot of a 3840x2160 monitor: blur and JPEG encoding at
// quality 70, on one core, and the same work done by other programs on equal
// terms.
//
//  1. In the process, through capture_monitor with the blur the processor
//     gets: CPU time, JPEG alone, and the peak memory above the frame.
//  2. Each compiled form of the blur (baseline, x86-64-v3, x86-64-v4) with
//     the JPEG encoder: CPU time, a fingerprint of the JPEG bytes (the FMA
//     forms promise the same bytes) and the largest difference from a
//     double-precision blur.
//  3. Whole processes that read the same PPM and write a JPEG at quality 70,
//     4:4:4 like ours: the agent's pipeline (screenshot-pipe), ImageMagick's
//     convert (-blur 38x12) and libvips (gaussblur, float precision, a mask
//     of the same 77 taps), each on one core with one thread and, for the
//     two others, on every core with as many threads as they like.
//
// Every line gives its figure or says why there is none (a program missing
// or failing, a processor without the instructions). screenshot-pipe is the
// one beside this program.
//
// The frame is a synthetic desktop made here, the same on every run (see
// desktop_frame). Targets, in the process on one core: blur + JPEG under
// 170 ms with x86-64-v3 and under 120 ms with x86-64-v4, within one level of
// the double-precision blur, and under 2 MB of memory above the frame.

#include <immintrin.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "beside.hpp"
#include "conditions.hpp"
#include "platform/screen.hpp"
#include "tracking/screenshot/blur.hpp"
#include "tracking/screenshot/capture_monitor.hpp"
#include "tracking/screenshot/jpeg.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fw::screenshot::BlurVariant;

constexpr uint32_t WIDTH = 3840;
constexpr uint32_t HEIGHT = 2160;
constexpr uint8_t QUALITY = 70;
constexpr int RUNS = 5;
constexpr int PROCESS_RUNS = 3;

// Hands over one prepared frame per capture, without copying it, so that the
// memory measured is what capture_monitor adds to the frame.
class PreparedScreen : public fw::platform::Screen {
 public:
  fw::Result<std::vector<fw::platform::Monitor>> monitors() override {
    return std::vector<fw::platform::Monitor>{{"bench", 0, 0, WIDTH, HEIGHT, true}};
  }
  fw::Result<fw::platform::RgbaImage> capture(const fw::platform::Monitor&) override {
    return std::move(next);
  }
  fw::platform::RgbaImage next;
};

// ---- The frame -------------------------------------------------------------

uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Smooth value noise in [0, 1): the lattice values are hashed, bilinear
// between them with a smooth step.
double value_noise(double x, double y, uint32_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const auto at = [&](double i, double j) {
    return hash32(static_cast<uint32_t>(static_cast<int64_t>(i) * 73856093) ^
                  static_cast<uint32_t>(static_cast<int64_t>(j) * 19349663) ^ seed) /
           4294967296.0;
  };
  const double tx = x - fx, ty = y - fy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double top = at(fx, fy) + (at(fx + 1, fy) - at(fx, fy)) * sx;
  const double bottom = at(fx, fy + 1) + (at(fx + 1, fy + 1) - at(fx, fy + 1)) * sx;
  return top + (bottom - top) * sy;
}

// Fractal noise of six octaves: the texture of clouds, foliage and rock.
double fractal(double x, double y, uint32_t seed) {
  double sum = 0, amplitude = 0.5;
  for (int octave = 0; octave < 6; ++octave) {
    sum += amplitude * value_noise(x, y, seed + octave);
    x *= 2.03;
    y *= 2.03;
    amplitude *= 0.5;
  }
  return sum;
}

uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

class Canvas {
 public:
  explicit Canvas(fw::platform::RgbaImage& image) : image_(image) {}
  void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    if (x >= WIDTH || y >= HEIGHT) return;
    uint8_t* p = &image_.pixels[(size_t{y} * WIDTH + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  }
  void fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    for (uint32_t y = y0; y < y0 + h; ++y)
      for (uint32_t x = x0; x < x0 + w; ++x) set(x, y, r, g, b);
  }

 private:
  fw::platform::RgbaImage& image_;
};

// A landscape photograph: a sky with clouds above a horizon, hills of
// foliage and rock below, with fine grain.
void photograph(Canvas& c, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t seed) {
  const double horizon = 0.45 + 0.1 * (hash32(seed) % 100) / 100.0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      const double ridge = horizon + 0.12 * (fractal(u * 3, 0.5, seed + 7) - 0.5);
      const double grain = (hash32(x * 7919 + y * 104729 + seed) % 17) - 8.0;
      double r, g, b;
      if (v < ridge) {
        const double cloud = std::pow(fractal(u * 4, v * 6, seed), 2.2) * 1.8;
        r = 90 + 100 * v + 160 * cloud;
        g = 140 + 80 * v + 150 * cloud;
        b = 220 + 20 * v + 30 * cloud;
      } else {
        const double t = fractal(u * 18, v * 18, seed + 50);
        const double depth = (v - ridge) / (1 - ridge);
        r = 40 + 90 * t + 60 * depth;
        g = 70 + 110 * t - 20 * depth;
        b = 30 + 50 * t;
      }
      c.set(x0 + x, y0 + y, clamp_byte(r + grain), clamp_byte(g + grain), clamp_byte(b + grain));
    }
  }
}

// A glyph of 5x7 cells drawn 2x2 pixels each, made from the character code:
// no font, but strokes of text's size, density and contrast.
void glyph(Canvas& c, uint32_t x0, uint32_t y0, uint32_t code, uint8_t ink) {
  const uint32_t bits = hash32(code * 2654435761U) | 0x01000001U;
  for (uint32_t row = 0; row < 7; ++row)
    for (uint32_t col = 0; col < 5; ++col)
      if ((bits >> ((row * 5 + col) % 32)) & 1U)
        c.fill(x0 + col * 2, y0 + row * 2, 2, 2, ink, ink, ink);
}

// A window: a title bar with a gradient, a light body with lines of text of
// varying length, and a photograph in some.
void window(Canvas& c, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t seed,
            bool with_photo) {
  for (uint32_t y = 0; y < 36; ++y) {
    const uint8_t shade = static_cast<uint8_t>(70 - y);
    c.fill(x0, y0 + y, w, 1, shade, static_cast<uint8_t>(shade + 10),
           static_cast<uint8_t>(shade + 30));
  }
  c.fill(x0, y0 + 36, w, h - 36, 250, 250, 248);
  uint32_t text_right = x0 + w - 24;
  if (with_photo) {
    const uint32_t pw = w * 2 / 5, ph = std::min(h - 80, pw * 2 / 3);
    photograph(c, x0 + w - pw - 24, y0 + 60, pw, ph, seed);
    text_right = x0 + w - pw - 48;
  }
  uint32_t n = seed;
  for (uint32_t line = y0 + 60; line + 16 < y0 + h - 16; line += 22) {
    uint32_t x = x0 + 24;
    const uint32_t end = text_right - (hash32(line + seed) % (w / 4));
    while (x + 12 < end) {
      const uint32_t word = 2 + hash32(++n) % 9;
      const bool link = hash32(n * 31) % 23 == 0;
      for (uint32_t k = 0; k < word && x + 12 < end; ++k, x += 12)
        glyph(c, x, line, hash32(n * 131 + k) % 96, link ? 40 : 30);
      x += 12;
    }
  }
}

// A desktop as people have it: a wallpaper photograph behind a gradient
// vignette, six overlapping windows of text (two with a photograph in them)
// and a task bar with icons. Deterministic: no random source but hashes.
fw::platform::RgbaImage desktop_frame() {
  fw::platform::RgbaImage f{WIDTH, HEIGHT, std::vector<uint8_t>(size_t{WIDTH} * HEIGHT * 4)};
  Canvas c(f);
  photograph(c, 0, 0, WIDTH, HEIGHT, 1);
  for (uint32_t y = 0; y < HEIGHT; ++y) {
    for (uint32_t x = 0; x < WIDTH; ++x) {
      uint8_t* p = &f.pixels[(size_t{y} * WIDTH + x) * 4];
      const double dx = (x - WIDTH / 2.0) / WIDTH, dy = (y - HEIGHT / 2.0) / HEIGHT;
      const double vignette = 1 - 0.9 * (dx * dx + dy * dy);
      for (int ch = 0; ch < 3; ++ch) p[ch] = clamp_byte(p[ch] * vignette);
    }
  }
  struct Win {
    uint32_t x, y, w, h;
    bool photo;
  } const windows[] = {
      {120, 90, 1500, 1100, false},  {900, 300, 1700, 1200, true},  {2300, 120, 1400, 900, false},
      {2000, 900, 1700, 1100, true}, {300, 1200, 1300, 800, false}, {1500, 1500, 900, 560, false},
  };
  uint32_t seed = 10;
  for (const Win& w : windows) window(c, w.x, w.y, w.w, w.h, seed++, w.photo);
  c.fill(0, HEIGHT - 64, WIDTH, 64, 32, 34, 40);
  for (uint32_t i = 0; i < 14; ++i) {
    const uint32_t hue = hash32(i + 99);
    c.fill(24 + i * 72, HEIGHT - 56, 48, 48, static_cast<uint8_t>(hue),
           static_cast<uint8_t>(hue >> 8), static_cast<uint8_t>(hue >> 16));
  }
  return f;
}

const char* const FRAME_NAME =
    "synthetic desktop 3840x2160 (landscape-photograph wallpaper with vignette, six windows of "
    "text in 10x14 glyphs, two of them with photographs, task bar with icons; made by the bench)";

// ---- Measuring ---------------------------------------------------------------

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

uint64_t fingerprint(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

std::vector<uint8_t> rgb_of(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
  return rgb;
}

// The blur in double precision, straightforwardly: the yardstick for "within
// one level".
std::vector<uint8_t> reference_blur(const std::vector<uint8_t>& in) {
  constexpr int TAPS = 2 * fw::screenshot::BLUR_RADIUS + 1;
  double k[TAPS], sum = 0;
  for (int i = 0; i < TAPS; ++i) {
    const double d = (i - fw::screenshot::BLUR_RADIUS) / fw::screenshot::BLUR_SIGMA;
    sum += k[i] = std::exp(-0.5 * d * d);
  }
  for (double& v : k) v /= sum;
  const int w = WIDTH, h = HEIGHT, r = fw::screenshot::BLUR_RADIUS;
  std::vector<double> rows(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = 0; i < TAPS; ++i)
          s += k[i] *
               in[(size_t{static_cast<size_t>(y)} * w + std::clamp(x + i - r, 0, w - 1)) * 3 + c];
        rows[(static_cast<size_t>(y) * w + x) * 3 + c] = s;
      }
  std::vector<uint8_t> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = 0; i < TAPS; ++i)
          s += k[i] * rows[(static_cast<size_t>(std::clamp(y + i - r, 0, h - 1)) * w + x) * 3 + c];
        out[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(std::lround(s));
      }
  return out;
}

struct Difference {
  int largest = 0;
  double mean = 0;
  size_t differing = 0;
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Difference d;
  double total = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int diff = std::abs(int{a[i]} - int{b[i]});
    d.largest = std::max(d.largest, diff);
    d.differing += diff != 0;
    total += diff;
  }
  d.mean = a.empty() ? 0 : total / a.size();
  return d;
}

struct ProcessCost {
  double cpu_ms = 0;
  double wall_ms = 0;
};

// What became of one run of a program that did not succeed.
std::string run_failure(const std::string& program, int spawn_error, int status) {
  if (spawn_error == ENOENT) return program + " is not installed (not found on PATH)";
  if (spawn_error != 0) return "cannot start " + program + ": " + std::strerror(spawn_error);
  if (WIFSIGNALED(status))
    return program + " was killed by signal " + std::to_string(WTERMSIG(status));
  return program + " exited with status " + std::to_string(WEXITSTATUS(status));
}

// Runs a program to its end on the CPUs of `cpus` with extra environment
// variables; the median of PROCESS_RUNS runs, or why it failed. (Their
// peak memory is not shown: a child spawned from this large process reports
// this process's peak as its own.)
fw::Result<ProcessCost> run(const std::vector<std::string>& argv, const cpu_set_t& cpus,
                            const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  cpu_set_t mine;
  sched_getaffinity(0, sizeof(mine), &mine);
  sched_setaffinity(0, sizeof(cpus), &cpus);  // the child takes the mask it starts with
  std::vector<double> cpu, wall;
  std::string failure;
  for (int i = 0; i < PROCESS_RUNS && failure.empty(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    rusage u{};
    const int spawned = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data());
    if (spawned != 0) {
      failure = run_failure(argv[0], spawned, 0);
    } else if (wait4(pid, &status, 0, &u) != pid) {
      failure = "lost " + argv[0] + ": " + std::strerror(errno);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failure = run_failure(argv[0], 0, status);
    }
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    cpu.push_back(cpu_ms(u));
  }
  sched_setaffinity(0, sizeof(mine), &mine);
  if (!failure.empty()) return fw::Error::msg(failure);
  return ProcessCost{median(cpu), median(wall)};
}

// The multiply-add rate one core gives right now, in vector lanes per
// second: twelve independent chains of fused multiply-adds, long enough to
// hide their latency. On a shared machine it falls with the load, and it
// tells the arithmetic floor of the blur at this moment.
template <typename Body>
double lanes_per_second(int lanes, Body body) {
  constexpr long ROUNDS = 20000000;
  const double t0 = thread_cpu_ms();
  const float sink = body(ROUNDS);
  const double t1 = thread_cpu_ms();
  if (sink == 12345.0f) std::printf(" ");  // keeps the work
  return 12.0 * ROUNDS * lanes / ((t1 - t0) / 1e3);
}

__attribute__((target("avx2,fma"))) float fma_chains_256(long rounds) {
  __m256 a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_ps(0.001f * i);
  const __m256 m = _mm256_set1_ps(0.999f), c = _mm256_set1_ps(0.001f);
  // The inner loop is unrolled, so that the chains stay in registers: a loop
  // over the array would keep them in memory and time the store-to-load
  // forwarding.
  for (long k = 0; k < rounds; ++k)
#pragma GCC unroll 12
    for (auto& v : a) v = _mm256_fmadd_ps(v, m, c);
  float out[8], sum = 0;
  for (auto& v : a) {
    _mm256_storeu_ps(out, v);
    for (float x : out) sum += x;
  }
  return sum;
}

__attribute__((target("avx512f"))) float fma_chains_512(long rounds) {
  __m512 a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_ps(0.001f * i);
  const __m512 m = _mm512_set1_ps(0.999f), c = _mm512_set1_ps(0.001f);
  // The inner loop is unrolled, so that the chains stay in registers: a loop
  // over the array would keep them in memory and time the store-to-load
  // forwarding.
  for (long k = 0; k < rounds; ++k)
#pragma GCC unroll 12
    for (auto& v : a) v = _mm512_fmadd_ps(v, m, c);
  float out[16], sum = 0;
  for (auto& v : a) {
    _mm512_storeu_ps(out, v);
    for (float x : out) sum += x;
  }
  return sum;
}

void print_arithmetic_floor() {
  // Per value and pass the folded kernel does 38 multiply-adds and one
  // multiplication (and 38 additions of tap pairs besides).
  const double operations = 39.0 * 2 * WIDTH * HEIGHT * 3;
  const auto runnable = fw::screenshot::runnable_blur_variants();
  const auto has = [&](BlurVariant v) {
    return std::find(runnable.begin(), runnable.end(), v) != runnable.end();
  };
  if (!has(BlurVariant::V3)) {
    std::printf(
        "multiply-add rate of this core: not measured (the processor has no AVX2 with FMA)\n");
    return;
  }
  const double v3 = lanes_per_second(8, fma_chains_256);
  std::printf("multiply-add rate of this core now: AVX2 %.1f G lanes/s", v3 / 1e9);
  double v4 = 0;
  if (has(BlurVariant::V4)) {
    v4 = lanes_per_second(16, fma_chains_512);
    std::printf(", AVX-512 %.1f G lanes/s", v4 / 1e9);
  }
  std::printf("; the blur's multiply-adds alone take at least %.0f ms", operations / v3 * 1e3);
  if (v4 > 0) std::printf(" and %.0f ms", operations / v4 * 1e3);
  std::printf(" at those rates\n");
}

void write_ppm(const fs::path& path, const std::vector<uint8_t>& rgb) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << WIDTH << " " << HEIGHT << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

// One word of a PPM header; a '#' starts a comment to the end of its line.
std::string header_word(std::istream& in) {
  std::string word;
  for (int c = in.get(); c != EOF; c = in.get()) {
    if (c == '#' && word.empty()) {
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    } else if (std::isspace(c)) {
      if (!word.empty()) return word;
    } else {
      word.push_back(static_cast<char>(c));
    }
  }
  return word;
}

// The pixels of a binary PPM of the frame's size and 8 bits per channel that
// another program wrote.
fw::Result<std::vector<uint8_t>> read_ppm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fw::Error::fmt("{} was not written", path.filename().string());
  if (header_word(in) != "P6")
    return fw::Error::fmt("{} is not a binary PPM", path.filename().string());
  // The last word ends with the one white-space byte before the pixels,
  // which header_word takes.
  const std::string width = header_word(in), height = header_word(in), levels = header_word(in);
  if (width != std::to_string(WIDTH) || height != std::to_string(HEIGHT))
    return fw::Error::fmt("{} is {}x{}, not the frame's size", path.filename().string(), width,
                          height);
  if (levels != "255")
    return fw::Error::fmt("{} has a maximum of {}, not 255", path.filename().string(), levels);
  std::vector<uint8_t> out(std::istreambuf_iterator<char>(in), {});
  if (out.size() != size_t{WIDTH} * HEIGHT * 3)
    return fw::Error::fmt("{} holds {} bytes of pixels, not the frame's", path.filename().string(),
                          out.size());
  return out;
}

// The pixels of the frame's size as libvips's raw save writes a blur in
// float precision: RGB floats in this machine's byte order, row by row from
// the top. (libvips 8.14 writes the rows of a PFM from the top too, where
// that form has them from the bottom; the raw form has one order only.) The
// values are rounded to whole levels as our blur rounds its own.
fw::Result<std::vector<uint8_t>> read_raw_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fw::Error::fmt("{} was not written", path.filename().string());
  const size_t values = size_t{WIDTH} * HEIGHT * 3;
  std::vector<float> floats(values + 1);
  in.read(reinterpret_cast<char*>(floats.data()),
          static_cast<std::streamsize>(floats.size() * sizeof(float)));
  if (static_cast<size_t>(in.gcount()) != values * sizeof(float))
    return fw::Error::fmt("{} holds {} bytes, not the frame's floats", path.filename().string(),
                          in.gcount());
  std::vector<uint8_t> out(values);
  for (size_t i = 0; i < values; ++i)
    out[i] = static_cast<uint8_t>(std::clamp(std::lround(floats[i]), 0L, 255L));
  return out;
}

}  // namespace

int main() {
  cpu_set_t all;
  sched_getaffinity(0, sizeof(all), &all);
  const int all_count = CPU_COUNT(&all);
  // One core: the agent blurs and encodes on the screenshot loop's one thread.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof(one), &one);
  fw::bench::print_conditions(
      "1, pinned to one CPU, in the process; other programs as stated on their lines");

  const fw::platform::RgbaImage frame = desktop_frame();
  const std::vector<uint8_t> frame_rgb = rgb_of(frame.pixels);
  std::printf("frame: %s, %.1f MB as RGBA; JPEG quality %u\n", FRAME_NAME,
              frame.pixels.size() / 1e6, QUALITY);

  // 1. capture_monitor as the screenshot loop calls it.
  PreparedScreen screen;
  const fw::platform::Monitor monitor = screen.monitors().value()[0];
  std::vector<double> blur_jpeg_ms, jpeg_ms;
  long worst_extra_kb = 0;
  bool peak_measured = true;
  std::vector<uint8_t> chosen_jpeg;
  for (int i = 0; i < RUNS; ++i) {
    for (bool blur : {true, false}) {
      screen.next = frame;  // the copy made here is "the frame itself"
      const bool peak_ok = reset_peak();
      const long rss_before = status_kb("VmRSS:");
      const double t0 = thread_cpu_ms();
      auto image = fw::screenshot::capture_monitor(screen, monitor, 0, QUALITY, blur,
                                                   std::chrono::system_clock::now());
      const double t1 = thread_cpu_ms();
      const long peak = status_kb("VmHWM:");
      if (!image.ok()) {
        std::fprintf(stderr, "capture_monitor failed: %s\n", image.error().display().c_str());
        return 1;
      }
      (blur ? blur_jpeg_ms : jpeg_ms).push_back(t1 - t0);
      if (blur) {
        chosen_jpeg = image->jpeg;
        peak_measured = peak_measured && peak_ok && peak >= 0 && rss_before >= 0;
        if (peak_measured) worst_extra_kb = std::max(worst_extra_kb, peak - rss_before);
      }
    }
  }
  std::sort(blur_jpeg_ms.begin(), blur_jpeg_ms.end());
  const auto chosen = fw::screenshot::chosen_blur_variant();
  std::printf(
      "capture_monitor, blur %.*s: blur + JPEG CPU %.0f ms median, %.0f ms best of %d; "
      "JPEG alone %.0f ms median; JPEG %zu bytes, fingerprint %016llx\n",
      static_cast<int>(fw::screenshot::blur_variant_name(chosen).size()),
      fw::screenshot::blur_variant_name(chosen).data(), blur_jpeg_ms[RUNS / 2],
      blur_jpeg_ms.front(), RUNS, median(jpeg_ms), chosen_jpeg.size(),
      static_cast<unsigned long long>(fingerprint(chosen_jpeg)));
  if (peak_measured)
    std::printf("peak memory above the frame: %.2f MB (target < 2 MB)\n", worst_extra_kb / 1e3);
  else
    std::printf("peak memory above the frame: not measured (the peak cannot be reset here)\n");

  // 2. Each form of the blur, with the encoder, against the double blur.
  print_arithmetic_floor();
  const std::vector<uint8_t> reference = reference_blur(frame_rgb);
  for (const BlurVariant variant : fw::screenshot::runnable_blur_variants()) {
    const auto name = fw::screenshot::blur_variant_name(variant);
    std::vector<double> blur_ms, total_ms;
    std::vector<uint8_t> blurred, jpeg;
    for (int i = 0; i < RUNS; ++i) {
      blurred = frame_rgb;
      const double t0 = thread_cpu_ms();
      if (!fw::screenshot::gaussian_blur_rgb_with(variant, blurred, WIDTH, HEIGHT).ok()) return 1;
      const double t1 = thread_cpu_ms();
      auto encoded = fw::screenshot::encode_jpeg(blurred, WIDTH, HEIGHT, QUALITY);
      const double t2 = thread_cpu_ms();
      if (!encoded.ok()) return 1;
      jpeg = std::move(encoded).value();
      blur_ms.push_back(t1 - t0);
      total_ms.push_back(t2 - t0);
    }
    const Difference d = compare(blurred, reference);
    const char* target = variant == BlurVariant::V4   ? " (target < 120 ms)"
                         : variant == BlurVariant::V3 ? " (target < 170 ms)"
                                                      : "";
    std::printf(
        "blur %-9.*s: blur %.0f ms + JPEG = %.0f ms CPU median of %d%s; JPEG fingerprint "
        "%016llx; against the double blur: largest difference %d, %zu of %zu values differ\n",
        static_cast<int>(name.size()), name.data(), median(blur_ms), median(total_ms), RUNS, target,
        static_cast<unsigned long long>(fingerprint(jpeg)), d.largest, d.differing, blurred.size());
  }

  // 3. Whole processes on equal terms.
  const fs::path dir = fs::temp_directory_path() / ("screenshot-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "frame.ppm").string(), out = (dir / "out.jpg").string();
  write_ppm(in, frame_rgb);
  std::printf("whole processes, PPM in, JPEG quality 70 4:4:4 out, median of %d runs:\n",
              PROCESS_RUNS);
  const auto pipe = fw::bench::program_beside_me("screenshot-pipe");
  const fw::Result<ProcessCost> agent =
      pipe.ok() ? run({pipe->string(), in, out, "70"}, one) : fw::Result<ProcessCost>(pipe.error());
  const auto line = [&](const char* what, const fw::Result<ProcessCost>& c, bool is_agent = false) {
    if (!c.ok()) {
      std::printf("  %-44s not measured: %s\n", what, c.error().display().c_str());
      return;
    }
    std::printf("  %-44s CPU %6.0f ms, wall %6.0f ms", what, c->cpu_ms, c->wall_ms);
    if (agent.ok() && !is_agent)
      std::printf("; %.1fx the agent's CPU, %.1fx its wall time", c->cpu_ms / agent->cpu_ms,
                  c->wall_ms / agent->wall_ms);
    std::printf("\n");
  };
  line("agent (screenshot-pipe), 1 thread, 1 CPU", agent, true);
  const std::string all_threads = std::to_string(all_count);
  const std::vector<std::string> convert = {
      "convert", in, "-blur", "38x12", "-quality", "70", "-sampling-factor", "1x1", out};
  line("ImageMagick convert, 1 thread, 1 CPU", run(convert, one, {"MAGICK_THREAD_LIMIT=1"}));
  line(("ImageMagick convert, " + all_threads + " CPUs").c_str(), run(convert, all));
  const std::vector<std::string> vips = {
      "vips",  "gaussblur",   in,     out + "[Q=70,subsample-mode=off]", "12", "--min-ampl",
      "0.006", "--precision", "float"};
  line("libvips gaussblur, 1 thread, 1 CPU", run(vips, one, {"VIPS_CONCURRENCY=1"}));
  line(("libvips gaussblur, " + all_threads + " CPUs").c_str(), run(vips, all));

  // The blurs side by side, before any JPEG loss.
  std::vector<uint8_t> ours = frame_rgb;
  (void)fw::screenshot::gaussian_blur_rgb(ours, WIDTH, HEIGHT);
  using Reader = fw::Result<std::vector<uint8_t>> (*)(const fs::path&);
  const auto side_by_side = [&](const char* who, const std::vector<std::string>& argv,
                                const fs::path& result, Reader read) {
    const auto ran = run(argv, all);
    const auto theirs = ran.ok() ? read(result) : fw::Result<std::vector<uint8_t>>(ran.error());
    if (!theirs.ok()) {
      std::printf("our blur against %s: not compared: %s\n", who, theirs.error().display().c_str());
      return;
    }
    const Difference d = compare(ours, *theirs);
    std::printf("our blur against %s: largest difference %d, mean %.4f levels\n", who, d.largest,
                d.mean);
  };
  side_by_side("convert's", {"convert", in, "-blur", "38x12", (dir / "im.ppm").string()},
               dir / "im.ppm", read_ppm);
  side_by_side("libvips's (float, rounded to whole levels)",
               {"vips", "gaussblur", in, (dir / "vips.raw").string(), "12", "--min-ampl", "0.006",
                "--precision", "float"},
               dir / "vips.raw", read_raw_floats);
  fs::remove_all(dir);
  return 0;
}
