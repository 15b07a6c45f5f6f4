#include "tracking/screenshot/jpeg.hpp"

#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <memory>

#include "tracking/screenshot/jpeg_errors.hpp"

namespace fw::screenshot {
namespace {

constexpr size_t FIRST_BUFFER_BYTES = 256 * 1024;
constexpr JDIMENSION ROWS_PER_WRITE = 16;

// The compressed file grows in one malloc'd buffer that stays ours whatever
// happens. (libjpeg's own memory destination frees its buffer when it grows
// it but leaves the caller's pointer on the freed one, so after a failure
// part-way through there is nothing safe to free.)
struct Destination {
  jpeg_destination_mgr pub;  // first, so that libjpeg's pointer to it is a pointer to this
  JOCTET* data;
  size_t capacity;
  size_t size;
};

// Everything compress() touches lives here, outside the function that calls
// setjmp, so none of it is a local whose value a longjmp could leave
// indeterminate. All of it is plain C data: no destructor is skipped.
struct EncodeJob {
  jpeg_compress_struct cinfo;
  JpegErrorManager error;
  Destination dest;
  const JSAMPLE* rgb;
  JDIMENSION width;
  JDIMENSION height;
  int quality;
};

void start_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->data = static_cast<JOCTET*>(std::malloc(FIRST_BUFFER_BYTES));
  if (dest->data == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest->capacity = FIRST_BUFFER_BYTES;
  dest->pub.next_output_byte = dest->data;
  dest->pub.free_in_buffer = dest->capacity;
}

// Called when the buffer is full: doubles it.
boolean grow_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  const size_t bigger = dest->capacity * 2;
  auto* data = static_cast<JOCTET*>(std::realloc(dest->data, bigger));
  if (data == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  dest->data = data;
  dest->pub.next_output_byte = data + dest->capacity;
  dest->pub.free_in_buffer = bigger - dest->capacity;
  dest->capacity = bigger;
  return TRUE;
}

void finish_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->size = dest->capacity - dest->pub.free_in_buffer;
}

// Runs the whole compression; false after a libjpeg error, whose text is then
// in job->error.message and whose buffers are released. Errors arrive by
// longjmp to the setjmp below, skipping the libjpeg frames in between.
bool compress(EncodeJob* job) {
  j_compress_ptr cinfo = &job->cinfo;
  cinfo->err = jumping_errors(job->error);
  if (setjmp(job->error.jump) != 0) {
    jpeg_destroy_compress(cinfo);
    std::free(job->dest.data);
    job->dest.data = nullptr;
    return false;
  }
  jpeg_create_compress(cinfo);
  job->dest.pub.init_destination = start_buffer;
  job->dest.pub.empty_output_buffer = grow_buffer;
  job->dest.pub.term_destination = finish_buffer;
  cinfo->dest = &job->dest.pub;

  cinfo->image_width = job->width;
  cinfo->image_height = job->height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // The defaults: JFIF header, YCbCr, the standard Huffman tables, baseline
  // sequential; then no chroma subsampling, and the scaled standard tables
  // (force_baseline keeps every entry within 1..255).
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, JCS_YCbCr);
  for (int i = 0; i < cinfo->num_components; ++i) {
    cinfo->comp_info[i].h_samp_factor = 1;
    cinfo->comp_info[i].v_samp_factor = 1;
  }
  jpeg_set_quality(cinfo, job->quality, TRUE);
  cinfo->write_JFIF_header = TRUE;
  cinfo->optimize_coding = FALSE;
  cinfo->arith_code = FALSE;
  cinfo->dct_method = JDCT_ISLOW;

  jpeg_start_compress(cinfo, TRUE);
  const size_t stride = size_t{job->width} * 3;
  JSAMPROW rows[ROWS_PER_WRITE];
  while (cinfo->next_scanline < cinfo->image_height) {
    JDIMENSION n = 0;
    for (; n < ROWS_PER_WRITE && cinfo->next_scanline + n < cinfo->image_height; ++n) {
      // libjpeg reads the rows only; its interface just lacks the const.
      rows[n] = const_cast<JSAMPROW>(job->rgb + (cinfo->next_scanline + n) * stride);
    }
    jpeg_write_scanlines(cinfo, rows, n);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

struct FreeDeleter {
  void operator()(JOCTET* p) const { std::free(p); }
};

}  // namespace

Result<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> rgb, uint32_t width,
                                         uint32_t height, uint8_t quality) {
  const unsigned __int128 expected = static_cast<unsigned __int128>(width) * height * 3;
  if (expected != rgb.size()) {
    return Error::fmt("an RGB buffer of {} bytes does not hold {}x{} pixels", rgb.size(), width,
                      height)
        .context("JPEG encode failed");
  }
  auto job = std::make_unique<EncodeJob>();
  job->rgb = rgb.data();
  job->width = width;
  job->height = height;
  job->quality = effective_jpeg_quality(quality);
  if (!compress(job.get())) return Error::msg(job->error.message).context("JPEG encode failed");
  const std::unique_ptr<JOCTET, FreeDeleter> data(job->dest.data);
  return std::vector<uint8_t>(data.get(), data.get() + job->dest.size);
}

}  // namespace fw::screenshot
