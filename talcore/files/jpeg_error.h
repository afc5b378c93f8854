#pragma once
// libjpeg's error manager for this program (internal to files/): a fatal
// error formats libjpeg's message and jumps back to the caller's setjmp
// instead of ending the process; warnings (a truncated file, say) are
// silent. Include only from the JPEG codec sources.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace files::detail {

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees a jpeg_error_mgr*
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Fills `mgr` and returns the pointer to put in cinfo.err.
jpeg_error_mgr* install_jpeg_errors(JpegErrorManager& mgr);

}  // namespace files::detail
