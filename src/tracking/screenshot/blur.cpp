#include "tracking/screenshot/blur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fw::screenshot {
namespace {

constexpr int TAPS = 2 * BLUR_RADIUS + 1;
constexpr size_t CHANNELS = 3;  // red, green, blue
constexpr size_t RADIUS_VALUES = BLUR_RADIUS * CHANNELS;

// The picture is blurred in bands of this many columns, each from top to
// bottom. The vertical pass of one output row reads 77 horizontally blurred
// rows; for a band of 32 pixels they take 29 KiB and stay in the first-level
// cache from one output row to the next. With full-width rows of a 4K frame
// (3.5 MiB) every output row would wait on memory. 32 pixels of 3 channels
// are 96 floats: a whole number of 4-, 8- and 16-lane vectors.
constexpr uint32_t BAND_PIXELS = 32;
constexpr size_t BAND_VALUES = BAND_PIXELS * CHANNELS;
// The horizontal pass makes rows in groups (of up to MAX_GROUP_ROWS) and the
// vertical pass writes up to MAX_OUTPUT_ROWS rows at once.
constexpr int MAX_GROUP_ROWS = 8;
constexpr int MAX_OUTPUT_ROWS = 4;
// A row of a band with the 38 pixels on either side that its horizontal pass
// reads, rounded up to whole blocks of the transposition.
constexpr size_t PADDED_BYTES =
    (BAND_VALUES + 2 * RADIUS_VALUES + MAX_GROUP_ROWS - 1) / MAX_GROUP_ROWS * MAX_GROUP_ROWS;

// The ring of horizontally blurred rows holds what the vertical pass of
// MAX_OUTPUT_ROWS output rows needs (77 + 3 rows) and a group made ahead of
// them, twice over: every row is written to its slot and to the slot
// RING_ROWS further on. The rows of any output row then lie at consecutive
// slots, one fixed stride apart, so the vertical pass uses constant offsets
// from one pointer, as the horizontal pass does.
constexpr int RING_ROWS = TAPS + MAX_OUTPUT_ROWS - 1 + MAX_GROUP_ROWS;
constexpr size_t RING_SLOTS = 2 * RING_ROWS;
constexpr ptrdiff_t ROW_STRIDE = BAND_VALUES;
constexpr ptrdiff_t PIXEL_STRIDE = CHANNELS;
constexpr ptrdiff_t MIRROR_OFFSET = RING_ROWS * BAND_VALUES;  // from a row's slot to its copy
constexpr size_t CACHE_LINE = 64;
constexpr int64_t PREFETCH_ROWS = 8;

using HalfKernel = std::array<float, BLUR_RADIUS + 1>;

// The kernel's weights from the centre outwards: [0] is the centre tap, [k] each
// of the two taps at distance k. Computed in double, normalised to sum to 1.
HalfKernel half_kernel() {
  std::array<double, TAPS> w{};
  double sum = 0;
  for (int i = 0; i < TAPS; ++i) {
    const double d = (i - BLUR_RADIUS) / BLUR_SIGMA;
    w[i] = std::exp(-0.5 * d * d);
    sum += w[i];
  }
  HalfKernel half{};
  for (int k = 0; k <= BLUR_RADIUS; ++k) half[k] = static_cast<float>(w[BLUR_RADIUS + k] / sum);
  return half;
}

constexpr int HALF = BLUR_RADIUS / 2;  // pairs of taps on each of the two chains of a sum
static_assert(2 * HALF == BLUR_RADIUS);

// The hot loops of one compiled form of the blur.
struct Kernels {
  int group_rows;   // rows the horizontal pass makes at once
  int output_rows;  // rows sum_row_block writes
  // The horizontal pass of group_rows rows of a band: their padded bytes
  // (PADDED_BYTES apart, from 38 pixels left of the band) into both ring
  // slots of each row, the first at slots[r]. `columns` and `sums` are
  // scratch space of PADDED_BYTES x group_rows floats, on cache lines.
  void (*sum_group)(const uint8_t* bytes, const HalfKernel& w, size_t n, float* const* slots,
                    float* columns, float* sums);
  // The vertical pass of one output row, and of output_rows neighbouring
  // ones (the first centred at c, their bytes `stride` apart), rounded into
  // the picture's bytes.
  void (*sum_rows)(const float* c, const HalfKernel& w, uint8_t* out, size_t n);
  void (*sum_row_block)(const float* c, const HalfKernel& w, uint8_t* out, size_t stride, size_t n);
};

// The forms, compiled from one source (blur_kernels.inc), each with its own
// instruction set; the blur calls the one chosen for the processor through
// its table. The file is compiled without implicit contraction
// (-ffp-contract=off), so the forms fuse exactly the multiply-adds they
// write, and g++ and clang++ give the same bytes at every optimisation level.
namespace baseline_form {
#define FW_BLUR_TARGET
#define FW_BLUR_VECTOR 0
#include "tracking/screenshot/blur_kernels.inc"
}  // namespace baseline_form

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FW_BLUR_X86_VARIANTS 1
namespace v3_form {
#define FW_BLUR_TARGET __attribute__((target("arch=x86-64-v3")))
#define FW_BLUR_VECTOR 256
#include "tracking/screenshot/blur_kernels.inc"
}  // namespace v3_form

// g++ 12's own AVX-512 intrinsics start from deliberately undefined vectors,
// which its uninitialised-use warning reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace v4_form {
// g++ keeps its own vectorised loops to 256 bits on AVX-512 processors unless
// told otherwise.
#if defined(__clang__)
#define FW_BLUR_TARGET __attribute__((target("arch=x86-64-v4")))
#else
#define FW_BLUR_TARGET __attribute__((target("arch=x86-64-v4,prefer-vector-width=512")))
#endif
#define FW_BLUR_VECTOR 512
#include "tracking/screenshot/blur_kernels.inc"
}  // namespace v4_form
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

const Kernels& kernels_of(BlurVariant variant) {
#ifdef FW_BLUR_X86_VARIANTS
  if (variant == BlurVariant::V4) return v4_form::kernels;
  if (variant == BlurVariant::V3) return v3_form::kernels;
#endif
  (void)variant;
  return baseline_form::kernels;
}

bool runs_here(BlurVariant variant) {
  switch (variant) {
    case BlurVariant::Baseline:
      return true;
#ifdef FW_BLUR_X86_VARIANTS
    case BlurVariant::V3:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
             __builtin_cpu_supports("bmi2");
    case BlurVariant::V4:
      return runs_here(BlurVariant::V3) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

// Floats on cache-line boundaries: vectors loaded from them on vector
// boundaries never straddle two lines.
class AlignedFloats {
 public:
  explicit AlignedFloats(size_t n) : storage_(n + CACHE_LINE / sizeof(float)) {
    void* p = storage_.data();
    size_t space = storage_.size() * sizeof(float);
    data_ = static_cast<float*>(std::align(CACHE_LINE, n * sizeof(float), p, space));
  }
  float* data() const { return data_; }

 private:
  std::vector<float> storage_;
  float* data_;
};

// Writes one pixel `count` times.
void repeat_pixel(const uint8_t* pixel, uint8_t* out, size_t count) {
  for (size_t q = 0; q < count; ++q) std::copy(pixel, pixel + CHANNELS, out + q * CHANNELS);
}

// Blurs the picture band by band, in place. Within a band, output row y is
// written only once the horizontally blurred rows it needs (up to y + 38) are
// in the ring, and horizontally blurred row r is made before output row r is
// written, so a band reads only pixels that it has not overwritten yet. Columns
// right of a band keep their pixels until their own band comes. The 38
// columns left of a band have been overwritten by then, so a copy of their
// original pixels (the halo) is carried from band to band; left of the first
// band the halo is the first pixel of each row, repeated.
class BandBlur {
 public:
  BandBlur(const Kernels& kernels, uint8_t* frame, uint32_t width, uint32_t height)
      : k_(kernels),
        frame_(frame),
        width_(width),
        height_(height),
        stride_(static_cast<size_t>(width) * CHANNELS),
        weights_(half_kernel()),
        bytes_(MAX_GROUP_ROWS * PADDED_BYTES),
        columns_(MAX_GROUP_ROWS * PADDED_BYTES),
        sums_(MAX_GROUP_ROWS * PADDED_BYTES),
        ring_(RING_SLOTS * BAND_VALUES),
        halo_(static_cast<size_t>(height) * RADIUS_VALUES),
        next_halo_(halo_.size()) {
    for (uint32_t y = 0; y < height_; ++y) repeat_pixel(row(y), halo_row(halo_, y), BLUR_RADIUS);
  }

  void run() {
    for (uint32_t x0 = 0; x0 < width_; x0 += BAND_PIXELS) {
      const uint32_t band = std::min(BAND_PIXELS, width_ - x0);
      if (x0 + band < width_) save_halo_after(x0, band);
      blur_band(x0, band);
      std::swap(halo_, next_halo_);
    }
  }

 private:
  uint8_t* row(uint32_t y) const { return frame_ + y * stride_; }
  static uint8_t* halo_row(std::vector<uint8_t>& halo, uint32_t y) {
    return halo.data() + y * RADIUS_VALUES;
  }
  // The ring slot of virtual row v (-38 <= v; rows outside the picture hold
  // copies of the first or last row).
  float* slot(int64_t v) { return ring_.data() + ((v + BLUR_RADIUS) % RING_ROWS) * BAND_VALUES; }

  // The halo of the band after [x0, x0 + band): the last 38 original columns
  // of this halo followed by the band's own pixels.
  void save_halo_after(uint32_t x0, uint32_t band) {
    const size_t from_band = std::min<size_t>(band, BLUR_RADIUS);
    const size_t from_halo = BLUR_RADIUS - from_band;
    for (uint32_t y = 0; y < height_; ++y) {
      const uint8_t* old_halo = halo_row(halo_, y);
      uint8_t* out = halo_row(next_halo_, y);
      std::copy(old_halo + (BLUR_RADIUS - from_halo) * CHANNELS, old_halo + RADIUS_VALUES, out);
      const uint8_t* band_end = row(y) + (size_t{x0} + band) * CHANNELS;
      std::copy(band_end - from_band * CHANNELS, band_end, out + from_halo * CHANNELS);
    }
  }

  void copy_row(int64_t from, int64_t to) {
    float* first = slot(to);
    std::copy(slot(from), slot(from) + BAND_VALUES, first);
    std::copy(first, first + BAND_VALUES, first + MIRROR_OFFSET);
  }

  void blur_band(uint32_t x0, uint32_t band) {
    const size_t n = band * CHANNELS;
    const int64_t last = int64_t{height_} - 1;
    blur_group(0, x0, band);
    for (int64_t v = -BLUR_RADIUS; v < 0; ++v) copy_row(0, v);
    int64_t next = k_.group_rows;  // the next virtual row to put in the ring
    const uint32_t block = static_cast<uint32_t>(k_.output_rows);
    for (uint32_t y = 0; y < height_; y += block) {
      const uint32_t rows = std::min(block, height_ - y);
      // Virtual rows y - 38 .. y + rows - 1 + 38 sit at consecutive slots from
      // y % RING_ROWS.
      for (; next < int64_t{y} + rows + BLUR_RADIUS; next += k_.group_rows) {
        if (next <= last) {
          blur_group(next, x0, band);
        } else {
          for (int64_t v = next; v < next + k_.group_rows; ++v) copy_row(last, v);
        }
      }
      const float* centre = ring_.data() + (y % RING_ROWS + BLUR_RADIUS) * BAND_VALUES;
      uint8_t* out = row(y) + size_t{x0} * CHANNELS;
      if (rows == block) {
        k_.sum_row_block(centre, weights_, out, stride_, n);
      } else {
        for (uint32_t r = 0; r < rows; ++r)
          k_.sum_rows(centre + r * ROW_STRIDE, weights_, out + r * stride_, n);
      }
    }
  }

  // The horizontal pass of rows first .. first + group_rows - 1 over the
  // band's columns, into the ring; rows past the last are copies of it.
  void blur_group(int64_t first, uint32_t x0, uint32_t band) {
    const uint32_t last = height_ - 1;
    // Each row of a band is a new page of the frame; asking for rows a few
    // steps ahead hides most of the wait for them.
    for (int64_t r = first + PREFETCH_ROWS; r < first + PREFETCH_ROWS + k_.group_rows && r <= last;
         ++r) {
      const uint8_t* ahead = row(static_cast<uint32_t>(r)) + size_t{x0} * CHANNELS;
      for (size_t off = 0; off < (BAND_PIXELS + BLUR_RADIUS) * CHANNELS; off += 64)
        __builtin_prefetch(ahead + off);
    }
    // The band and up to 38 pixels right of it; past the last column, the
    // last pixel repeated up to the end of the padded row.
    const uint64_t end = std::min<uint64_t>(width_, uint64_t{x0} + band + BLUR_RADIUS);
    const size_t inside = static_cast<size_t>(end - x0) * CHANNELS;
    constexpr size_t INSIDE_VALUES = BAND_VALUES + RADIUS_VALUES;
    float* slots[MAX_GROUP_ROWS];
    for (int i = 0; i < k_.group_rows; ++i) {
      const uint32_t r = static_cast<uint32_t>(std::min<int64_t>(first + i, last));
      uint8_t* padded = bytes_.data() + i * PADDED_BYTES;
      std::memcpy(padded, halo_row(halo_, r), RADIUS_VALUES);
      const uint8_t* src = row(r) + size_t{x0} * CHANNELS;
      // The whole band and its right neighbours, nearly always: a copy of a
      // known size is a few vector moves rather than a call.
      // The bytes after them are read by the transposition but by no sum.
      if (inside == INSIDE_VALUES) {
        std::memcpy(padded + RADIUS_VALUES, src, INSIDE_VALUES);
      } else {
        std::memcpy(padded + RADIUS_VALUES, src, inside);
        const uint8_t* last_pixel = row(r) + (size_t{width_} - 1) * CHANNELS;
        for (size_t at = RADIUS_VALUES + inside; at < PADDED_BYTES; ++at)
          padded[at] = last_pixel[at % CHANNELS];
      }
      slots[i] = slot(first + i);
    }
    k_.sum_group(bytes_.data(), weights_, band * CHANNELS, slots, columns_.data(), sums_.data());
  }

  const Kernels& k_;
  uint8_t* const frame_;
  const uint32_t width_;
  const uint32_t height_;
  const size_t stride_;
  const HalfKernel weights_;
  std::vector<uint8_t> bytes_;      // a group's padded rows
  AlignedFloats columns_;           // the same as floats, a vector of the group's rows per value
  AlignedFloats sums_;              // their horizontal sums, likewise
  AlignedFloats ring_;              // the horizontally blurred rows, twice
  std::vector<uint8_t> halo_;       // original pixels of the 38 columns left of the band
  std::vector<uint8_t> next_halo_;  // the same for the next band
};

}  // namespace

std::string_view blur_variant_name(BlurVariant variant) {
  switch (variant) {
    case BlurVariant::Baseline:
      return "baseline";
    case BlurVariant::V3:
      return "x86-64-v3";
    case BlurVariant::V4:
      return "x86-64-v4";
  }
  return "unknown";
}

std::vector<BlurVariant> runnable_blur_variants() {
  std::vector<BlurVariant> out;
  for (BlurVariant v : {BlurVariant::Baseline, BlurVariant::V3, BlurVariant::V4})
    if (runs_here(v)) out.push_back(v);
  return out;
}

BlurVariant chosen_blur_variant() {
  static const BlurVariant chosen = runnable_blur_variants().back();
  return chosen;
}

Status gaussian_blur_rgb_with(BlurVariant variant, std::span<uint8_t> pixels, uint32_t width,
                              uint32_t height) {
  if (!runs_here(variant))
    return Error::fmt("the {} blur does not run on this processor", blur_variant_name(variant));
  if (pixel_byte_count(width, height, CHANNELS) > pixels.size())
    return Error::fmt("RGB buffer does not match {}x{}", width, height);
  if (width == 0 || height == 0) return ok_status();
  BandBlur(kernels_of(variant), pixels.data(), width, height).run();
  return ok_status();
}

Status gaussian_blur_rgb(std::span<uint8_t> pixels, uint32_t width, uint32_t height) {
  return gaussian_blur_rgb_with(chosen_blur_variant(), pixels, width, height);
}

}  // namespace fw::screenshot
