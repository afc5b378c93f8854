/*
 * Encodes one RGBA8 picture as a PNG file through libpng, reporting each failure it detects as
 * error text. libpng signals its own failures with a longjmp, so everything the jump must not skip
 * is set up before the setjmp.
 */
#include "uiwin/screenshot.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace uiwin {

tl::expected<void, std::string> write_png(const std::string& path, std::span<const std::uint8_t> rgba, int width, int height) {
  // Widened before multiplying, so a large picture can't overflow int: 2 by 3 pixels need exactly
  // 24 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return tl::unexpected(std::string("pixel buffer does not match the picture size"));
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return tl::unexpected("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return tl::unexpected(std::string("libpng: out of memory"));
  }
  // Built ahead of the setjmp, so an error jump leaves the vector intact and its destructor still
  // runs on return.
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * width * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return tl::unexpected("libpng failed writing " + path);
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Pushes out what stdio still buffers, so a full disk surfaces as an error here.
  if (std::fflush(f.get()) != 0) return tl::unexpected("cannot write " + path);
  return {};
}

}  // namespace uiwin
