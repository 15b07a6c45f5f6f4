#pragma once
// libjpeg's errors turned into return values. libjpeg reports an error by
// calling error_exit, which by default prints the message and ends the
// process. This manager formats the message and jumps back to the setjmp of
// the function that drives libjpeg, which then releases what it holds and
// returns. Warnings are not printed: the caller decides what is logged. The
// manager lives outside the function that calls setjmp (as everything that
// function touches), so that a longjmp leaves none of it indeterminate.

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>

namespace fw::screenshot {

struct JpegErrorManager {
  jpeg_error_mgr pub;             // first, so that libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;              // set by the driving function before its first libjpeg call
  char message[JMSG_LENGTH_MAX];  // the error's text once the jump came
};

/// Readies `error` and gives the pointer to hand to libjpeg as `cinfo->err`.
jpeg_error_mgr* jumping_errors(JpegErrorManager& error);

}  // namespace fw::screenshot
