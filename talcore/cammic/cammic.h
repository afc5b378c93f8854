#pragma once
// The camera microphone: while a camera is broadcast with its sound on, the
// thread "talvorin-cammic" streams the first capture device whose name
// marks it as a camera's, mixes it to mono 48000 Hz and pushes it into
// BroadcastAudioQueue, which the encoder thread sends as shared sound.
//
// Thread contract: spawn, stop and status_text from the application's
// threads; the data callbacks run on the audio host's thread and touch only
// the queue.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "audio/encode/broadcast_audio_queue.h"
#include "audio_host.h"

namespace cammic {

// Matched in this order against the lower-cased device name.
inline constexpr std::string_view kCameraKeywords[] = {"brio", "logitech", "camera", "webcam", "камер"};

// Whether a device name marks a camera's microphone (full Unicode
// lower-casing, so "Веб-Камера" matches too).
bool is_camera_name(std::string_view name);

// What the handle and its thread share.
struct CamMicShared {
  mutable std::mutex mutex;
  std::condition_variable wake;  // rung by stop()
  bool running = true;           // under `mutex`
  std::optional<std::string> status;
};

class CamMicHandle {
 public:
  CamMicHandle() = default;
  CamMicHandle(CamMicHandle&&) noexcept = default;
  CamMicHandle& operator=(CamMicHandle&& o) noexcept;
  ~CamMicHandle() { stop(); }

  // Ends the thread and waits for it: the thread sleeps on `wake` until
  // then (the stream's callbacks need nothing of it), closes its stream
  // and ends. At once when the thread already ended.
  void stop();
  // The error that stopped the source, for the user's own camera preview.
  std::optional<std::string> status_text() const;
  bool has_thread() const { return thread_.joinable(); }

 private:
  friend CamMicHandle spawn(audio::BroadcastAudioQueue, std::shared_ptr<platform::AudioHost>);
  std::shared_ptr<CamMicShared> shared_;
  std::thread thread_;
};

// Starts "talvorin-cammic". A thread that cannot start leaves a handle
// without a thread and with no status.
CamMicHandle spawn(audio::BroadcastAudioQueue queue, std::shared_ptr<platform::AudioHost> host);

// Picks the device, logs the list and the chosen source, and builds its
// input stream (not yet playing). The error is the text for the status.
tl::expected<std::unique_ptr<platform::AudioStream>, std::string> open_camera_mic(platform::AudioHost& host,
                                                                                 audio::BroadcastAudioQueue queue);

// The data callback's state: the queue and the device's layout.
struct InputState {
  audio::BroadcastAudioQueue queue;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
};
// Real-time: audio host thread. Mix to mono (a device reporting 0 channels
// counts as mono), resample to 48000 Hz, push. `data` null is silence.
void on_input_i16(const InputState& st, const std::int16_t* data, std::size_t n);
void on_input_u16(const InputState& st, const std::uint16_t* data, std::size_t n);
void on_input_f32(const InputState& st, const float* data, std::size_t n);

}  // namespace cammic
