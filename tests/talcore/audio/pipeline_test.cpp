// The whole road offline: Russian speech from espeak-ng with a noise
// segment from sox, fed to the encoder in 10 ms chunks with the default
// chain (high-pass, echo ducking, noise suppression, AGC, voice
// activation); the packets go through the mixer under a scripted loss and
// jitter pattern; what the playback ring gives back is compared with the
// input by numpy's cross-correlation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "audio/base/wire_clock.h"
#include "audio/playback/mixer.h"
#include "audio_test_support.h"
#include "encoder_rig.h"

namespace {

using audio::kFrameSamples;

constexpr const char* kPhrase = "Проверка связи. Раз, два, три. Как слышно меня?";

struct Layout {
  std::vector<std::int16_t> samples;
  std::vector<std::int16_t> speech_only;  // the same speech without the noise
  std::size_t speech1_start, speech1_end, speech2_start, speech2_end;  // samples
};

// speech, 3 s of noise only, speech again, 2 s of noise; a bed of the same noise
// runs under the whole file, as in a room.
Layout make_input(const std::filesystem::path& dir, const std::string& noise_kind, double noise_vol) {
  Layout l;
  auto speech = audio_test::make_speech(dir, kPhrase);
  if (speech.empty()) return l;
  auto first_loud = std::find_if(speech.begin(), speech.end(), [](std::int16_t v) { return std::abs(v) > 300; });
  auto last_loud = std::find_if(speech.rbegin(), speech.rend(), [](std::int16_t v) { return std::abs(v) > 300; });
  const std::size_t on = std::size_t(first_loud - speech.begin());
  const std::size_t off = speech.size() - std::size_t(last_loud - speech.rbegin());
  const std::size_t gap = 3 * 48000;
  const std::size_t tail = 2 * 48000;
  const std::size_t total = 2 * speech.size() + gap + tail;
  auto noise = audio_test::make_noise(dir, noise_kind, double(total) / 48000 + 0.1, noise_vol);
  if (noise.size() < total) return l;
  l.samples.resize(total);
  l.speech_only.assign(total, 0);
  for (std::size_t i = 0; i < total; ++i) {
    if (i < speech.size()) l.speech_only[i] = speech[i];
    else if (i >= speech.size() + gap && i < 2 * speech.size() + gap) l.speech_only[i] = speech[i - speech.size() - gap];
    l.samples[i] = static_cast<std::int16_t>(std::clamp(int{noise[i]} + l.speech_only[i], -32768, 32767));
  }
  l.speech1_start = on;
  l.speech1_end = off;
  l.speech2_start = speech.size() + gap + on;
  l.speech2_end = speech.size() + gap + off;
  return l;
}

struct Sent {
  std::size_t frame;  // capture frame index (20 ms each)
  audio::Packet opus;
};

struct Encoded {
  std::vector<Sent> packets;
  std::vector<std::pair<std::size_t, int>> speaking;  // (frame, value)
};

Encoded encode(const std::vector<std::int16_t>& in) {
  state::VoicePrefs p;  // the defaults: every stage on
  p.voice_active = true;
  p.vox_enabled = true;
  audio_test::EncoderRig rig(p);
  Encoded e;
  for (std::size_t i = 0; i + 480 <= in.size(); i += 480) {
    rig.enc->on_chunk(std::span(in).subspan(i, 480));
    rig.advance(10);
    const std::size_t frame = i / 960;
    for (auto& pkt : rig.packets()) e.packets.push_back({frame, std::move(pkt)});
    for (int v : rig.speaking()) e.speaking.push_back({frame, v});
  }
  return e;
}

struct Played {
  std::vector<std::int16_t> out;
  audio::MixStats totals;
  std::size_t lost = 0;
};

// Network: every 23rd packet lost, one burst of three, and a cycle of
// delays from 5 to 75 ms that reorders some packets.
Played play(const Encoded& e) {
  static constexpr int kDelays[] = {15, 22, 40, 18, 75, 13, 28, 5, 60, 20, 35, 10};
  struct Arrival {
    std::uint64_t at;
    audio::ReceivedVoicePacket p;
  };
  std::multimap<std::uint64_t, audio::ReceivedVoicePacket> net;
  Played r;
  for (std::size_t k = 0; k < e.packets.size(); ++k) {
    const std::uint32_t seq = static_cast<std::uint32_t>(k + 1);
    if (k % 23 == 5 || (k >= 100 && k < 103)) {
      ++r.lost;
      continue;
    }
    const std::uint64_t sent_at = e.packets[k].frame * 20 + 20;  // the frame is complete 20 ms after it starts
    const std::uint64_t at = sent_at + 1000 + std::uint64_t(kDelays[k % 12]);
    audio::ReceivedVoicePacket p;
    p.opus = e.packets[k].opus;
    p.user_id = 42;
    p.seq = seq;
    p.send_ms = audio::clock32(sent_at + 5000);  // the sender's own clock
    p.recv_ms = audio::clock32(at);
    net.emplace(at, std::move(p));
  }
  auto ring = std::make_shared<audio::SampleRing>(audio::kPlaybackRingSamples);
  auto prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  auto level = std::make_shared<std::atomic<float>>(0.0f);
  auto outbox = std::make_shared<audio::DiagnosticsOutbox>();
  audio::VoiceDelayBreakdown delay;
  std::atomic<bool> stalled{false};
  audio::Mixer mixer({ring, prefs, level, outbox, &delay, &stalled, nullptr}, 1000);
  const std::uint64_t end = net.empty() ? 1000 : net.rbegin()->first + 1000;
  std::int16_t cb[480];
  for (std::uint64_t t = 1000; t <= end; t += 5) {
    mixer.begin_pass(t);
    while (!net.empty() && net.begin()->first <= t) {
      mixer.on_packet(net.begin()->second, t);
      net.erase(net.begin());
    }
    mixer.end_pass(t);
    audio::Diagnostic d;
    while (outbox->take(d)) {
    }
    if (t % 10 == 0) {  // the playback callback: 10 ms, silence where the ring is short
      const std::size_t n = ring->try_pop(cb).value_or(0);
      std::fill(cb + n, cb + 480, std::int16_t{0});
      r.out.insert(r.out.end(), cb, cb + 480);
    }
  }
  r.totals = mixer.totals();
  return r;
}

class VoicePipeline : public ::testing::Test {
 protected:
  tal_test::ScratchDir dir;
};

TEST_F(VoicePipeline, SpeechIsSentNoiseIsNotAndPlaybackFollowsTheInput) {
  const Layout in = make_input(dir.path(), "brown", 0.08);
  ASSERT_FALSE(in.samples.empty()) << "espeak-ng or sox failed";
  const Encoded e = encode(in.samples);

  std::ostringstream timeline;
  for (auto [f, v] : e.speaking) timeline << f * 20 << "ms:" << v << " ";
  const std::size_t s1_on = in.speech1_start / 960, s1_off = in.speech1_end / 960;
  const std::size_t s2_on = in.speech2_start / 960, s2_off = in.speech2_end / 960;
  SCOPED_TRACE("speech " + std::to_string(s1_on * 20) + "-" + std::to_string(s1_off * 20) + " and " +
               std::to_string(s2_on * 20) + "-" + std::to_string(s2_off * 20) + " ms; speaking " + timeline.str());

  // On at each onset (within 100 ms), off after the last voiced frame and
  // its 39 frames of hang-over (the suppressor may hold its probability above
  // the threshold for up to 1 s into the noise after the last word),
  // and never on during the noise between.
  const std::size_t hang = 40, tail = 50;
  ASSERT_EQ(e.speaking.size(), 4u);
  EXPECT_EQ(e.speaking[0].second, 1);
  EXPECT_LE(e.speaking[0].first, s1_on + 5);
  EXPECT_EQ(e.speaking[1].second, 0);
  EXPECT_GE(e.speaking[1].first, s1_off + hang - 1);
  EXPECT_LE(e.speaking[1].first, s1_off + hang + tail);
  EXPECT_EQ(e.speaking[2].second, 1);
  EXPECT_GE(e.speaking[2].first + 2, s2_on);
  EXPECT_LE(e.speaking[2].first, s2_on + 5);
  EXPECT_EQ(e.speaking[3].second, 0);
  EXPECT_GE(e.speaking[3].first, s2_off + hang - 1);
  EXPECT_LE(e.speaking[3].first, s2_off + hang + tail);
  // One packet per transmitted frame: from each "1" up to its "0".
  EXPECT_EQ(e.packets.size(), (e.speaking[1].first - e.speaking[0].first) + (e.speaking[3].first - e.speaking[2].first));
  for (const auto& p : e.packets) ASSERT_FALSE(p.opus.empty());

  const Played pl = play(e);
  EXPECT_EQ(pl.totals.errors, 0u);
  // 22 single losses and reordered packets are rebuilt from FEC; the burst of
  // three needs two concealed frames before the FEC one.
  EXPECT_GE(pl.totals.fec, 22u);
  EXPECT_GE(pl.totals.holes, 2u);
  EXPECT_EQ(pl.totals.decoded + pl.lost + pl.totals.duplicates, e.packets.size());

  const auto ref_path = dir.path() / "speech.wav", out_path = dir.path() / "out.wav";
  audio_test::write_wav(ref_path, in.speech_only);
  audio_test::write_wav(out_path, pl.out);
  for (auto [a, b] : {std::pair{in.speech1_start, in.speech1_end}, std::pair{in.speech2_start, in.speech2_end}}) {
    SCOPED_TRACE(a);
    // Half-second windows, each at its own lag of at most 0.5 s.
    const auto r = tal_test::run_python(audio_test::oracle_script(),
                                        "xcorr '" + ref_path.string() + "' '" + out_path.string() + "' " +
                                            std::to_string(a) + " " + std::to_string(b) + " 24000 24000");
    ASSERT_EQ(r.status, 0) << r.out;
    double mean = 0, min = 0;
    int windows = 0;
    std::istringstream(r.out) >> mean >> min >> windows;
    EXPECT_GE(windows, 5);
    EXPECT_GT(mean, 0.65) << r.out;
    EXPECT_GT(min, 0.4) << r.out;
  }
}

}  // namespace
