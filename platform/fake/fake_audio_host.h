#pragma once
// An in-memory AudioHost for tests: a device list with configurations and
// defaults the test sets, switches that make a configuration, a build or a
// start fail, and hand-driven callbacks (the test thread stands in for the
// audio thread). Thread-safe: one mutex guards the devices and the live
// streams, and driving a callback holds it, so a stream being dropped never
// races its own callback.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio_host.h"

namespace platform::fake {

class FakeAudioHost final : public AudioHost {
 public:
  struct Device {
    AudioDevice device;
    tl::expected<StreamConfig, PlatformError> config;
  };

  FakeAudioHost();

  // ---- test controls ----
  void add_device(AudioDevice device, StreamConfig config);
  void add_device_without_config(AudioDevice device, PlatformError error);
  void remove_device(const std::string& id);
  void set_default(Direction direction, std::optional<std::string> id);
  void fail_enumeration(bool fail);
  void fail_builds(Direction direction, std::optional<PlatformError> error);
  void fail_play(Direction direction, std::optional<PlatformError> error);
  void set_application_streams(std::vector<ApplicationStream> streams);

  // ---- views and drivers ----
  // Live streams of that direction, in build order, by device id.
  std::vector<std::string> live_streams(Direction direction) const;
  std::size_t builds(Direction direction) const;
  // The OS name of the thread of every device stream build, in order.
  std::vector<std::string> build_threads() const;
  bool playing(Direction direction, const std::string& id) const;
  // Calls the capture callback of the live capture stream on `id` (false: none).
  bool capture(const std::string& id, const void* data, std::size_t samples);
  // Calls the playback callback of the live playback stream on `id`.
  bool playback(const std::string& id, void* data, std::size_t samples);
  // Calls the error callback of the live stream on `id`.
  bool fail_stream(Direction direction, const std::string& id, const std::string& text);
  // The application capture of sink input `index`.
  bool capture_application(std::uint32_t index, const void* data, std::size_t samples);
  bool end_application(std::uint32_t index);

  // ---- AudioHost ----
  tl::expected<std::vector<AudioDevice>, PlatformError> devices(Direction direction) override;
  tl::expected<std::optional<AudioDevice>, PlatformError> default_device(Direction direction) override;
  tl::expected<StreamConfig, PlatformError> default_config(const AudioDevice& device) override;
  tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_capture_stream(const AudioDevice& device,
                                                                                 const StreamConfig& config,
                                                                                 CaptureData on_data,
                                                                                 StreamErrorFn on_error) override;
  tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_playback_stream(const AudioDevice& device,
                                                                                  const StreamConfig& config,
                                                                                  PlaybackData on_data,
                                                                                  StreamErrorFn on_error) override;
  tl::expected<std::vector<ApplicationStream>, PlatformError> application_streams() override;
  tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_application_capture(
      std::uint32_t stream_index, const StreamConfig& config, CaptureData on_data, StreamErrorFn on_error) override;

  struct Live;   // one stream's callbacks (fake_audio_host.cpp)
  struct State;  // shared with the streams it built

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::fake
