// JPEG decoding and baseline encoding through libjpeg-turbo. libjpeg reports
// fatal errors through JpegErrorManager (longjmp to the setjmp in each run_*
// function); what must survive the jump lives in the caller's job struct,
// and the run_* functions keep no C++ object of their own across setjmp.

#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "files/files_texts.h"
#include "files/image_decode.h"
#include "files/jpeg_codec.h"
#include "files/jpeg_error.h"

namespace files {
namespace detail {

namespace {

[[noreturn]] void on_fatal(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, mgr->message);
  std::longjmp(mgr->jump, 1);
}

void on_message(j_common_ptr) {}  // warnings and traces stay out of stderr

ImageError fatal_error(const JpegErrorManager& mgr) {
  return ImageError{ImageError::Kind::Broken, fmt::format(fmt::runtime(texts::kJpegFatal), mgr.message)};
}

struct DecodeJob {
  std::span<const std::uint8_t> input;
  PixelLayout layout = PixelLayout::Rgb8;
  const ImageLimits* limits = nullptr;
  Image* out = nullptr;
  std::optional<ImageError> refusal;
  std::vector<std::uint8_t>* cmyk_row = nullptr;
};

// CMYK (and YCCK, which libjpeg turns into CMYK) to RGB. Adobe's files store
// the inks inverted, which is what nearly every CMYK JPEG is.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* out, std::size_t width, std::size_t channels, bool inverted) {
  for (std::size_t x = 0; x < width; ++x) {
    int c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[channels * x] = static_cast<std::uint8_t>(c * k / 255);
    out[channels * x + 1] = static_cast<std::uint8_t>(m * k / 255);
    out[channels * x + 2] = static_cast<std::uint8_t>(y * k / 255);
    if (channels == 4) out[channels * x + 3] = 255;
  }
}

// Kept out of run_decode(): the function that calls setjmp holds no C++
// object of its own across a libjpeg call that may jump back into it.
[[gnu::noinline]] bool refused(DecodeJob& job, std::uint64_t width, std::uint64_t height) {
  job.refusal = check_dimensions(width, height, *job.limits);
  return job.refusal.has_value();
}

// 0: decoded; 1: libjpeg fatal error; 2: refused.
int run_decode(DecodeJob& job, jpeg_decompress_struct& cinfo, JpegErrorManager& mgr) {
  if (setjmp(mgr.jump)) return 1;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, job.input.data(), static_cast<unsigned long>(job.input.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (refused(job, cinfo.image_width, cinfo.image_height)) return 2;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) cinfo.out_color_space = JCS_CMYK;
  else cinfo.out_color_space = job.layout == PixelLayout::Rgb8 ? JCS_RGB : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);

  const std::size_t width = cinfo.output_width, height = cinfo.output_height;
  const std::size_t channels = job.layout == PixelLayout::Rgb8 ? 3 : 4;
  job.out->width = cinfo.output_width;
  job.out->height = cinfo.output_height;
  job.out->layout = job.layout;
  job.out->pixels.assign(width * height * channels, 0);
  if (cmyk) job.cmyk_row->assign(width * 4, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    const std::size_t y = cinfo.output_scanline;
    JSAMPROW row = cmyk ? job.cmyk_row->data() : job.out->pixels.data() + y * width * channels;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;  // suspended: data ran out
    if (cmyk)
      cmyk_to_rgb(job.cmyk_row->data(), job.out->pixels.data() + y * width * channels, width, channels,
                  cinfo.saw_Adobe_marker);
  }
  jpeg_abort_decompress(&cinfo);  // the rest of the file is not needed
  return 0;
}

struct EncodeJob {
  const Image* image = nullptr;
  int quality = 75;
  unsigned char* buffer = nullptr;  // malloc'd by jpeg_mem_dest
  unsigned long size = 0;
};

int run_encode(EncodeJob& job, jpeg_compress_struct& cinfo, JpegErrorManager& mgr) {
  if (setjmp(mgr.jump)) return 1;
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job.buffer, &job.size);
  cinfo.image_width = job.image->width;
  cinfo.image_height = job.image->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job.quality, TRUE);  // TRUE: baseline quantisation tables
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(job.image->width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(job.image->pixels.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return 0;
}

}  // namespace

jpeg_error_mgr* install_jpeg_errors(JpegErrorManager& mgr) {
  jpeg_error_mgr* err = jpeg_std_error(&mgr.pub);
  err->error_exit = on_fatal;
  err->output_message = on_message;
  mgr.message[0] = '\0';
  return err;
}

tl::expected<Image, ImageError> decode_jpeg(std::span<const std::uint8_t> input, PixelLayout layout,
                                            const ImageLimits& limits) {
  Image image;
  std::vector<std::uint8_t> cmyk_row;
  DecodeJob job;
  job.input = input;
  job.layout = layout;
  job.limits = &limits;
  job.out = &image;
  job.cmyk_row = &cmyk_row;

  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  JpegErrorManager mgr;
  cinfo.err = install_jpeg_errors(mgr);
  const int outcome = run_decode(job, cinfo, mgr);
  jpeg_destroy_decompress(&cinfo);

  if (outcome == 1) return tl::unexpected(fatal_error(mgr));
  if (outcome == 2) return tl::unexpected(*job.refusal);
  return image;
}

}  // namespace detail

tl::expected<std::vector<std::uint8_t>, ImageError> encode_jpeg_baseline(const Image& image, int quality) {
  if (image.layout != PixelLayout::Rgb8 || image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    return tl::unexpected(detail::unsupported("JPEG: ожидался RGB"));

  detail::EncodeJob job;
  job.image = &image;
  job.quality = quality;
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  detail::JpegErrorManager mgr;
  cinfo.err = detail::install_jpeg_errors(mgr);
  const int outcome = detail::run_encode(job, cinfo, mgr);
  jpeg_destroy_compress(&cinfo);

  std::vector<std::uint8_t> out;
  if (outcome == 0 && job.buffer) out.assign(job.buffer, job.buffer + job.size);
  std::free(job.buffer);
  if (outcome == 1) return tl::unexpected(detail::fatal_error(mgr));
  return out;
}

}  // namespace files
