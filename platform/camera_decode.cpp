// Camera frames to packed RGB24: MJPEG through libjpeg-turbo with an error
// manager that returns instead of exiting, the YUV formats by the BT.601
// limited-range integer formulas, GRAY, RGB and BGR directly.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "camera.h"

namespace platform {

// The switch has no default, so a value outside the listed enumerators falls through to the "?" at
// the end.
std::string_view camera_format_name(CameraFormat f) {
  switch (f) {
    case CameraFormat::Mjpeg: return "MJPEG";
    case CameraFormat::Yuyv: return "YUYV";
    case CameraFormat::Nv12: return "NV12";
    case CameraFormat::Gray: return "GRAY";
    case CameraFormat::RawRgb: return "RAWRGB";
    case CameraFormat::RawBgr: return "RAWBGR";
  }
  return "?";
}

std::vector<CameraFormat> decodable_camera_formats() {
  return {CameraFormat::Mjpeg, CameraFormat::Yuyv, CameraFormat::Nv12, CameraFormat::Gray, CameraFormat::RawRgb, CameraFormat::RawBgr};
}

namespace {

// The callbacks get only libjpeg's pointer to mgr and cast it back to JpegErrors, so mgr must stay
// the first member.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  int warnings = 0;
};

// libjpeg requires error_exit not to return; the jump lands in decode_mjpeg's setjmp branch, which
// frees the decoder and reports failure.
void on_jpeg_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
// libjpeg passes -1 for a warning and 0 or more for trace messages, so only warnings are counted.
void on_jpeg_message(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<JpegErrors*>(cinfo->err)->warnings;  // corrupt or truncated data
}
void no_output(j_common_ptr) {}

// The decoder state lives outside the setjmp frame, so nothing that the
// jump skips over owns memory.
bool decode_mjpeg(const CameraFrame& f, std::vector<std::uint8_t>& out) {
  jpeg_decompress_struct cinfo{};
  JpegErrors err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  err.mgr.emit_message = on_jpeg_message;
  err.mgr.output_message = no_output;
  // The jump target must be set before the first libjpeg call that can fail. Zeroed cinfo matters
  // here: jpeg_destroy_decompress skips a decoder whose memory manager is still null.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, f.data.data(), static_cast<unsigned long>(f.data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || err.warnings > 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // The header must say the negotiated size before anything is allocated.
  if (cinfo.image_width != f.width || cinfo.image_height != f.height) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // jpeg_read_header picks a default output colour space, so this override has to come after it
  // and before jpeg_start_decompress.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3 || cinfo.output_width != f.width || cinfo.output_height != f.height) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out.assign(std::size_t(f.width) * f.height * 3, 0);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the next
  // row. On truncated input libjpeg warns and fills in the remaining rows, so the loop still
  // finishes.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + std::size_t(cinfo.output_scanline) * f.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // Read only after jpeg_finish_decompress, since reading up to the end marker can raise further
  // warnings.
  const bool clean = err.warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return clean;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_to_rgb(const CameraFrame& f) {
  const std::uint64_t px = std::uint64_t(f.width) * f.height;
  // With both sides capped at 16384, the RGB size is at most 16384 × 16384 × 3 = 805306368 bytes.
  if (px == 0 || f.width > 16384 || f.height > 16384) return std::nullopt;
  std::vector<std::uint8_t> out;
  switch (f.format) {
    case CameraFormat::Mjpeg:
      if (!decode_mjpeg(f, out)) return std::nullopt;
      break;
    case CameraFormat::Yuyv: {
      if (f.width % 2 != 0 || f.data.size() < px * 2) return std::nullopt;
      out.resize(px * 3);
      // Four bytes Y0 U Y1 V carry two pixels that share one U and V. For i = 1, bytes 4 to 7
      // become output bytes 6 to 11.
      for (std::uint64_t i = 0; i < px / 2; ++i) {
        const std::uint8_t* s = &f.data[i * 4];
        yuv601_to_rgb(s[0], s[1], s[3], &out[i * 6]);
        yuv601_to_rgb(s[2], s[1], s[3], &out[i * 6 + 3]);
      }
      break;
    }
    case CameraFormat::Nv12: {
      // Chroma is halved both ways, so both sides must be even. The size must match exactly,
      // unlike the other raw formats, which ignore trailing bytes: 4 × 2 pixels need 12 bytes.
      if (f.width % 2 != 0 || f.height % 2 != 0 || f.data.size() != px * 3 / 2) return std::nullopt;
      out.resize(px * 3);
      const std::uint8_t* c = f.data.data() + px;
      for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
          // Each 2 × 2 block shares one UV pair. With width 4, pixel x = 3, y = 3 reads the pair
          // at offset 1 × 4 + 2 = 6 of the chroma plane.
          const std::uint8_t* uv = c + std::size_t(y / 2) * f.width + (x & ~1u);
          yuv601_to_rgb(f.data[std::size_t(y) * f.width + x], uv[0], uv[1], &out[(std::size_t(y) * f.width + x) * 3]);
        }
      break;
    }
    case CameraFormat::Gray:
      if (f.data.size() < px) return std::nullopt;
      out.resize(px * 3);
      for (std::uint64_t i = 0; i < px; ++i) out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = f.data[i];
      break;
    case CameraFormat::RawRgb:
      if (f.data.size() < px * 3) return std::nullopt;
      out.assign(f.data.begin(), f.data.begin() + px * 3);
      break;
    case CameraFormat::RawBgr:
      if (f.data.size() < px * 3) return std::nullopt;
      out.resize(px * 3);
      for (std::uint64_t i = 0; i < px; ++i) {
        out[i * 3] = f.data[i * 3 + 2];
        out[i * 3 + 1] = f.data[i * 3 + 1];
        out[i * 3 + 2] = f.data[i * 3];
      }
      break;
  }
  // Catches a format value that matched no case and left the output empty.
  if (out.size() < px * 3) return std::nullopt;
  return out;
}

}  // namespace platform
