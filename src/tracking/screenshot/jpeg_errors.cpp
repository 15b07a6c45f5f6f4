#include "tracking/screenshot/jpeg_errors.hpp"

namespace fw::screenshot {
namespace {

[[noreturn]] void jump_out(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

void drop_message(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* jumping_errors(JpegErrorManager& error) {
  jpeg_error_mgr* pub = jpeg_std_error(&error.pub);
  pub->error_exit = jump_out;
  pub->output_message = drop_message;
  return pub;
}

}  // namespace fw::screenshot
