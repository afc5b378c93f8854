/*
 * Plays a WAV file or a sine tone into the voice engine in real time, as if a microphone had
 * picked it up. parse_wav turns file bytes into interleaved samples, VoiceFeed registers a capture
 * device in the source's own format, and FeedHost presents that device together with the chosen
 * playback. A thread then delivers one chunk per tick, silent until begin() is called. The thread
 * and its callers signal each other through atomics, and the source is not changed once the thread
 * runs.
 */
#include "voice_feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "fake/fake_audio_host.h"

namespace talcli {

namespace {

using namespace std::chrono_literals;
using platform::Direction;

constexpr auto kTick = 20ms;  // the engine's frame
// Must agree with kTick (1000 / 20 = 50), or the source plays at the wrong speed.
constexpr std::size_t kTicksPerSecond = 50;

// Each byte is widened before the shift, so a top byte of 0x80 or more does not run into a signed
// int's sign bit.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Capture from the feed, playback (and application capture) from another
// host when one is given.
class FeedHost final : public platform::AudioHost {
 public:
  // `playback` may be null, and side() then falls back to the fake host. Shared ownership keeps
  // the fake host alive for as long as the engine holds this object, even after the VoiceFeed is
  // gone.
  FeedHost(std::shared_ptr<platform::fake::FakeAudioHost> fake, std::shared_ptr<platform::AudioHost> playback)
      : fake_(std::move(fake)), playback_(std::move(playback)) {}

  tl::expected<std::vector<platform::AudioDevice>, platform::PlatformError> devices(Direction d) override {
    return side(d).devices(d);
  }
  tl::expected<std::optional<platform::AudioDevice>, platform::PlatformError> default_device(Direction d) override {
    return side(d).default_device(d);
  }
  tl::expected<platform::StreamConfig, platform::PlatformError> default_config(const platform::AudioDevice& device) override {
    return side(device.direction).default_config(device);
  }
  tl::expected<std::unique_ptr<platform::AudioStream>, platform::PlatformError> build_capture_stream(
      const platform::AudioDevice& device, const platform::StreamConfig& config, platform::CaptureData on_data,
      platform::StreamErrorFn on_error) override {
    // Capture stays on the fake host even when a playback host is given, so the feed is what gets
    // recorded.
    return fake_->build_capture_stream(device, config, std::move(on_data), std::move(on_error));
  }
  tl::expected<std::unique_ptr<platform::AudioStream>, platform::PlatformError> build_playback_stream(
      const platform::AudioDevice& device, const platform::StreamConfig& config, platform::PlaybackData on_data,
      platform::StreamErrorFn on_error) override {
    return side(Direction::Playback).build_playback_stream(device, config, std::move(on_data), std::move(on_error));
  }
  tl::expected<std::vector<platform::ApplicationStream>, platform::PlatformError> application_streams() override {
    return fake_->application_streams();
  }
  tl::expected<std::unique_ptr<platform::AudioStream>, platform::PlatformError> build_application_capture(
      std::uint32_t index, const platform::StreamConfig& config, platform::CaptureData on_data,
      platform::StreamErrorFn on_error) override {
    return fake_->build_application_capture(index, config, std::move(on_data), std::move(on_error));
  }

 private:
  platform::AudioHost& side(Direction d) {
    if (d == Direction::Playback && playback_) return *playback_;
    return *fake_;
  }
  std::shared_ptr<platform::fake::FakeAudioHost> fake_;
  std::shared_ptr<platform::AudioHost> playback_;
};

}  // namespace

// Walks the chunks in file order and returns at the first data chunk, so the format chunk must
// come before it. Unknown chunks are skipped.
tl::expected<Pcm, std::string> parse_wav(const std::vector<std::uint8_t>& b) {
  const auto bad = [](const char* why) { return tl::unexpected(fmt::format("--send-wav: {}", why)); };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return bad("это не файл WAV");
  std::optional<Pcm> fmt_seen;
  std::size_t at = 12;
  // Requires a whole 8-byte chunk header, which also keeps `room` from wrapping below zero.
  while (at + 8 <= b.size()) {
    const std::uint32_t size = le32(b.data() + at + 4);
    const std::uint8_t* body = b.data() + at + 8;
    const std::size_t room = b.size() - at - 8;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
      // The fields read below lie within the first 16 bytes of the body.
      if (size < 16 || size > room) return bad("испорчен блок формата");
      const std::uint16_t tag = le16(body), channels = le16(body + 2), bits = le16(body + 14);
      const std::uint32_t rate = le32(body + 4);
      // The size test must come before the read at offset 24, which lies beyond a plain 16-byte
      // format chunk.
      const bool extensible = tag == 0xFFFE && size >= 40 && le16(body + 24) == 1;  // sub-format PCM
      if ((tag != 1 && !extensible) || bits != 16) return bad("нужен PCM 16 бит");
      if (channels < 1 || channels > 8) return bad("нужно от 1 до 8 каналов");
      if (rate < 8000 || rate > 192000) return bad("нужна частота от 8000 до 192000 Гц");
      fmt_seen = Pcm{{}, rate, channels};
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (!fmt_seen) return bad("нет блока формата перед данными");
      // Writers that stream (espeak-ng to a pipe, for one) leave the size at
      // its maximum: the data then runs to the file's end.
      const std::size_t n = std::min<std::size_t>(size, room) / (2u * fmt_seen->channels) * fmt_seen->channels;
      // `n` counts samples in whole frames: 10 bytes of stereo give 10 / 4 * 2 = 4 samples, and
      // the last 2 bytes are dropped.
      fmt_seen->samples.resize(n);
      for (std::size_t i = 0; i < n; ++i) fmt_seen->samples[i] = static_cast<std::int16_t>(le16(body + 2 * i));
      if (n == 0) return bad("в файле нет звука");
      return std::move(*fmt_seen);
    }
    // A chunk that runs past the end has nothing after it to find.
    if (size > room) break;
    // Chunks are padded to an even length: a size of 5 advances by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1u);
  }
  return bad("нет блока данных");
}

tl::expected<Pcm, std::string> read_wav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return tl::unexpected(fmt::format("--send-wav: не удалось прочитать «{}»", path));
  // One byte more than the limit is asked for, so an oversized file shows itself by filling the
  // buffer. A shorter file ends the read early, which is why the byte count is used and not the
  // stream's state.
  std::vector<std::uint8_t> bytes(kMaxWavBytes + 1);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(f.gcount()));
  if (bytes.size() > kMaxWavBytes) return tl::unexpected(fmt::format("--send-wav: файл «{}» больше 64 МБ", path));
  return parse_wav(bytes);
}

VoiceFeed::VoiceFeed(FeedSource source, std::shared_ptr<platform::AudioHost> playback)
    : source_(std::move(source)), fake_(std::make_shared<platform::fake::FakeAudioHost>()) {
  // A tone keeps the defaults of 48000 Hz and one channel, and run() relies on that single channel
  // when it writes the tone.
  if (source_.pcm) rate_ = source_.pcm->rate, channels_ = source_.pcm->channels;
  fake_->add_device({Direction::Capture, kFeedDeviceId, "talcli", false}, {channels_, rate_, platform::SampleFormat::I16});
  fake_->set_default(Direction::Capture, kFeedDeviceId);
  // Must be tested before `playback` is moved into the FeedHost below, which leaves it empty.
  if (!playback) {
    // A device the engine can open; nothing drains it.
    fake_->add_device({Direction::Playback, "talcli-silent", "talcli (тишина)", false}, {1, 48000, platform::SampleFormat::I16});
    fake_->set_default(Direction::Playback, "talcli-silent");
  }
  host_ = std::make_shared<FeedHost>(fake_, std::move(playback));
  // Started last, because run() uses the source, the format and the fake host set up above.
  thread_ = std::thread([this] { run(); });
}

// The loop sees the flag after its current sleep, so this waits about a tick at most plus the
// capture call. Destroying a thread that is still joinable would end the program.
VoiceFeed::~VoiceFeed() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void VoiceFeed::run() {
  std::vector<std::int16_t> chunk;
  std::size_t pos = 0;      // next source sample (interleaved)
  std::uint64_t tick = 0;   // 20 ms ticks since start
  std::uint64_t phase = 0;  // tone samples so far
  auto next = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    // Deadlines are absolute, so small delays do not add up. After a long stall the overdue ticks
    // run without sleeping until the clock is caught up.
    next += kTick;
    std::this_thread::sleep_until(next);
    // Frames of this tick: exact over a second for any rate.
    const std::size_t frames = static_cast<std::size_t>((tick + 1) * rate_ / kTicksPerSecond - tick * rate_ / kTicksPerSecond);
    ++tick;
    // The zeros are the silence before begin() and after the file's end, and they fill up the
    // file's last, partial chunk.
    chunk.assign(frames * channels_, 0);
    // Read once per tick, so a begin() in mid-tick cannot split the chunk from the counting below.
    const bool playing = begun_.load() && !done_.load();
    if (playing && source_.pcm) {
      const auto& s = source_.pcm->samples;
      const std::size_t n = std::min(chunk.size(), s.size() - pos);
      std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(pos), n, chunk.begin());
      pos += n;
    } else if (playing && source_.tone_hz > 0) {
      // `phase` runs on across chunks, so the wave has no jump at a tick's edge. 1000 Hz at 48000
      // Hz repeats every 48 samples, and level 0.25 peaks near 8192.
      const double w = 2.0 * std::numbers::pi * source_.tone_hz / rate_;
      for (std::size_t i = 0; i < frames; ++i, ++phase)
        chunk[i] = static_cast<std::int16_t>(std::lround(std::sin(w * static_cast<double>(phase)) * source_.tone_level * 32767.0));
    }
    // A stream not open yet (or being rebuilt) misses the tick, as a
    // microphone's samples are lost then.
    (void)fake_->capture(kFeedDeviceId, chunk.data(), chunk.size());
    // Updated after the chunk is handed over, so done() does not turn true before the file's last
    // samples have been offered to the stream.
    if (playing) {
      fed_.fetch_add(frames);
      if (source_.pcm && pos >= source_.pcm->samples.size()) done_.store(true);
    }
  }
}

}  // namespace talcli
