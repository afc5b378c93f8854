#pragma once
// The sound devices, in place of the Windows audio library: enumeration with
// the names users see, the default devices and their own configurations,
// capture and playback streams whose callbacks run on the host's own audio
// thread, and a capture of one application's output. The Linux backend talks
// to a PulseAudio server (PipeWire desktops serve the same interface); the
// fake one lets tests drive the callbacks by hand.
//
// Thread contract: AudioHost methods may be called from any thread and may
// wait for the server. Stream callbacks run on the host's audio thread, one
// at a time per host; they must not call back into the host and must not
// wait for locks or allocate (beyond what their caller's rules allow).
// Dropping an AudioStream stops it; once its destructor returns, none of its
// callbacks runs any more.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform_error.h"

namespace platform {

// Every sample format a device may report. Only I16, U16 and F32 have data
// callbacks above this layer; the others exist so a caller can name them.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };
// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample of one channel.
std::size_t sample_format_bytes(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::I16;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

enum class Direction : std::uint8_t { Capture, Playback };

struct AudioDevice {
  Direction direction = Direction::Capture;
  std::string id;                   // the server's own key (a PulseAudio source or sink name)
  std::optional<std::string> name;  // what users see (the server's description); absent when it has none
  bool monitor = false;             // a capture device that records a playback device's output
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// Data callbacks get the interleaved samples of one period in the stream's
// format (`samples` counts samples of all channels together). A capture
// callback reads `data`; a playback callback must fill all of it.
using CaptureData = std::function<void(const void* data, std::size_t samples)>;
using PlaybackData = std::function<void(void* data, std::size_t samples)>;
// A stream that broke at run time; the text is the server's. Called at most
// once per stream.
using StreamErrorFn = std::function<void(const std::string& text)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Streams are built paused; play() starts the callbacks.
  virtual tl::expected<void, PlatformError> play() = 0;
  virtual StreamConfig config() const = 0;
};

// One application stream that a sink is playing (a PulseAudio sink input).
struct ApplicationStream {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> process_id;  // as the application reported it
  std::string application;                  // its name, "" when none
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Devices in the server's order (capture devices include the monitors).
  virtual tl::expected<std::vector<AudioDevice>, PlatformError> devices(Direction direction) = 0;
  // The server's default device of that direction; none when it has none.
  virtual tl::expected<std::optional<AudioDevice>, PlatformError> default_device(Direction direction) = 0;
  // The configuration the device runs at.
  virtual tl::expected<StreamConfig, PlatformError> default_config(const AudioDevice& device) = 0;

  virtual tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_capture_stream(const AudioDevice& device,
                                                                                         const StreamConfig& config,
                                                                                         CaptureData on_data,
                                                                                         StreamErrorFn on_error) = 0;
  virtual tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_playback_stream(const AudioDevice& device,
                                                                                          const StreamConfig& config,
                                                                                          PlaybackData on_data,
                                                                                          StreamErrorFn on_error) = 0;

  // Application streams now playing.
  virtual tl::expected<std::vector<ApplicationStream>, PlatformError> application_streams() = 0;
  // Records what one application stream plays, before the sink mixes it
  // with anything else, converted to `config`. When the application stream
  // ends, on_error is called with an empty text.
  virtual tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_application_capture(
      std::uint32_t stream_index, const StreamConfig& config, CaptureData on_data, StreamErrorFn on_error) = 0;
};

// Connects to the PulseAudio server that the environment names (PULSE_SERVER,
// or the user's runtime folder), under `client_name`.
tl::expected<std::shared_ptr<AudioHost>, PlatformError> make_pulse_audio_host(std::string_view client_name);

}  // namespace platform
