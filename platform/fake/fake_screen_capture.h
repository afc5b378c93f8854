#pragma once
// A scripted screen for tests: every fast-path grab and plain capture is
// answered by the script (a picture, no new image, the fast path lost),
// opening the fast path can fail with a given X error, and every call is
// recorded with the area and longest side it was asked for. Each call can
// move the test's virtual clock by what it would take on a real display.
//
// Thread contract: the script is shared between the test and the capture
// thread; every access takes its mutex. The rules run under it and may read
// the script's fields directly (without locking again).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "screen_capture.h"

namespace platform::fake {

// One answer of a grab or a plain capture.
struct ScreenStep {
  enum class What { Picture, NoImage, Lost };
  What what = What::Picture;  // Lost: the fast path is gone (a plain capture just gives nothing)
  std::uint8_t fill = 0;      // every byte of the picture; 0: the running picture number (never 0)
};
inline ScreenStep screen_picture(std::uint8_t fill = 0) { return {ScreenStep::What::Picture, fill}; }
inline ScreenStep screen_no_image() { return {ScreenStep::What::NoImage, 0}; }
inline ScreenStep screen_lost() { return {ScreenStep::What::Lost, 0}; }

// A w × h picture whose bytes are all `fill`.
RgbImage solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t fill);

struct ScreenCall {
  CaptureArea area;
  std::uint32_t max_side = 0;
};

struct ScreenScript {
  std::mutex mutex;
  // create_device: these answers in order (none = it opens), then the fallback.
  std::deque<std::optional<CaptureError>> creates;
  std::optional<CaptureError> create_fallback;
  // grab_frame and capture_plain: these answers in order, then the rule
  // (when set), else a picture.
  std::deque<ScreenStep> grabs, plains;
  std::function<ScreenStep(const CaptureArea&, std::uint32_t max_side)> grab_rule, plain_rule;
  // The fast path's monitor, and the primary screen (none: no display).
  ScreenRegion output{0, 0, 1920, 1080};
  std::optional<ScreenRegion> primary = ScreenRegion{0, 0, 1920, 1080};
  // Every monitor (empty: the primary screen alone, none without one).
  std::vector<ScreenRegion> monitors;
  // Called (without the mutex) with the time each call takes.
  std::function<void(std::chrono::nanoseconds)> advance;
  std::chrono::nanoseconds grab_cost{std::chrono::milliseconds(2)};
  std::chrono::nanoseconds no_image_cost{std::chrono::milliseconds(15)};  // the fast path's wait for damage
  std::chrono::nanoseconds plain_cost{std::chrono::milliseconds(5)};

  // Observations.
  std::vector<std::optional<ScreenPoint>> create_starts;
  std::vector<ScreenCall> grab_calls, plain_calls;
  std::uint32_t pictures = 0;  // handed out by both paths
  std::uint32_t live = 0;      // open duplications
};

// The picture's size for a call: the area (or the monitor, or the primary
// screen) under capture_size.
std::shared_ptr<ScreenCapture> fake_screen_capture(std::shared_ptr<ScreenScript> script);

}  // namespace platform::fake
