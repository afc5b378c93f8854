#pragma once
// A screen broadcast (the whole screen, a region, or one window) on the
// thread "talvorin-screen": each cycle takes one picture through the fast
// path (XShm, which waits for damage) or, where that cannot be had or was
// lost, the plain path (XGetImage), sized and paced by the level, the
// viewers' wishes and the congestion figures; converts it to NV12 in one
// pass from where the grab left it, encodes and queues it; re-sends the
// last picture while the screen stands still; lowers its size limit when
// the encoder keeps failing; and, at most every kScreenPreviewEvery and
// only for a new picture, makes the preview in R, G, B, A at the size the
// GUI draws it and hands it over (PreviewSlot::rgba). The fast path is tried again every 3 s after a loss.
// The --bench-screen benchmark times both paths the same way.
//
// Thread contract: the WorkerHandle belongs to the GUI thread; its stop
// (and destructor) clears `running` and joins, which returns within one
// 20 ms pacing slice plus one capture and encode. The capture backend may
// be shared; the thread's duplication is its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/clock.h"
#include "screen_capture.h"
#include "video/camera_worker.h"
#include "video/hevc.h"
#include "video/live_encoder.h"
#include "video/yuv.h"
#include "window_lookup.h"

namespace video {

// What is broadcast, fixed for the broadcast's life.
struct ScreenTarget {
  std::uint8_t kind = 0;                          // 0 the screen or a region of it, 1 a window
  std::optional<platform::ScreenRegion> region;   // root coordinates; none: the whole screen
  std::uint64_t window = 0;                       // kind 1: the window's handle
};

inline constexpr std::uint8_t kScreenKindScreen = 0, kScreenKindWindow = 1;
// Timings of the thread.
inline constexpr std::chrono::seconds kFastPathRetry{3};       // after a loss or a failed open
inline constexpr std::chrono::milliseconds kResendAfter{100};  // a still screen is sent again
inline constexpr std::chrono::seconds kEncoderPause{10};       // after an encoder failure
inline constexpr std::chrono::milliseconds kScreenPreviewEvery{100};
inline constexpr std::uint32_t kScreenPreviewSide = 1024;
// The preview's longer side while the GUI has not drawn one yet.
inline constexpr std::uint32_t kScreenPreviewUndrawn = 480;

// The preview of a w × h picture that the GUI draws into a box_w × box_h
// box (0: not drawn yet, a kScreenPreviewUndrawn square): fitted into the
// box with its aspect kept, never larger than the picture nor above
// kScreenPreviewSide on its longer side, rounded half away from zero, each
// side at least 1.
std::pair<std::uint32_t, std::uint32_t> screen_preview_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w,
                                                             std::uint32_t box_h);
inline constexpr std::chrono::seconds kScreenStatsEvery{3};
inline constexpr std::chrono::milliseconds kPacingSlice{20};   // a stop is seen within this
inline constexpr std::uint32_t kH264MaxSide = 4096;

// The longest side and frame rate a screen picture is sent at.
struct ScreenLimits {
  std::uint32_t max_side = 0;
  std::uint32_t fps = 0;
  std::uint32_t interval_ms = 0;  // 1000 / fps
};
// From the level table (1: 960@10, 2: 1920@30, 3: 3840@30, 4: 3840@60,
// other: 7680@60), H.264's 4096, the viewers' max_dim (at least 240), the
// congestion's frame rate cuts and the failure cap (0: none).
ScreenLimits screen_limits(std::uint8_t level, std::uint8_t codec, std::uint32_t max_dim, std::uint8_t congestion,
                           std::uint32_t size_cap);

// The longest-side cap after `failures` consecutive encoder failures (0:
// this run sets none, an earlier cap stays): 2560 from the third, 1920
// from the fifth, 1280 from the seventh.
std::uint32_t failure_cap(std::uint32_t failures);

// What the screen thread uses from outside; tests replace each.
struct ScreenDeps {
  std::shared_ptr<platform::ScreenCapture> capture;    // default platform::x11_screen_capture(log)
  std::shared_ptr<platform::WindowLookup> windows;     // default platform::X11WindowLookup
  runtime::MonotonicClock* clock = &runtime::steady_clock();
  std::function<void(runtime::MonoDuration)> sleep;    // default std::this_thread::sleep_for
  hevc::EncoderFactory encoder_factory;                // default: the platform's
  hevc::LogSink log;                                   // default clientlog
  std::function<void()> repaint;                       // after each preview
  unsigned processors = 0;                             // for bgrx_to_nv12
  // The screen's pixels → NV12 (default yuv::bgrx_to_nv12 on
  // `processors`); tests count it.
  // `reuse` is a picture's buffer that was let go, to write into.
  std::function<std::optional<yuv::Nv12Picture>(const yuv::BgrxView&, yuv::PictureBytes reuse)> convert;
};

// The plain path (the region picker's screenshot, the benchmark, the
// thread without a fast path): `area` none = the primary screen; a side
// ≤ 0 gives nothing. The overload without a backend uses the X11 one.
std::optional<platform::RgbImage> capture_gdi(platform::ScreenCapture& capture, const platform::CaptureArea& area,
                                              std::uint32_t max_side);
std::optional<platform::RgbImage> capture_gdi(const platform::CaptureArea& area, std::uint32_t max_side);

// Opens the fast path, logging why it could not be had.
std::unique_ptr<platform::ScreenDuplication> open_duplication(platform::ScreenCapture& capture,
                                                              std::optional<platform::ScreenPoint> start,
                                                              const hevc::LogSink& log = {});

// The thread body; returns once `running` is false.
void screen_thread_main(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<VideoSendState> state, VideoSender tx,
                        std::shared_ptr<PreviewSlot> preview, ScreenTarget target, ScreenDeps deps);

// Starts "talvorin-screen"; a thread that cannot start leaves a handle
// without one.
WorkerHandle spawn_screen_worker(VideoSender tx, std::shared_ptr<VideoSendState> state, ScreenTarget target,
                                 ScreenDeps deps = {});

// --bench-screen: the plain path at full size, the fast path and the plain
// path at the first three levels' sides, 24 pictures each, into the log.
struct ScreenBenchTiming {
  runtime::MonotonicClock* clock = &runtime::steady_clock();
  std::function<void(runtime::MonoDuration)> sleep;  // default std::this_thread::sleep_for
};
void bench_screen(const hevc::LogSink& log = {}, std::shared_ptr<platform::ScreenCapture> capture = {},
                  const ScreenBenchTiming& timing = {});

}  // namespace video
