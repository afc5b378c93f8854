#pragma once
// talcli's microphone for --send-wav and --tone: a capture device of its own
// that a thread feeds on the voice engine's 20 ms clock, in real time, so
// the samples take the program's whole road (capture callback, rate
// conversion, capture chain, gate, Opus, sealing). Playback goes to the
// host given (PulseAudio for --play) or to a silent device nobody drains.
//
// Threads: the feeder (one, started by the constructor, ended by the
// destructor) calls the capture callback as a device's audio thread would;
// begin() and the views may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "audio_host.h"

namespace platform::fake {
class FakeAudioHost;
}

namespace talcli {

inline constexpr const char* kFeedDeviceId = "talcli-feed";
inline constexpr std::size_t kMaxWavBytes = 64u << 20;

// Interleaved 16-bit samples at their own rate and channel count.
struct Pcm {
  std::vector<std::int16_t> samples;
  std::uint32_t rate = 48000;
  std::uint16_t channels = 1;
};

// A RIFF/WAVE file of 16-bit PCM (plain or extensible), any rate from 8000
// to 192000 Hz, 1 to 8 channels. The error is the Russian text for the user.
tl::expected<Pcm, std::string> read_wav(const std::string& path);
// The same from bytes in memory.
tl::expected<Pcm, std::string> parse_wav(const std::vector<std::uint8_t>& bytes);

// What the feeder plays once begun: the file once (silence after it), or a
// steady tone at 48000 Hz mono until the end.
struct FeedSource {
  std::optional<Pcm> pcm;
  std::uint32_t tone_hz = 0;
  float tone_level = 0.25f;  // peak, full scale 1.0
};

class VoiceFeed {
 public:
  VoiceFeed(FeedSource source, std::shared_ptr<platform::AudioHost> playback);
  ~VoiceFeed();
  VoiceFeed(const VoiceFeed&) = delete;
  VoiceFeed& operator=(const VoiceFeed&) = delete;

  // The host for the voice engine: the feed as the only (default) capture
  // device, playback from the host given.
  std::shared_ptr<platform::AudioHost> host() const { return host_; }
  // From the next 20 ms tick on the source plays; before that the device
  // delivers silence, as an idle microphone does.
  void begin() { begun_.store(true); }
  bool begun() const { return begun_.load(); }
  // The file has been fed to its end (never for a tone).
  bool done() const { return done_.load(); }
  // Source frames (per channel) fed so far.
  std::uint64_t fed_frames() const { return fed_.load(); }
  std::uint32_t rate() const { return rate_; }

 private:
  void run();

  FeedSource source_;
  std::uint32_t rate_ = 48000;
  std::uint16_t channels_ = 1;
  std::shared_ptr<platform::fake::FakeAudioHost> fake_;
  std::shared_ptr<platform::AudioHost> host_;
  std::atomic<bool> begun_{false}, done_{false}, stop_{false};
  std::atomic<std::uint64_t> fed_{0};
  std::thread thread_;
};

}  // namespace talcli
