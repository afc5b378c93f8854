#pragma once
// A scripted camera for the capture-loop tests: which requested sizes
// open and what they become, a failing stream start, the frame rate each
// mode delivers (0: never a frame), a read error after n frames, and the
// time between frames either slept or handed to a virtual clock.
//
// Thread contract: the script is shared between the test and the grab
// thread; every access takes its mutex (the advance hook runs outside it).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera.h"

namespace platform::fake {

struct CameraScript {
  std::mutex mutex;
  // What an open asking for this becomes; default: the size asked, MJPEG
  // would need real JPEG bytes, so RawRgb at the asked frame rate.
  std::function<tl::expected<CameraMode, std::string>(const CameraRequest&)> open_rule;
  std::optional<std::string> start_error;
  // Frames per second delivered in a mode; default its own fps; 0: never.
  std::function<std::uint32_t(const CameraMode&)> delivered_fps;
  // After this many frames in all, reads fail with read_error.
  std::uint64_t fail_after = ~std::uint64_t{0};
  std::string read_error = "ошибка ввода-вывода";
  // Virtual time: called with the gap before each frame (or the whole
  // timeout when none comes); unset: the reader sleeps it.
  std::function<void(std::chrono::nanoseconds)> advance;
  // Observations.
  std::vector<CameraRequest> opens;
  std::vector<CameraMode> started;  // the mode of every successful start
  std::uint32_t stops = 0;
  std::uint64_t frames = 0;
  std::uint32_t timeouts = 0;
  std::chrono::milliseconds longest_wait{0};  // the longest timeout a read was given
  std::uint32_t live = 0;                     // cameras not yet destroyed
};

class FakeCamera final : public Camera {
 public:
  FakeCamera(std::shared_ptr<CameraScript> script, CameraMode mode);
  ~FakeCamera() override;
  CameraMode mode() const override { return mode_; }
  tl::expected<void, std::string> start() override;
  tl::expected<std::optional<CameraFrame>, std::string> read_frame(std::chrono::milliseconds timeout) override;
  void stop() override;

 private:
  std::shared_ptr<CameraScript> script_;
  CameraMode mode_;
  bool started_ = false;
};

// The opener shape of open_camera, over one script.
CameraOpener fake_camera_opener(std::shared_ptr<CameraScript> script);

}  // namespace platform::fake
