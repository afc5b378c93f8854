/*
 * Plays a camera from a shared script. The opener logs each request and settles the mode, start()
 * arms the stream, and read_frame() waits one frame gap and then builds a solid picture, until the
 * script's frame limit is reached. The script's counters and settings are read and changed under
 * its mutex, but the wait runs unlocked, so a test can reach the script while a read is in
 * progress.
 */
#include "fake/fake_camera.h"

#include <thread>

namespace platform::fake {

FakeCamera::FakeCamera(std::shared_ptr<CameraScript> script, CameraMode mode) : script_(std::move(script)), mode_(mode) {
  std::lock_guard lock(script_->mutex);
  ++script_->live;
}

FakeCamera::~FakeCamera() {
  std::lock_guard lock(script_->mutex);
  --script_->live;
}

tl::expected<void, std::string> FakeCamera::start() {
  std::lock_guard lock(script_->mutex);
  if (script_->start_error) return tl::unexpected(*script_->start_error);
  script_->started.push_back(mode_);
  started_ = true;
  return {};
}

void FakeCamera::stop() {
  std::lock_guard lock(script_->mutex);
  // Counts a stop that ends a started stream; repeated calls leave the total alone.
  if (started_) ++script_->stops;
  started_ = false;
}

tl::expected<std::optional<CameraFrame>, std::string> FakeCamera::read_frame(std::chrono::milliseconds timeout) {
  std::function<void(std::chrono::nanoseconds)> advance;
  std::uint32_t fps = 0;
  {
    std::lock_guard lock(script_->mutex);
    if (!started_) return tl::unexpected(std::string("поток не запущен"));
    script_->longest_wait = std::max(script_->longest_wait, timeout);
    // The count is shared by all cameras on the script, and timeouts do not raise it. A limit of 0
    // fails the first read.
    if (script_->frames >= script_->fail_after) return tl::unexpected(script_->read_error);
    fps = script_->delivered_fps ? script_->delivered_fps(mode_) : mode_.fps;
    advance = script_->advance;
  }
  const std::chrono::nanoseconds gap =
      fps == 0 ? std::chrono::nanoseconds(timeout) : std::chrono::nanoseconds(1'000'000'000 / fps);
  // The gap starts afresh with each read, so at 5 fps (200 ms) a 100 ms timeout comes back empty
  // however often it is repeated.
  const bool none = fps == 0 || gap > timeout;
  const auto wait = none ? std::chrono::nanoseconds(timeout) : gap;
  if (advance)
    advance(wait);
  else
    std::this_thread::sleep_for(wait);
  std::lock_guard lock(script_->mutex);
  if (none) {
    ++script_->timeouts;
    return std::optional<CameraFrame>{};
  }
  const std::uint64_t n = script_->frames++;
  CameraFrame f{mode_.width, mode_.height, CameraFormat::RawRgb, {}};
  // Bytes hold n modulo 256, so frame 256 looks like frame 0.
  f.data.assign(std::size_t(mode_.width) * mode_.height * 3, static_cast<std::uint8_t>(n));
  return std::optional<CameraFrame>{std::move(f)};
}

CameraOpener fake_camera_opener(std::shared_ptr<CameraScript> script) {
  return [script](std::uint32_t, const CameraRequest& req) -> tl::expected<std::unique_ptr<Camera>, std::string> {
    std::function<tl::expected<CameraMode, std::string>(const CameraRequest&)> rule;
    {
      std::lock_guard lock(script->mutex);
      script->opens.push_back(req);
      rule = script->open_rule;
    }
    // The rule was copied under the lock and runs outside it, so it may lock the script itself.
    auto mode = rule ? rule(req) : tl::expected<CameraMode, std::string>(CameraMode{req.width, req.height, req.fps, CameraFormat::RawRgb});
    if (!mode) return tl::unexpected(mode.error());
    return std::make_unique<FakeCamera>(script, *mode);
  };
}

}  // namespace platform::fake
