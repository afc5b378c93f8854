/*
 * Connects the sound devices to the engine's sample rings. build_streams() picks a device for each
 * direction, creates the state its callback works on, and builds and starts the stream. From then
 * on the capture callback mixes device samples down to mono, resamples them and pushes them into
 * the capture ring, while the playback callback pulls voice and tones, mixes in a clip, applies
 * the volume and interpolates to the device rate. Both work in buffers sized when the state is
 * made, cutting long periods into pieces that fit. Stream errors are logged and raise a shared
 * flag.
 */
#include "audio/device_streams.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/base/audio_constants.h"
#include "audio/base/audio_texts.h"
#include "clientlog/client_log.h"

namespace audio {

using platform::AudioDevice;
using platform::AudioHost;
using platform::Direction;
using platform::SampleFormat;

// The length is rounded down but is at least 1 for non-empty input: 441 samples from 44100 to
// 48000 Hz give 480, while 1 sample from 48000 to 8000 Hz would give 0 and gives 1. The product is
// taken in 64 bits so a long block cannot overflow it. A source rate of 0 means no conversion.
std::size_t resampled_length(std::size_t len, std::uint32_t from, std::uint32_t to) noexcept {
  if (from == to || len == 0 || from == 0) return len;
  const std::uint64_t m = std::uint64_t{len} * to / from;
  return m == 0 ? 1 : static_cast<std::size_t>(m);
}

// Each output sample is blended from the two source samples around its position. No position or
// sample is kept between calls, so every block starts at its own first sample. Output beyond the
// size of `out` is cut off, not reported except through the returned count.
std::size_t resample_linear_into(std::span<const std::int16_t> src, std::uint32_t from, std::uint32_t to,
                                 std::span<std::int16_t> out) noexcept {
  const std::size_t m = std::min(resampled_length(src.size(), from, to), out.size());
  if (from == to || src.empty() || from == 0) {
    std::copy_n(src.begin(), m, out.begin());
    return m;
  }
  const std::size_t last = src.size() - 1;
  for (std::size_t i = 0; i < m; ++i) {
    // Going from 44100 to 48000 Hz, output 1 sits at source position 0.91875: j is 0, and with
    // source samples 100 and 200 the result is 191.875, rounded to 192.
    const double pos = static_cast<double>(i) * static_cast<double>(from) / static_cast<double>(to);
    const auto j = pos > 0.0 ? static_cast<std::uint64_t>(pos) : std::uint64_t{0};
    // Both indices stop at the last sample, so positions past the end repeat it instead of reading
    // outside the block.
    const double a = src[std::min<std::uint64_t>(j, last)];
    const double b = src[std::min<std::uint64_t>(j + 1, last)];
    const double v = std::round(a + (b - a) * (pos - static_cast<double>(j)));  // halves away from zero
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return m;
}

std::vector<std::int16_t> resample_linear(std::span<const std::int16_t> src, std::uint32_t from, std::uint32_t to) {
  std::vector<std::int16_t> out(resampled_length(src.size(), from, to));
  out.resize(resample_linear_into(src, from, to, out));
  return out;
}

namespace {

// Device frames per piece: the whole 200 ms scratch at 48000 Hz and above;
// below, as many frames as resample to at most the scratch's 9600 samples.
std::size_t piece_frames_for(std::uint32_t rate) noexcept {
  if (rate == 0 || rate >= static_cast<std::uint32_t>(kSampleRateHz)) return kCallbackScratchSamples;
  // At 8000 Hz this is 9600 * 8000 / 48000 = 1600 frames. The lower bound of 1 matters for tiny
  // rates, where a piece of 0 frames would keep the capture loop from ever advancing.
  return std::max<std::size_t>(1, std::uint64_t{kCallbackScratchSamples} * rate / kSampleRateHz);
}

}  // namespace

CaptureState::CaptureState(std::shared_ptr<CaptureRing> r, std::size_t channels, std::uint32_t rate)
    : ring(std::move(r)), channel_count(channels), device_rate(rate), piece_frames(piece_frames_for(rate)) {
  // Both buffers are sized for the longest piece the callback will cut, so it can write k mono
  // samples and their resampled form without allocating.
  mono.resize(piece_frames);
  resampled.resize(resampled_length(piece_frames, device_rate, static_cast<std::uint32_t>(kSampleRateHz)));
}

PlaybackState::PlaybackState(std::shared_ptr<state::SharedVoicePrefs> p, std::shared_ptr<SampleRing> ring,
                             std::shared_ptr<SampleRing> tone, std::size_t channels, std::uint32_t rate)
    : prefs(std::move(p)),
      playback_ring(std::move(ring)),
      tone_ring(std::move(tone)),
      channel_count(channels),
      device_rate(rate) {
  buf.resize(kCallbackScratchSamples);
  tones.resize(kCallbackScratchSamples);
}

namespace {

// One device sample on the signed 16-bit scale.
inline std::int32_t to_i16_scale(std::int16_t v) noexcept { return v; }
// Unsigned samples have their silence at 32768, which maps to 0; 0 maps to -32768 and 65535 to
// 32767.
inline std::int32_t to_i16_scale(std::uint16_t v) noexcept { return std::int32_t{v} - 32768; }
inline std::int32_t to_i16_scale(float v) noexcept {
  const float x = v * 32768.0f;
  // Only NaN differs from itself. It has to be caught before the cast, because clamp would let it
  // through and converting NaN to an integer is undefined.
  if (!(x == x)) return 0;
  return static_cast<std::int32_t>(std::clamp(x, -32768.0f, 32767.0f));
}

inline void from_i16_scale(std::int32_t v, std::int16_t& out) noexcept { out = static_cast<std::int16_t>(v); }
inline void from_i16_scale(std::int32_t v, std::uint16_t& out) noexcept { out = static_cast<std::uint16_t>(v + 32768); }
// The factor is exactly 1/32768, so -32768 becomes -1.0 and 32767 ends just below 1.0.
inline void from_i16_scale(std::int32_t v, float& out) noexcept { out = static_cast<float>(v) * 3.0517578125e-05f; }

// The sum is formed in int and then limited: 30000 + 10000 gives 32767 rather than wrapping to a
// negative sample.
inline std::int16_t add_sat(std::int16_t a, std::int16_t b) noexcept {
  return static_cast<std::int16_t>(std::clamp(int{a} + int{b}, -32768, 32767));
}

}  // namespace

template <class T>
void on_capture_data(CaptureState& st, const T* data, std::size_t n) noexcept {
  const std::size_t ch = st.channel_count == 0 ? 1 : st.channel_count;
  // `n` counts samples over all channels, so 960 stereo samples are 480 frames. Samples left over
  // after the last whole frame are not captured.
  const std::size_t frames = n >= ch ? n / ch : 0;
  const auto to = static_cast<std::uint32_t>(kSampleRateHz);
  // A period shorter than one frame still hands over its (empty) chunk, as
  // every period does: the encoder reads its switches once per chunk.
  std::size_t done = 0;
  do {
    const std::size_t k = std::min(frames - done, st.piece_frames);
    for (std::size_t i = 0; i < k; ++i) {
      std::int32_t sum = 0;
      // Without a data pointer the sum stays 0, so the period is handed on as silence of the same
      // length.
      if (data)
        for (std::size_t c = 0; c < ch; ++c) sum += to_i16_scale(data[(done + i) * ch + c]);
      // The channels are averaged, not added, which keeps the result within 16 bits. The division
      // truncates toward zero: -1 and -2 give -3 / 2 = -1.
      st.mono[i] = static_cast<std::int16_t>(sum / static_cast<std::int32_t>(ch));
    }
    std::span<const std::int16_t> piece(st.mono.data(), k);
    // The piece is never longer than piece_frames, for which `resampled` was sized, so the output
    // is not cut short here.
    const std::size_t m = resample_linear_into(piece, st.device_rate, to, st.resampled);
    // Rates below 5 Hz give pieces longer than a chunk; they go in parts.
    std::span<const std::int16_t> out(st.resampled.data(), m);
    do {
      const std::size_t part = std::min(out.size(), kCaptureChunkMaxSamples);
      (void)st.ring->try_push(out.first(part));  // full or closed: dropped and counted
      out = out.subspan(part);
    } while (!out.empty());
    done += k;
  } while (done < frames);
}

template <class T>
void on_playback_data(PlaybackState& st, T* data, std::size_t n) noexcept {
  // When the preferences give no value at this moment, the volume from an earlier period stays in
  // use, so the callback need not wait for them.
  if (auto v = st.prefs->try_master_volume()) st.volume = *v;
  const std::size_t ch = st.channel_count == 0 ? 1 : st.channel_count;
  const std::size_t frames = n / ch;
  const std::uint64_t rate = st.device_rate == 0 ? kSampleRateHz : st.device_rate;
  // A period longer than the work buffer (200 ms) is played in pieces of
  // as many device frames as the buffer holds, so the callback never grows
  // it; each piece pulls, mixes and interpolates as a period would.
  const std::size_t piece_frames = std::max<std::size_t>(1, static_cast<std::size_t>(st.buf.size() * rate / kSampleRateHz));
  std::size_t first = 0;
  do {
    const std::size_t k = std::min(frames - first, piece_frames);
    // Rounded up so the interpolation below has enough 48000 Hz samples: 100 frames at 44100 Hz
    // need 108.84, so 109 are pulled. The last frame then sits at position 107.76 and reads
    // samples 107 and 108, both inside the buffer.
    const std::size_t need = std::min(
        st.buf.size(), k == 0 ? 0 : static_cast<std::size_t>((std::uint64_t{k} * kSampleRateHz + rate - 1) / rate));
    std::span<std::int16_t> buf(st.buf.data(), need);
    // The buffer still holds the previous piece, and try_pop() may fill just its front or nothing,
    // so it has to be silent beforehand.
    std::fill(buf.begin(), buf.end(), std::int16_t{0});
    (void)st.playback_ring->try_pop(buf);  // busy or short: silence stays
    // Tones are added on top of the voice from the start of the piece. Fewer samples than asked
    // for means the tone ring has run out, and the rest of the piece keeps the voice alone.
    for (std::size_t done = 0; done < buf.size();) {
      const std::size_t want = std::min(buf.size() - done, st.tones.size());
      const auto got = st.tone_ring->try_pop(std::span<std::int16_t>(st.tones.data(), want));
      if (!got || *got == 0) break;  // busy: the tones wait for the next period
      for (std::size_t i = 0; i < *got; ++i) buf[done + i] = add_sat(buf[done + i], st.tones[i]);
      done += *got;
      if (*got < want) break;
    }
    (void)st.prefs->try_mix_clip(buf);

    if (n < ch) return;
    const std::size_t have = buf.size();
    for (std::size_t t = 0; t < k; ++t) {
      std::int32_t value = 0;
      if (have > 0) {
        // Maps a device frame to its place among the pulled samples: at 96000 Hz, frame 3 sits at
        // 1.5, halfway between samples 1 and 2. `t` restarts with each piece because `buf` is
        // refilled for each.
        const double pos = static_cast<double>(t) * 48000.0 / static_cast<double>(rate);
        const auto j = static_cast<std::size_t>(pos);
        const double a = buf[std::min(j, have - 1)];
        const double b = buf[std::min(j + 1, have - 1)];
        // The volume scales voice, tones and clip together, after mixing. The clamp comes after
        // it, as a volume above 1 could push the value out of the 16-bit range that
        // from_i16_scale() expects.
        const double v = std::clamp((a + (b - a) * (pos - static_cast<double>(j))) * st.volume, -32768.0, 32767.0);
        value = static_cast<std::int32_t>(v);  // truncated toward zero
      }
      for (std::size_t c = 0; c < ch; ++c) from_i16_scale(value, data[(first + t) * ch + c]);
    }
    first += k;
  } while (first < frames);
  // A trailing partial frame is still the device's to play: silence.
  for (std::size_t i = frames * ch; i < n; ++i) from_i16_scale(0, data[i]);
}

// The template bodies are visible only in this source file, so callers elsewhere link to these
// instantiations. Another sample type needs its own pair here, plus conversions to and from the
// 16-bit scale.
template void on_capture_data<std::int16_t>(CaptureState&, const std::int16_t*, std::size_t) noexcept;
template void on_capture_data<std::uint16_t>(CaptureState&, const std::uint16_t*, std::size_t) noexcept;
template void on_capture_data<float>(CaptureState&, const float*, std::size_t) noexcept;
template void on_playback_data<std::int16_t>(PlaybackState&, std::int16_t*, std::size_t) noexcept;
template void on_playback_data<std::uint16_t>(PlaybackState&, std::uint16_t*, std::size_t) noexcept;
template void on_playback_data<float>(PlaybackState&, float*, std::size_t) noexcept;

void on_capture_error(const std::string& text, std::atomic<bool>& stream_failed) {
  clientlog::append_line(fmt::format(fmt::runtime(texts::kInputError), text));
  // Nothing is rebuilt from within the error callback; it only leaves the flag for whoever watches
  // the streams.
  stream_failed.store(true);
}

void on_playback_error(const std::string& text, std::atomic<bool>& stream_failed) {
  clientlog::append_line(fmt::format(fmt::runtime(texts::kOutputError), text));
  stream_failed.store(true);
}

// ---- devices ----

std::optional<std::string> device_name(const AudioDevice& device) { return device.name; }

DeviceNames list_device_names(AudioHost* host) {
  DeviceNames out;
  if (!host) return out;
  for (auto [dir, list] : {std::pair{Direction::Capture, &out.capture}, std::pair{Direction::Playback, &out.playback}}) {
    auto devices = host->devices(dir);
    // A direction that cannot be listed leaves its own list empty, and the other is still tried.
    if (!devices) continue;
    for (const auto& d : *devices)
      if (auto name = device_name(d)) list->push_back(std::move(*name));
  }
  return out;
}

namespace {

// Looks for an exact match with the saved name first. With no saved name, no match or a failed
// listing, it falls back to the default device, so the result may be a different device from the
// one saved.
std::optional<AudioDevice> find_device(AudioHost* host, Direction dir, const std::optional<std::string>& saved) {
  if (!host) return std::nullopt;
  if (saved) {
    if (auto devices = host->devices(dir)) {
      for (auto& d : *devices)
        if (d.name && *d.name == *saved) return std::move(d);
    }
  }
  auto def = host->default_device(dir);
  if (!def) return std::nullopt;
  return std::move(*def);
}

struct DirectionTexts {
  const char* no_config;
  const char* not_built;
  const char* format;
};

// The screen's short cause for a refusal of the server: its own text may
// carry the library's English detail, which stays in the log.
const char* short_cause(const platform::PlatformError& e) {
  switch (e.code) {
    case platform::PlatformError::Code::AudioServer: return texts::kNoSoundServer;
    case platform::PlatformError::Code::AudioDevice: return texts::kMicUnfit;
    default: return texts::kMicNotBuilt;
  }
}

// `failure` (when given) gets the short cause of a stream that was not
// built or did not start.
template <class Build>
std::unique_ptr<platform::AudioStream> build_one(AudioHost* host, const std::optional<AudioDevice>& device,
                                                 const DirectionTexts& t, std::atomic<bool>& stream_failed,
                                                 std::optional<std::string>* failure, Build build) {
  // Capture passes a place for the cause, playback passes null, so the text is stored only when
  // someone wants it.
  auto fail = [&](const char* cause) {
    if (failure) *failure = cause;
  };
  if (!device) {
    // A missing device, configuration or stream returns null and leaves stream_failed alone; in
    // this function only a failed start raises it.
    fail(texts::kMicNoDevice);
    return nullptr;
  }
  auto config = host->default_config(*device);
  if (!config) {
    clientlog::append_line(fmt::format(fmt::runtime(t.no_config), config.error().text));
    fail(short_cause(config.error()));
    return nullptr;
  }
  // Starts out as an error because the type must hold something; each branch of the switch
  // replaces it.
  tl::expected<std::unique_ptr<platform::AudioStream>, platform::PlatformError> stream =
      tl::unexpected(platform::PlatformError{platform::PlatformError::Code::AudioStream, ""});
  switch (config->format) {
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::F32: stream = build(*device, *config); break;
    default:
      stream = tl::unexpected(platform::PlatformError{
          platform::PlatformError::Code::AudioDevice,
          fmt::format(fmt::runtime(t.format), platform::sample_format_name(config->format))});
  }
  if (!stream) {
    clientlog::append_line(fmt::format(fmt::runtime(t.not_built), stream.error().text));
    fail(short_cause(stream.error()));
    return nullptr;
  }
  // A stream that does not start is still returned, unlike one that was not built. A non-null
  // result therefore does not prove that sound is running; the flag and the cause tell.
  if (auto played = (*stream)->play(); !played) {
    clientlog::append_line(fmt::format(fmt::runtime(texts::kStreamNotStarted), played.error().text));
    stream_failed.store(true);
    fail(played.error().code == platform::PlatformError::Code::AudioServer ? texts::kNoSoundServer
                                                                           : texts::kMicNotStarted);
  }
  return std::move(*stream);
}

}  // namespace

std::optional<AudioDevice> find_input_device(AudioHost* host, const std::optional<std::string>& saved) {
  return find_device(host, Direction::Capture, saved);
}

std::optional<AudioDevice> find_output_device(AudioHost* host, const std::optional<std::string>& saved) {
  return find_device(host, Direction::Playback, saved);
}

StreamPair build_streams(AudioHost* host, const std::optional<std::string>& saved_input,
                         const std::optional<std::string>& saved_output, const StreamEnds& ends) {
  StreamPair pair;
  if (!host) {
    pair.capture_failure = texts::kNoSoundServer;
    return pair;
  }
  auto failed = ends.stream_failed;

  pair.capture = build_one(
      host, find_input_device(host, saved_input),
      DirectionTexts{texts::kNoInputConfig, texts::kInputNotBuilt, texts::kInputFormat}, *failed, &pair.capture_failure,
      [&](const AudioDevice& d, const platform::StreamConfig& c) {
        // The data callback holds its own shared pointer to this state, so the buffers live as
        // long as the callback does, well after build_streams() has returned.
        auto st = std::make_shared<CaptureState>(ends.capture_ring, c.channels, c.sample_rate);
        platform::CaptureData data;
        switch (c.format) {
          case SampleFormat::I16:
            data = [st](const void* p, std::size_t n) { on_capture_data(*st, static_cast<const std::int16_t*>(p), n); };
            break;
          case SampleFormat::U16:
            data = [st](const void* p, std::size_t n) { on_capture_data(*st, static_cast<const std::uint16_t*>(p), n); };
            break;
          // build_one() calls this builder just for I16, U16 and F32, so the remaining case is F32
          // and the cast to float holds. A format newly accepted there needs its own case here and
          // in the playback builder.
          default:
            data = [st](const void* p, std::size_t n) { on_capture_data(*st, static_cast<const float*>(p), n); };
        }
        return host->build_capture_stream(d, c, std::move(data),
                                          [failed](const std::string& text) { on_capture_error(text, *failed); });
      });

  // Playback is built whatever became of capture, so a user without a microphone can still listen.
  // Its failures reach the log but not the returned pair's capture_failure.
  pair.playback = build_one(
      host, find_output_device(host, saved_output),
      DirectionTexts{texts::kNoOutputConfig, texts::kOutputNotBuilt, texts::kOutputFormat}, *failed, nullptr,
      [&](const AudioDevice& d, const platform::StreamConfig& c) {
        auto st = std::make_shared<PlaybackState>(ends.prefs, ends.playback_ring, ends.tone_ring, c.channels,
                                                  c.sample_rate);
        platform::PlaybackData data;
        switch (c.format) {
          case SampleFormat::I16:
            data = [st](void* p, std::size_t n) { on_playback_data(*st, static_cast<std::int16_t*>(p), n); };
            break;
          case SampleFormat::U16:
            data = [st](void* p, std::size_t n) { on_playback_data(*st, static_cast<std::uint16_t*>(p), n); };
            break;
          default:
            data = [st](void* p, std::size_t n) { on_playback_data(*st, static_cast<float*>(p), n); };
        }
        return host->build_playback_stream(d, c, std::move(data),
                                           [failed](const std::string& text) { on_playback_error(text, *failed); });
      });
  return pair;
}

// Quotes and backslashes in the name are escaped, so its end stays clear in the text: My "Mic"
// becomes Some("My \"Mic\""), and an absent name becomes None, distinct from an empty one,
// Some("").
std::string debug_name(const std::optional<std::string>& name) {
  if (!name) return "None";
  std::string out = "Some(\"";
  for (char c : *name) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

}  // namespace audio
