#pragma once
// Packed RGB24 pictures for the encoders: RGB → NV12 in BT.709 limited
// range (split over up to eight bands by picture size, converted by the
// caller and the threads of one process-wide pool that live between
// pictures) and the nearest-neighbour shrink that runs before it.
//
// Thread contract: any thread; the caller blocks until every band of its
// picture is converted. Shared state: the once-per-process refusal flag and
// the band pool (its threads are joined when the process ends).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace video::yuv {

// An allocator whose new elements are left as they are (default-initialised:
// for bytes, not written at all). The conversion writes every byte of its
// picture, so clearing 3 MB at 1080p first would only be a second pass.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PictureBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

struct Nv12Picture {
  PictureBytes data;  // Y (W × H), then interleaved CbCr (W × H / 2); every byte written
  std::uint32_t width = 0;         // W: the input width rounded down to 16
  std::uint32_t height = 0;        // H: likewise
  std::uint32_t workers = 0;       // band workers the conversion ran on
};

struct RgbPicture {
  std::vector<std::uint8_t> rgb;  // packed R, G, B, stride width × 3
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using LogSink = std::function<void(std::string_view)>;

struct ConvertOptions {
  // Logical processors; 0 asks std::thread::hardware_concurrency(), and
  // when that says 0 as well, 4 is assumed.
  unsigned processors = 0;
  LogSink log;  // default: clientlog::append_line
};

// Sides above this are a broken capture, refused with a one-time log line.
inline constexpr std::uint32_t kMaxNv12Side = 16384;

// The number of band workers for a W × H picture on n processors (n ≥ 1).
std::uint32_t band_workers(std::uint32_t w, std::uint32_t h, unsigned processors);

// Threads the band pool has started in this process (at most 7 whatever
// the number of pictures converted).
std::size_t band_threads_started();

// Nothing for zero (after rounding) or impossible sizes, short input and
// size overflow; only the top-left W × H pixels are converted.
std::optional<Nv12Picture> rgb_to_nv12(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                       const ConvertOptions& options = {});

// Nearest neighbour so that the longer side fits max_side; a copy of the
// input when it fits already or is shorter than width × height × 3.
RgbPicture downscale_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// The per-pixel formulas, for tests and the scalar tails.
inline std::uint8_t luma_of(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
}
// r, g, b: the rounded 2×2 means.
inline std::uint8_t cb_of(int r, int g, int b) { return static_cast<std::uint8_t>(((112 * b - 26 * r - 86 * g) >> 8) + 128); }
inline std::uint8_t cr_of(int r, int g, int b) { return static_cast<std::uint8_t>(((112 * r - 10 * b - 102 * g) >> 8) + 128); }

// One row of luma, the SIMD path and the plain one (equal results).
void luma_row(const std::uint8_t* rgb, std::uint8_t* y, std::uint32_t w);
void luma_row_scalar(const std::uint8_t* rgb, std::uint8_t* y, std::uint32_t w);

}  // namespace video::yuv
