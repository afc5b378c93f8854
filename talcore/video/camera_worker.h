#pragma once
// A camera broadcast: the grab thread "talvorin-cam-grab" opens camera 0
// on a four-rung resolution ladder (dropping a rung when the camera is too
// slow) and leaves the newest frame in a CameraFrameSlot; the encode thread
// "talvorin-camera" decodes, paces and sizes it by the viewers' wishes,
// converts it to NV12, encodes and queues it, and publishes a preview.
// A WorkerHandle starts and stops it.
//
// Thread contract: the handle belongs to the GUI thread; its stop (and
// destructor) clears `running` and joins, returning within about one
// 200 ms read slice plus one encode, whatever the device does.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "camera.h"
#include "runtime/clock.h"
#include "video/hevc.h"
#include "video/live_encoder.h"
#include "video/preview_frame.h"

namespace video {

// The newest raw frame between the two camera threads; a newer frame
// replaces an unconsumed one.
struct CameraFrameSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<platform::CameraFrame> frame;
  std::optional<std::string> failure;  // why the grab thread gave up, set before it clears `running`
};

struct CameraRung {
  std::uint32_t width, height;
};
inline constexpr CameraRung kCameraRungs[4] = {{1920, 1080}, {1280, 720}, {960, 540}, {640, 480}};
inline constexpr std::uint32_t kSlowCameraFps = 15;
// The longest a read or a wait blocks before `running` is tested again.
inline constexpr std::chrono::milliseconds kCameraSlice{200};

// Level → the rung the grab thread starts at (larger rungs are never tried).
std::uint8_t start_rung(std::uint8_t level);

struct SendLimits {
  std::uint32_t max_side = 0;
  std::uint32_t fps = 0;
  std::uint32_t interval_ms = 0;  // 1000 / fps
};
// The frame rate the viewers' congestion figure leaves of `fps` (camera and
// screen alike).
std::uint32_t congested_fps(std::uint32_t fps, std::uint8_t congestion);
// Longest side and frame rate from level, max_dim and congestion.
SendLimits send_limits(std::uint8_t level, std::uint32_t max_dim, std::uint8_t congestion);

// What the camera threads use from outside; tests replace each.
struct CameraDeps {
  platform::CameraOpener open;                              // default platform::open_camera
  runtime::MonotonicClock* clock = &runtime::steady_clock();
  hevc::EncoderFactory encoder_factory;                     // default: the platform's
  hevc::LogSink log;                                        // default clientlog
  std::function<void()> repaint;                            // after each preview
  unsigned processors = 0;                                  // for rgb_to_nv12
};

void camera_grab_loop(VideoSendState& state, std::atomic<bool>& running, CameraFrameSlot& slot, const CameraDeps& deps);
void camera_encode_loop(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<VideoSendState> state, VideoSender tx,
                        std::shared_ptr<PreviewSlot> preview, CameraDeps deps);

class WorkerHandle {
 public:
  WorkerHandle() = default;
  WorkerHandle(std::shared_ptr<PreviewSlot> preview, std::shared_ptr<std::atomic<bool>> running, std::optional<std::thread> thread)
      : preview_(std::move(preview)), running_(std::move(running)), thread_(std::move(thread)) {}
  WorkerHandle(WorkerHandle&&) = default;
  WorkerHandle& operator=(WorkerHandle&& other) noexcept {
    if (this != &other) {
      stop();
      preview_ = std::move(other.preview_);
      running_ = std::move(other.running_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~WorkerHandle() { stop(); }
  // Clears `running` and joins the worker (idempotent).
  void stop();
  bool running() const { return running_ && running_->load(); }
  const std::shared_ptr<PreviewSlot>& preview() const { return preview_; }
  bool has_thread() const { return thread_.has_value(); }

 private:
  std::shared_ptr<PreviewSlot> preview_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::optional<std::thread> thread_;
};

WorkerHandle spawn_camera_worker(VideoSender tx, std::shared_ptr<VideoSendState> state, CameraDeps deps = {});

}  // namespace video
