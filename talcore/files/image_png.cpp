// PNG through libpng's progressive-free row API. libpng reports errors by
// longjmp to the setjmp in run(): everything that must survive the jump
// lives in the caller's PngJob, and run() keeps no C++ object of its own
// across setjmp.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "files/image_decode.h"
#include "files/png_codec.h"

namespace files::detail {

namespace {

// Bound for ancillary chunks (text, ICC profiles): a file cannot make libpng
// allocate more than this for one chunk.
constexpr png_alloc_size_t kChunkLimit = 8u << 20;

struct PngJob {
  std::span<const std::uint8_t> input;
  std::size_t offset = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  const ImageLimits* limits = nullptr;
  Image* out = nullptr;
  std::optional<ImageError> refusal;  // set before the pixels are allocated
  char message[256] = {};
};

void on_error(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::strncpy(job->message, msg ? msg : "?", sizeof job->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}  // warnings are not faults

void on_read(png_structp png, png_bytep data, png_size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->input.size() - job->offset < length) png_error(png, "file ends early");
  std::memcpy(data, job->input.data() + job->offset, length);
  job->offset += length;
}

// 0: decoded; 1: libpng error (job.message); 2: refused (job.refusal).
// Kept out of run(): the function that calls setjmp holds no C++ object of
// its own across a libpng call that may jump back into it.
[[gnu::noinline]] bool refused(PngJob& job, png_uint_32 width, png_uint_32 height) {
  job.refusal = check_dimensions(width, height, *job.limits);
  return job.refusal.has_value();
}

int run(PngJob& job, png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return 1;

  png_set_read_fn(png, &job, on_read);
  png_set_chunk_malloc_max(png, kChunkLimit);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (refused(job, width, height)) return 2;

  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (job.layout == PixelLayout::Rgba8) {
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  } else {
    png_set_strip_alpha(png);  // a tRNS entry is simply not expanded
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const std::size_t channels = job.layout == PixelLayout::Rgb8 ? 3 : 4;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row layout");

  job.out->width = width;
  job.out->height = height;
  job.out->layout = job.layout;
  job.out->pixels.assign(stride * height, 0);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, job.out->pixels.data() + stride * y, nullptr);
  return 0;
}

}  // namespace

tl::expected<Image, ImageError> decode_png(std::span<const std::uint8_t> input, PixelLayout layout,
                                           const ImageLimits& limits) {
  Image image;
  PngJob job;
  job.input = input;
  job.layout = layout;
  job.limits = &limits;
  job.out = &image;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (!png) return tl::unexpected(broken("png_create_read_struct"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return tl::unexpected(broken("png_create_info_struct"));
  }
  const int outcome = run(job, png, info);
  png_destroy_read_struct(&png, &info, nullptr);

  if (outcome == 2) return tl::unexpected(*job.refusal);
  if (outcome == 1) return tl::unexpected(broken(std::string("libpng: ") + job.message));
  return image;
}

}  // namespace files::detail

namespace files {

tl::expected<std::vector<std::uint8_t>, ImageError> encode_png(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * image.channels())
    return tl::unexpected(detail::broken("PNG: пустая или неполная картинка"));
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = image.width;
  out.height = image.height;
  out.format = image.layout == PixelLayout::Rgba8 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(out, size, 0, image.pixels.data(), 0, nullptr)) {
    const std::string why = out.message;
    png_image_free(&out);
    return tl::unexpected(detail::broken("libpng: " + why));
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&out, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    const std::string why = out.message;
    png_image_free(&out);
    return tl::unexpected(detail::broken("libpng: " + why));
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace files
