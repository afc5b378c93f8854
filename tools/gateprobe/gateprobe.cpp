// gateprobe SPEECH.wav NOISE.wav: how well the voice gate separates speech
// from noise. Both files mono 48000 Hz 16-bit (sox makes them). The probe
// builds speech, 4 s of noise alone, speech again, with the noise as a bed
// under all of it, runs the encoder's default chain with voice activation
// and prints, per part, the share of frames the suppressor called voice
// (p > 0.6) and the share that was transmitted. The noise part is counted
// from 1.5 s after the speech (past the 800 ms hang-over).

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "audio/dsp/high_pass_filter.h"
#include "audio/dsp/noise_suppressor.h"
#include "audio/encode/voice_encoder.h"

namespace {

constexpr std::string_view kUsage =
    "usage: gateprobe SPEECH.wav NOISE.wav\n"
    "  Both files 16-bit PCM WAV, mono, 48000 Hz (sox in.wav -r 48000 -c 1 -b 16 out.wav). The noise must\n"
    "  cover the speech twice plus 4 s. Prints, for speech, noise alone and speech again, the share of\n"
    "  frames the suppressor called voice and the share that was sent.\n"
    "Exit status: 0 measured, 1 a file that cannot be used, 2 a bad command line.\n";

constexpr std::uint32_t kRate = 48'000;
constexpr std::size_t kMaxWavBytes = 512u << 20;  // some 90 minutes of mono 48 kHz: far past any probe

// Assembles the value low byte first: 80 BB 00 00 gives 0xBB80, which is 48000. The cast to
// unsigned char matters where char is signed, since a byte of 0x80 or more would otherwise spread
// ones over the higher bits. The caller must have checked that at + 4 does not pass the end of b.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The samples of a mono 48 kHz 16-bit PCM WAV; else what is wrong with it,
// naming the file.
tl::expected<std::vector<std::int16_t>, std::string> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
  std::error_code ec;
  // On some platforms a directory opens as a stream without error, so the kind of file is checked
  // apart. The overload with ec does not throw for a file system error; it returns false, which
  // ends in the same message.
  if (!std::filesystem::is_regular_file(path, ec)) return tl::unexpected(fmt::format("{}: cannot read: not a regular file", path));
  in.seekg(0, std::ios::end);
  const auto size = static_cast<long long>(in.tellg());
  if (size < 0) return tl::unexpected(fmt::format("{}: cannot read (not a regular file?)", path));
  // Checked before the buffer is allocated, because the whole file is read into memory at once.
  if (static_cast<unsigned long long>(size) > kMaxWavBytes)
    return tl::unexpected(fmt::format("{}: larger than {} MiB", path, kMaxWavBytes >> 20));
  in.seekg(0);
  std::string b(static_cast<std::size_t>(size), '\0');
  if (!in.read(b.data(), size)) return tl::unexpected(fmt::format("{}: cannot read", path));
  // The length test must come first: compare() throws when its start lies past the end of the
  // string. The size field in bytes 4 to 7 is not used; the real file length bounds every read
  // below.
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return tl::unexpected(fmt::format("{}: not a WAV file (no RIFF/WAVE header)", path));
  bool have_fmt = false;
  std::size_t pos = 12;
  // Walks the chunks until the data chunk is found. Each pass needs a full 8-byte chunk header, so
  // a shorter tail ends the loop and leads to the "no data chunk" message.
  while (pos + 8 <= b.size()) {
    const std::uint32_t len = le32(b, pos + 4);
    const std::size_t body = pos + 8;
    if (b.compare(pos, 4, "fmt ") == 0) {
      // Only the first 16 bytes of the chunk are read, so a longer fmt chunk is accepted and its
      // extra bytes are skipped with the rest of len.
      if (len < 16 || body + 16 > b.size()) return tl::unexpected(fmt::format("{}: the fmt chunk is cut short", path));
      const std::uint16_t format = le16(b, body), channels = le16(b, body + 2), bits = le16(b, body + 14);
      const std::uint32_t rate = le32(b, body + 4);
      if (format != 1 && format != 0xFFFE) return tl::unexpected(fmt::format("{}: not PCM (format {})", path, format));
      if (channels != 1 || rate != kRate || bits != 16)
        return tl::unexpected(fmt::format("{}: {} channel(s), {} Hz, {} bit; needs mono, 48000 Hz, 16 bit", path, channels, rate, bits));
      have_fmt = true;
    } else if (b.compare(pos, 4, "data") == 0) {
      // The samples are converted as soon as their chunk is met, so the format has to be known by
      // then.
      if (!have_fmt) return tl::unexpected(fmt::format("{}: the data chunk comes before any fmt chunk", path));
      if (body + len > b.size()) return tl::unexpected(fmt::format("{}: the data chunk is cut short", path));
      // Two bytes make one sample; an odd last byte is dropped, so a len of 1 gives no samples and
      // is refused below.
      std::vector<std::int16_t> s(len / 2);
      for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(le16(b, body + 2 * i));
      if (s.empty()) return tl::unexpected(fmt::format("{}: no samples", path));
      return s;
    }
    // Chunks are padded to an even length and len leaves the pad byte out. A chunk at 12 with len
    // 5 has its body at 20, and the next header is at 20 + 5 + 1 = 26.
    pos = body + len + (len & 1);
  }
  return tl::unexpected(fmt::format("{}: no data chunk", path));
}

}  // namespace

int main(int argc, char** argv) {
  // Options are looked at before the arguments are counted, so --help works with any number of
  // files. A lone "-" is not taken for an option and goes on as a file name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (a.starts_with("-") && a.size() > 1) {
      fmt::print(stderr, "gateprobe: unknown option '{}'\n{}", a, kUsage);
      return 2;
    }
  }
  if (argc != 3) {
    fmt::print(stderr, "gateprobe: needs two files, got {}\n{}", argc - 1, kUsage);
    return 2;
  }
  const auto speech_read = read_wav(argv[1]);
  if (!speech_read) {
    fmt::print(stderr, "gateprobe: speech {}\n", speech_read.error());
    return 1;
  }
  const auto noise_read = read_wav(argv[2]);
  if (!noise_read) {
    fmt::print(stderr, "gateprobe: noise {}\n", noise_read.error());
    return 1;
  }
  const auto& speech = *speech_read;
  const auto& noise = *noise_read;
  // The gap is 192000 samples. With 10 s of speech the total is 2 * 480000 + 192000 = 1152000
  // samples, or 24 s.
  const std::size_t gap = 4 * kRate, total = 2 * speech.size() + gap;
  // At least one whole frame is needed, or the speech parts would have no frames and share() would
  // divide by zero.
  if (speech.size() < 960) {
    fmt::print(stderr, "gateprobe: the speech has {} samples, less than one 20 ms frame (960)\n", speech.size());
    return 1;
  }
  // This check is what keeps noise[i] in range in the mixing loop, which runs over the full total.
  if (noise.size() < total) {
    fmt::print(stderr, "gateprobe: the noise has {} samples ({:.2f} s); it must cover the speech twice plus 4 s: {} ({:.2f} s)\n",
               noise.size(), double(noise.size()) / kRate, total, double(total) / kRate);
    return 1;
  }
  std::vector<std::int16_t> in(total);
  std::vector<bool> is_speech(total / 960, false);
  for (std::size_t i = 0; i < total; ++i) {
    int v = noise[i];
    // With 96000 samples of speech, the first copy covers 0 to 95999, noise alone covers 96000 to
    // 287999, and the second copy starts at 288000.
    const bool first = i < speech.size(), second = i >= speech.size() + gap;
    if (first) v += speech[i];
    if (second) v += speech[i - speech.size() - gap];
    // The sum is made in int and clamped, since two 16-bit samples can leave the range: 30000 +
    // 10000 becomes 32767 instead of wrapping to a negative value.
    in[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
  }

  // The suppressor's view: p per block after the high-pass, as in the chain.
  auto ns = audio::NoiseSuppressor::create();
  // The filter and the suppressor live outside the loop, so whatever state they hold runs on from
  // block to block over the whole signal.
  audio::HighPassFilter hp;
  std::vector<float> frame_p;
  // A tail shorter than 960 samples is left out. The encoder loop below has the same bounds, so
  // frame_p[f] and sent[f] speak of the same 20 ms.
  for (std::size_t i = 0; i + 960 <= total; i += 960) {
    float p = -1;
    for (int b = 0; b < 2; ++b) {
      std::vector<float> blk(in.begin() + i + b * 480, in.begin() + i + b * 480 + 480);
      hp.process(blk, true);
      // A frame is two blocks of 480 samples, 10 ms each, and takes the higher p: 0.2 and 0.7 make
      // 0.7, which counts as voice.
      p = std::max(p, ns->process(blk));
    }
    frame_p.push_back(p);
  }

  // The whole encoder: which frames go out.
  state::VoicePrefs prefs;
  prefs.voice_active = prefs.vox_enabled = true;
  auto [vtx, vrx] = runtime::make_unbounded_channel<audio::Packet>();
  auto [stx, srx] = runtime::make_unbounded_channel<audio::Packet>();
  auto [ktx, krx] = runtime::make_unbounded_channel<std::uint8_t>();
  auto clock = std::make_shared<runtime::ManualClock>();
  auto enc = *audio::VoiceEncoder::create(audio::EncoderLinks{
      vtx, stx, ktx, std::make_shared<state::SharedVoicePrefs>(prefs), std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<float>>(0.0f), std::make_shared<std::atomic<float>>(0.0f),
      audio::BroadcastAudioQueue{}, nullptr, std::make_shared<audio::DiagnosticsOutbox>(),
      runtime::Clocks::manual(clock), nullptr});
  std::vector<bool> sent;
  for (std::size_t i = 0; i + 960 <= total; i += 960) {
    enc->on_chunk(std::span(in).subspan(i, 960));
    // Time moves 20 ms for each 960 samples, so what the encoder measures with this clock follows
    // the audio and not the speed of the machine.
    clock->advance(std::chrono::milliseconds(20));
    bool any = false;
    while (vrx.try_recv()) any = true;
    sent.push_back(any);
  }

  // Takes the half-open frame range [from, to), which must not be empty. The test against
  // frame_p.size() covers sent as well, because both have one entry per frame.
  auto share = [&](std::size_t from, std::size_t to) {
    std::size_t voiced = 0, tx = 0;
    for (std::size_t f = from; f < to && f < frame_p.size(); ++f) {
      voiced += frame_p[f] > 0.6f;
      tx += sent[f];
    }
    const double n = double(to - from);
    return fmt::format("voice {:5.1f} %  sent {:5.1f} %", 100.0 * voiced / n, 100.0 * tx / n);
  };
  const std::size_t s_frames = speech.size() / 960, g_frames = gap / 960;
  fmt::print("speech 1        {}\n", share(0, s_frames));
  // The 75 frames left out are 75 * 20 ms = 1.5 s. Of the gap's 200 frames, 125 remain to be
  // counted.
  fmt::print("noise (+1.5 s)  {}\n", share(s_frames + 75, s_frames + g_frames));
  fmt::print("speech 2        {}\n", share(s_frames + g_frames, 2 * s_frames + g_frames));
  return 0;
}
