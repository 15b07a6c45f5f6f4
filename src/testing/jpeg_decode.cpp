#include "testing/jpeg_decode.hpp"

#include <csetjmp>
#include <memory>

#include "tracking/screenshot/jpeg_errors.hpp"

namespace fw::testing {
namespace {

// Plain C data only: a libjpeg error longjmps back into decompress().
struct DecodeJob {
  jpeg_decompress_struct cinfo;
  screenshot::JpegErrorManager error;
  const uint8_t* data;
  size_t size;
  DecodedJpeg* out;
};

// Reads the header and starts decompressing; the caller then sizes the pixel
// buffer from job->out and calls read_rows.
bool read_header(DecodeJob* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  cinfo->err = screenshot::jumping_errors(job->error);
  if (setjmp(job->error.jump) != 0) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = JCS_RGB;
  jpeg_start_decompress(cinfo);
  job->out->width = cinfo->output_width;
  job->out->height = cinfo->output_height;
  job->out->components = cinfo->num_components;
  return true;
}

bool read_rows(DecodeJob* job, uint8_t* rgb) {
  j_decompress_ptr cinfo = &job->cinfo;
  if (setjmp(job->error.jump) != 0) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  const size_t stride = size_t{cinfo->output_width} * 3;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = rgb + cinfo->output_scanline * stride;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

}  // namespace

Result<DecodedJpeg> decode_jpeg(std::span<const uint8_t> jpeg) {
  DecodedJpeg out;
  auto job = std::make_unique<DecodeJob>();
  job->data = jpeg.data();
  job->size = jpeg.size();
  job->out = &out;
  if (!read_header(job.get())) return Error::msg(job->error.message).context("decoding JPEG");
  out.rgb.resize(size_t{out.width} * out.height * 3);
  if (!read_rows(job.get(), out.rgb.data()))
    return Error::msg(job->error.message).context("decoding JPEG");
  return out;
}

}  // namespace fw::testing
