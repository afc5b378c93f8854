#pragma once
// Pictures for the encoders: packed RGB24 (the camera's) or the screen's
// 32-bit B, G, R, X straight from the capture's memory, to NV12 in BT.709
// limited range (split over up to eight bands by picture size, converted
// by the caller and the threads of one process-wide pool that live between
// pictures); the screen's in one pass that also scales; the
// nearest-neighbour RGB shrink and the screen's RGBA preview.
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

// A picture as the screen holds it: 32-bit pixels, B, G, R, X in memory,
// rows `pitch` bytes apart, `bgrx` at column 0 of row 0 of the grabbed
// rectangle (src_width × src_height). It is taken at width × height by
// nearest neighbour: output row i reads source row i · src_height / height,
// column j reads column j · src_width / width (the identity when the sizes
// are equal), as platform::bgrx_to_rgb does.
struct BgrxView {
  const std::uint8_t* bgrx = nullptr;
  std::size_t pitch = 0;
  std::uint32_t src_width = 0, src_height = 0;
  std::uint32_t width = 0, height = 0;
};

// The screen's one pass: sampled, converted and written as NV12 (the
// formulas below, 2 × 2 chroma means of the sampled pixels). The picture
// is width × height, each rounded down to even. One band on the caller's
// thread up to kBgrxOneBand pixels (waking helpers for a picture this cheap
// costs more CPU than it saves), above that banded as rgb_to_nv12. `reuse`:
// a buffer to write into (a picture let go, so no fresh memory is faulted
// in for each one). Nothing for a view without pixels, of a side that
// rounds to 0 or is above kMaxNv12Side (logged once, as rgb_to_nv12), or a
// pitch shorter than a row.
inline constexpr std::uint64_t kBgrxOneBand = 4'000'000;
std::optional<Nv12Picture> bgrx_to_nv12(const BgrxView& view, const ConvertOptions& options = {}, PictureBytes reuse = {});

// The view at its width × height in R, G, B, A bytes (A 255), rows width ×
// 4 apart: the texture's own format, so the GUI uploads it as it is. Empty
// for a view bgrx_to_nv12 refuses (any side from 1 is taken).
std::vector<std::uint8_t> bgrx_to_rgba(const BgrxView& view);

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

// Two rows of B, G, R, X pixels (w even) to two rows of luma and their
// interleaved Cb, Cr row: the SIMD path and the plain one (equal results).
void bgrx_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* c, std::uint32_t w);
void bgrx_rows_scalar(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* c,
                      std::uint32_t w);

}  // namespace video::yuv
