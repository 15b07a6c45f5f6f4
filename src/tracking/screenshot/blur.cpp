#include "tracking/screenshot/blur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace fw::screenshot {
namespace {

constexpr int kTaps = 2 * kBlurRadius + 1;
constexpr size_t kChannels = 3;  // red, green, blue
constexpr size_t kRadiusValues = kBlurRadius * kChannels;

// The picture is blurred in bands of this many columns, each from top to
// bottom. The vertical pass of one output row reads 77 horizontally blurred
// rows; for a band of 32 pixels they take 29 KiB and stay in the first-level
// cache from one output row to the next. With full-width rows of a 4K frame
// (3.5 MiB) every output row would wait on memory. 32 pixels of 3 channels
// are 96 floats: a whole number of 8- and 16-lane vectors.
constexpr uint32_t kBandPixels = 32;
constexpr size_t kBandValues = kBandPixels * kChannels;
constexpr uint32_t kPrefetchRows = 8;

// The ring of horizontally blurred rows holds 78 rows (what two neighbouring
// output rows need) twice over: every row is written to its slot and to the
// slot 78 further on. The rows of any output row then lie at consecutive
// slots, one fixed stride apart, so the vertical pass uses constant offsets
// from one pointer, as the horizontal pass does.
constexpr int kRingRows = kTaps + 1;
constexpr size_t kRingSlots = 2 * kRingRows;
constexpr ptrdiff_t kRowStride = kBandValues;
constexpr ptrdiff_t kPixelStride = kChannels;

using HalfKernel = std::array<float, kBlurRadius + 1>;

// The kernel's weights from the centre outwards: [0] is the centre tap, [k] each
// of the two taps at distance k. Computed in double, normalised to sum to 1.
HalfKernel half_kernel() {
  std::array<double, kTaps> w{};
  double sum = 0;
  for (int i = 0; i < kTaps; ++i) {
    const double d = (i - kBlurRadius) / kBlurSigma;
    w[i] = std::exp(-0.5 * d * d);
    sum += w[i];
  }
  HalfKernel half{};
  for (int k = 0; k <= kBlurRadius; ++k) half[k] = static_cast<float>(w[kBlurRadius + k] / sum);
  return half;
}

// out[j] = w[0]*c[j] + sum over k = 1..38 of w[k]*(c[j - k*Stride] + c[j + k*Stride]).
// The kernel is symmetric, so each pair of taps costs one multiplication. The
// taps sit at constant offsets from c and the loop over j is plain, so the
// compiler vectorises it and keeps the sums in registers; two partial sums
// halve the chain of dependent additions.
constexpr int kHalf = kBlurRadius / 2;
static_assert(2 * kHalf == kBlurRadius);

// a * b + c, rounded once in the forms for processors with FMA and twice in
// the baseline. The file is compiled without implicit contraction
// (-ffp-contract=off), so these are the only fused multiply-adds, and g++
// and clang++ give the same bytes at every optimisation level.
template <bool Fused>
[[gnu::always_inline]] inline float mul_add(float a, float b, float c) {
  if constexpr (Fused) {
    return __builtin_fmaf(a, b, c);
  } else {
    return a * b + c;
  }
}

// One output value from its taps around c, in the order that gives the
// bytes of earlier releases: the centre tap fused with the first pair, then
// each pair added in, on two chains that meet at the end.
template <bool Fused, ptrdiff_t Stride>
[[gnu::always_inline]] inline float tap_sum(const float* c, const HalfKernel& w) {
  float inner = mul_add<Fused>(w[0], c[0], w[1] * (c[-Stride] + c[Stride]));
  float outer = w[1 + kHalf] * (c[-(1 + kHalf) * Stride] + c[(1 + kHalf) * Stride]);
#pragma GCC unroll 18
  for (int k = 2; k <= kHalf; ++k) {
    inner = mul_add<Fused>(w[k], c[-k * Stride] + c[k * Stride], inner);
    outer = mul_add<Fused>(w[k + kHalf], c[-(k + kHalf) * Stride] + c[(k + kHalf) * Stride], outer);
  }
  return inner + outer;
}

template <bool Fused, ptrdiff_t Stride>
[[gnu::always_inline]] inline void symmetric_sum_of(const float* c, const HalfKernel& w, float* out,
                                                    size_t n) {
  const ptrdiff_t count = static_cast<ptrdiff_t>(n);  // signed: taps lie at negative offsets
  for (ptrdiff_t j = 0; j < count; ++j) out[j] = tap_sum<Fused, Stride>(c + j, w);
}

// A whole band's row is the common case; with its length known the compiler
// lays the loop out without a remainder.
template <bool Fused, ptrdiff_t Stride>
[[gnu::always_inline]] inline void symmetric_sum(const float* c, const HalfKernel& w, float* out,
                                                 size_t n) {
  if (n == kBandValues) {
    symmetric_sum_of<Fused, Stride>(c, w, out, kBandValues);
  } else {
    symmetric_sum_of<Fused, Stride>(c, w, out, n);
  }
}

// The vertical sums of two neighbouring output rows at once: c is the centre
// of the first, c + kRowStride that of the second. Each row of the ring is
// loaded once for both, which halves the loads of the vertical pass; each
// output is summed exactly as symmetric_sum sums it.
template <bool Fused>
[[gnu::always_inline]] inline void two_row_sums_of(const float* c, const HalfKernel& w, float* out0,
                                                   float* out1, size_t n) {
  const ptrdiff_t count = static_cast<ptrdiff_t>(n);
  for (ptrdiff_t j = 0; j < count; ++j) {
    out0[j] = tap_sum<Fused, kRowStride>(c + j, w);
    out1[j] = tap_sum<Fused, kRowStride>(c + kRowStride + j, w);
  }
}

template <bool Fused>
[[gnu::always_inline]] inline void two_row_sums(const float* c, const HalfKernel& w, float* out0,
                                                float* out1, size_t n) {
  if (n == kBandValues) {
    two_row_sums_of<Fused>(c, w, out0, out1, kBandValues);
  } else {
    two_row_sums_of<Fused>(c, w, out0, out1, n);
  }
}

// Rounds halves away from zero (the sums are never negative) into 8 bits.
[[gnu::always_inline]] inline void round_floats(const float* in, uint8_t* out, size_t n) {
  for (size_t j = 0; j < n; ++j) {
    const float v = std::min(std::max(in[j] + 0.5f, 0.0f), 255.0f);
    out[j] = static_cast<uint8_t>(static_cast<int32_t>(v));
  }
}

[[gnu::always_inline]] inline void widen_bytes_of(const uint8_t* in, float* out, size_t n) {
  for (size_t j = 0; j < n; ++j) out[j] = in[j];
}

// Rows are widened in two lengths nearly always: the 38 pixels left of a band
// and a whole band with the 38 right of it. Known lengths spare the
// vectorised loop its remainder, which for these short rows cost as much as
// the rest.
constexpr size_t kBandAndRadiusValues = (kBandPixels + kBlurRadius) * kChannels;
[[gnu::always_inline]] inline void widen_bytes(const uint8_t* in, float* out, size_t n) {
  if (n == kRadiusValues) {
    widen_bytes_of(in, out, kRadiusValues);
  } else if (n == kBandAndRadiusValues) {
    widen_bytes_of(in, out, kBandAndRadiusValues);
  } else {
    widen_bytes_of(in, out, n);
  }
}

// The hot loops, compiled once per variant. Each is the same source; the
// target attribute lets the compiler use the variant's instructions, and the
// blur calls the set chosen for the processor through one table.
struct Kernels {
  void (*sum_along_row)(const float* c, const HalfKernel& w, float* out, size_t n);    // horizontal
  void (*sum_across_rows)(const float* c, const HalfKernel& w, float* out, size_t n);  // vertical
  void (*sum_across_two_rows)(const float* c, const HalfKernel& w, float* out0, float* out1,
                              size_t n);
  void (*round_to_bytes)(const float* in, uint8_t* out, size_t n);
  void (*bytes_to_floats)(const uint8_t* in, float* out, size_t n);
};

#define FW_BLUR_KERNELS(NAME, FUSED, ATTRIBUTES)                                                  \
  ATTRIBUTES void NAME##_along_row(const float* c, const HalfKernel& w, float* out, size_t n) {   \
    symmetric_sum<FUSED, kPixelStride>(c, w, out, n);                                             \
  }                                                                                               \
  ATTRIBUTES void NAME##_across_rows(const float* c, const HalfKernel& w, float* out, size_t n) { \
    symmetric_sum<FUSED, kRowStride>(c, w, out, n);                                               \
  }                                                                                               \
  ATTRIBUTES void NAME##_across_two_rows(const float* c, const HalfKernel& w, float* out0,        \
                                         float* out1, size_t n) {                                 \
    two_row_sums<FUSED>(c, w, out0, out1, n);                                                     \
  }                                                                                               \
  ATTRIBUTES void NAME##_round(const float* in, uint8_t* out, size_t n) {                         \
    round_floats(in, out, n);                                                                     \
  }                                                                                               \
  ATTRIBUTES void NAME##_widen(const uint8_t* in, float* out, size_t n) {                         \
    widen_bytes(in, out, n);                                                                      \
  }                                                                                               \
  constexpr Kernels NAME##_kernels = {NAME##_along_row, NAME##_across_rows,                       \
                                      NAME##_across_two_rows, NAME##_round, NAME##_widen};

FW_BLUR_KERNELS(baseline, false, )
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FW_BLUR_X86_VARIANTS 1
FW_BLUR_KERNELS(v3, true, __attribute__((target("arch=x86-64-v3"))))
// g++ keeps to 256-bit vectors on AVX-512 processors unless told otherwise,
// which would make the v4 form a copy of the v3 one.
#if defined(__clang__)
FW_BLUR_KERNELS(v4, true, __attribute__((target("arch=x86-64-v4"))))
#else
FW_BLUR_KERNELS(v4, true, __attribute__((target("arch=x86-64-v4,prefer-vector-width=512"))))
#endif
#endif
#undef FW_BLUR_KERNELS

const Kernels& kernels_of(BlurVariant variant) {
#ifdef FW_BLUR_X86_VARIANTS
  if (variant == BlurVariant::V4) return v4_kernels;
  if (variant == BlurVariant::V3) return v3_kernels;
#endif
  (void)variant;
  return baseline_kernels;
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

// Writes one pixel `count` times.
void repeat_pixel(const uint8_t* pixel, uint8_t* out, size_t count) {
  for (size_t q = 0; q < count; ++q) std::copy(pixel, pixel + kChannels, out + q * kChannels);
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
        stride_(static_cast<size_t>(width) * kChannels),
        weights_(half_kernel()),
        padded_((kBandPixels + 2 * kBlurRadius) * kChannels),
        ring_(kRingSlots * kBandValues),
        sums_(2 * kBandValues),
        halo_(static_cast<size_t>(height) * kRadiusValues),
        next_halo_(halo_.size()) {
    for (uint32_t y = 0; y < height_; ++y) repeat_pixel(row(y), halo_row(halo_, y), kBlurRadius);
  }

  void run() {
    for (uint32_t x0 = 0; x0 < width_; x0 += kBandPixels) {
      const uint32_t band = std::min(kBandPixels, width_ - x0);
      if (x0 + band < width_) save_halo_after(x0, band);
      blur_band(x0, band);
      std::swap(halo_, next_halo_);
    }
  }

 private:
  uint8_t* row(uint32_t y) const { return frame_ + y * stride_; }
  static uint8_t* halo_row(std::vector<uint8_t>& halo, uint32_t y) {
    return halo.data() + y * kRadiusValues;
  }
  // The ring slot of virtual row v (-38 <= v < height + 38; rows outside the
  // picture hold copies of the first or last row).
  float* slot(int64_t v) { return ring_.data() + ((v + kBlurRadius) % kRingRows) * kBandValues; }

  // The halo of the band after [x0, x0 + band): the last 38 original columns
  // of this halo followed by the band's own pixels.
  void save_halo_after(uint32_t x0, uint32_t band) {
    const size_t from_band = std::min<size_t>(band, kBlurRadius);
    const size_t from_halo = kBlurRadius - from_band;
    for (uint32_t y = 0; y < height_; ++y) {
      const uint8_t* old_halo = halo_row(halo_, y);
      uint8_t* out = halo_row(next_halo_, y);
      std::copy(old_halo + (kBlurRadius - from_halo) * kChannels, old_halo + kRadiusValues, out);
      const uint8_t* band_end = row(y) + (size_t{x0} + band) * kChannels;
      std::copy(band_end - from_band * kChannels, band_end, out + from_halo * kChannels);
    }
  }

  // Stores a horizontally blurred row (already in slot(v)) in its second slot.
  void mirror(int64_t v) {
    float* first = slot(v);
    std::copy(first, first + kBandValues, first + kRingRows * kBandValues);
  }

  void copy_row(int64_t from, int64_t to) {
    std::copy(slot(from), slot(from) + kBandValues, slot(to));
    mirror(to);
  }

  void blur_band(uint32_t x0, uint32_t band) {
    const size_t n = band * kChannels;
    const int64_t last = int64_t{height_} - 1;
    blur_row(0, x0, band);
    for (int64_t v = -kBlurRadius; v < 0; ++v) copy_row(0, v);
    int64_t next = 1;  // the next virtual row to put in the ring
    // Output rows in pairs, y even; a last odd row alone.
    for (uint32_t y = 0; y < height_; y += 2) {
      const bool pair = y + 1 < height_;
      for (; next <= int64_t{y} + pair + kBlurRadius; ++next) {
        if (next <= last) {
          blur_row(static_cast<uint32_t>(next), x0, band);
        } else {
          copy_row(last, next);
        }
      }
      // Virtual rows y - 38 .. y + 39 sit at consecutive slots from y % 78
      // (even, so the second centre of a pair is the next slot).
      const float* centre = ring_.data() + (y % kRingRows + kBlurRadius) * kBandValues;
      uint8_t* out = row(y) + size_t{x0} * kChannels;
      if (pair) {
        k_.sum_across_two_rows(centre, weights_, sums_.data(), sums_.data() + kBandValues, n);
        k_.round_to_bytes(sums_.data(), out, n);
        k_.round_to_bytes(sums_.data() + kBandValues, out + stride_, n);
      } else {
        k_.sum_across_rows(centre, weights_, sums_.data(), n);
        k_.round_to_bytes(sums_.data(), out, n);
      }
    }
  }

  // Horizontal pass of row r over the band's columns, into the ring.
  void blur_row(uint32_t r, uint32_t x0, uint32_t band) {
    const uint8_t* src = row(r);
    // Each row of a band is a new page of the frame; asking for the row a few
    // steps ahead hides most of the wait for it.
    if (r + kPrefetchRows < height_) {
      const uint8_t* ahead = row(r + kPrefetchRows) + size_t{x0} * kChannels;
      for (size_t off = 0; off < (kBandPixels + kBlurRadius) * kChannels; off += 64)
        __builtin_prefetch(ahead + off);
    }
    float* p = padded_.data();
    k_.bytes_to_floats(halo_row(halo_, r), p, kRadiusValues);
    // The band and up to 38 pixels right of it; past the last column, the
    // last pixel repeated.
    const uint64_t end = std::min<uint64_t>(width_, uint64_t{x0} + band + kBlurRadius);
    const size_t inside = static_cast<size_t>(end - x0);
    float* q = p + kRadiusValues;
    k_.bytes_to_floats(src + size_t{x0} * kChannels, q, inside * kChannels);
    const uint8_t* last = src + (size_t{width_} - 1) * kChannels;
    for (size_t i = inside; i < band + size_t{kBlurRadius}; ++i)
      for (size_t c = 0; c < kChannels; ++c) q[i * kChannels + c] = last[c];
    k_.sum_along_row(q, weights_, slot(r), band * kChannels);
    mirror(r);
  }

  const Kernels& k_;
  uint8_t* const frame_;
  const uint32_t width_;
  const uint32_t height_;
  const size_t stride_;
  const HalfKernel weights_;
  std::vector<float> padded_;       // one row of the band with 38 pixels either side
  std::vector<float> ring_;         // the last 77 horizontally blurred rows, twice
  std::vector<float> sums_;         // one output row before rounding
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
  if (pixel_byte_count(width, height, kChannels) > pixels.size())
    return Error::fmt("RGB buffer does not match {}x{}", width, height);
  if (width == 0 || height == 0) return ok_status();
  BandBlur(kernels_of(variant), pixels.data(), width, height).run();
  return ok_status();
}

Status gaussian_blur_rgb(std::span<uint8_t> pixels, uint32_t width, uint32_t height) {
  return gaussian_blur_rgb_with(chosen_blur_variant(), pixels, width, height);
}

}  // namespace fw::screenshot
