#pragma once
// The engine's edge toward the sound devices: finding devices by the names
// saved in the settings, the name lists for the settings window, building
// the capture and playback streams, and the callbacks the audio host calls
// on its own thread. Inside the engine everything is mono 48000 Hz i16;
// device rates, channel counts and formats exist only here.
//
// Thread contract: the lookups and build_streams run on the supervisor
// thread ("talvorin-audio"); on_capture_data / on_playback_data run on the
// host's audio thread and follow the real-time rules below.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/base/capture_ring.h"
#include "audio/base/sample_ring.h"
#include "audio/encode/voice_encoder.h"
#include "audio_host.h"
#include "state/settings/voice_prefs.h"

namespace audio {

// Scratch room of each callback: 200 ms at 48000 Hz.
inline constexpr std::size_t kCallbackScratchSamples = 9600;

// Linear interpolation from `from` Hz to `to` Hz, no filtering and no phase
// carried between calls: m = floor(len * to / from) outputs (at least 1),
// the first equal to src[0]; an equal rate, an empty input or a rate of 0
// copy. Allocates the result.
std::vector<std::int16_t> resample_linear(std::span<const std::int16_t> src, std::uint32_t from, std::uint32_t to);
// The same into `out`, which must hold resampled_length(...) samples;
// returns how many it wrote. Real-time safe.
std::size_t resample_linear_into(std::span<const std::int16_t> src, std::uint32_t from, std::uint32_t to,
                                 std::span<std::int16_t> out) noexcept;
std::size_t resampled_length(std::size_t len, std::uint32_t from, std::uint32_t to) noexcept;

// Everything the capture callback touches, sized when the stream is built.
// A period longer than `piece_frames` device frames (200 ms at 48000 Hz and
// above, the same 9600 engine samples below) is cut into pieces, each
// resampled and handed over as its own chunk.
struct CaptureState {
  std::shared_ptr<CaptureRing> ring;
  std::size_t channel_count = 1;
  std::uint32_t device_rate = 48000;
  std::size_t piece_frames = kCallbackScratchSamples;
  std::vector<std::int16_t> mono;       // piece_frames, the downmixed device frames
  std::vector<std::int16_t> resampled;  // the 48000 Hz piece

  CaptureState(std::shared_ptr<CaptureRing> ring, std::size_t channels, std::uint32_t rate);
};

struct PlaybackState {
  std::vector<std::int16_t> buf;    // the 48000 Hz work buffer, kCallbackScratchSamples long
  std::vector<std::int16_t> tones;  // scratch for the tone ring's samples
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<SampleRing> playback_ring;
  std::shared_ptr<SampleRing> tone_ring;
  std::size_t channel_count = 1;
  float volume = 1.0f;  // the last master_volume read
  std::uint32_t device_rate = 48000;

  PlaybackState(std::shared_ptr<state::SharedVoicePrefs> p, std::shared_ptr<SampleRing> ring,
                std::shared_ptr<SampleRing> tone, std::size_t channels, std::uint32_t rate);
};

// Real-time: host audio thread, once per period.
// No allocation, no blocking lock, no logging, no exceptions: downmix and
// resample into the state's buffers, then a try-push into the capture ring
// (a chunk that does not fit is dropped and counted). `data` null (a hole
// in the stream) counts as silence.
template <class T>
void on_capture_data(CaptureState& st, const T* data, std::size_t n) noexcept;
// Real-time: host audio thread, once per period.
// No allocation, no blocking lock, no logging, no exceptions: prefs,
// playback_ring and tone_ring are only try-locked, one at a time.
template <class T>
void on_playback_data(PlaybackState& st, T* data, std::size_t n) noexcept;

// Error callbacks: the log line, then stream_failed.
void on_capture_error(const std::string& text, std::atomic<bool>& stream_failed);
void on_playback_error(const std::string& text, std::atomic<bool>& stream_failed);

// ---- devices ----
struct DeviceNames {
  std::vector<std::string> capture, playback;
};
// Both lists in the host's order; unnamed devices left out; an empty list
// when enumeration fails (or there is no host).
DeviceNames list_device_names(platform::AudioHost* host);
std::optional<std::string> device_name(const platform::AudioDevice& device);
// The first device whose name equals `saved` byte for byte; with no saved
// name, no such device, or a failed enumeration, the default device (none
// when there is none).
std::optional<platform::AudioDevice> find_input_device(platform::AudioHost* host,
                                                       const std::optional<std::string>& saved);
std::optional<platform::AudioDevice> find_output_device(platform::AudioHost* host,
                                                        const std::optional<std::string>& saved);

struct StreamPair {
  std::unique_ptr<platform::AudioStream> capture;
  std::unique_ptr<platform::AudioStream> playback;
  // Why the microphone does not run, in Russian for the screen (no sound
  // server, no input device, a device or stream the server refused, a
  // stream that would not start); none when the capture stream started.
  std::optional<std::string> capture_failure;
};

struct StreamEnds {
  std::shared_ptr<CaptureRing> capture_ring;
  std::shared_ptr<SampleRing> playback_ring;
  std::shared_ptr<SampleRing> tone_ring;
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<std::atomic<bool>> stream_failed;
};

// Builds and starts both streams for the saved names. Logs every failure
// and never fails as a whole: a stream it could not build is absent; one
// that would not start stays in the pair with stream_failed set.
StreamPair build_streams(platform::AudioHost* host, const std::optional<std::string>& saved_input,
                         const std::optional<std::string>& saved_output, const StreamEnds& ends);

// "None", or Some("name") with quotes and backslashes escaped.
std::string debug_name(const std::optional<std::string>& name);

}  // namespace audio
