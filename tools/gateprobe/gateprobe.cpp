// gateprobe SPEECH.wav NOISE.wav: how well the voice gate separates speech
// from noise. Both files mono 48000 Hz 16-bit (sox makes them). The probe
// builds speech, 4 s of noise alone, speech again, with the noise as a bed
// under all of it, runs the encoder's default chain with voice activation
// and prints, per part, the share of frames the suppressor called voice
// (p > 0.6) and the share that was transmitted. The noise part is counted
// from 1.5 s after the speech (past the 800 ms hang-over).

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/high_pass_filter.h"
#include "audio/noise_suppressor.h"
#include "audio/voice_encoder.h"

namespace {

std::vector<std::int16_t> read_wav(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), {});
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t(static_cast<unsigned char>(b[pos + 4 + i])) << (8 * i);
    if (b.compare(pos, 4, "data") == 0) {
      std::vector<std::int16_t> s(std::min<std::size_t>(len, b.size() - pos - 8) / 2);
      for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<unsigned char>(b[pos + 8 + 2 * i]) |
                                         (static_cast<unsigned char>(b[pos + 9 + 2 * i]) << 8));
      return s;
    }
    pos += 8 + len + (len & 1);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: gateprobe SPEECH.wav NOISE.wav\n");
    return 2;
  }
  const auto speech = read_wav(argv[1]);
  const auto noise = read_wav(argv[2]);
  const std::size_t gap = 4 * 48000, total = 2 * speech.size() + gap;
  if (speech.empty() || noise.size() < total) {
    fmt::print(stderr, "speech missing or noise shorter than {} samples\n", total);
    return 2;
  }
  std::vector<std::int16_t> in(total);
  std::vector<bool> is_speech(total / 960, false);
  for (std::size_t i = 0; i < total; ++i) {
    int v = noise[i];
    const bool first = i < speech.size(), second = i >= speech.size() + gap;
    if (first) v += speech[i];
    if (second) v += speech[i - speech.size() - gap];
    in[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
  }

  // The suppressor's view: p per block after the high-pass, as in the chain.
  auto ns = audio::NoiseSuppressor::create();
  audio::HighPassFilter hp;
  std::vector<float> frame_p;
  for (std::size_t i = 0; i + 960 <= total; i += 960) {
    float p = -1;
    for (int b = 0; b < 2; ++b) {
      std::vector<float> blk(in.begin() + i + b * 480, in.begin() + i + b * 480 + 480);
      hp.process(blk, true);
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
    clock->advance(std::chrono::milliseconds(20));
    bool any = false;
    while (vrx.try_recv()) any = true;
    sent.push_back(any);
  }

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
  fmt::print("noise (+1.5 s)  {}\n", share(s_frames + 75, s_frames + g_frames));
  fmt::print("speech 2        {}\n", share(s_frames + g_frames, 2 * s_frames + g_frames));
  return 0;
}
