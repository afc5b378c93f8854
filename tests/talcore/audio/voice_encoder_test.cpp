// The encoder thread's chain on chunks fed by hand, with virtual clocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/base/capture_ring.h"
#include "encoder_rig.h"

namespace {

using audio_test::bare_prefs;
using audio_test::EncoderRig;

// `frames` 20 ms of a 300 Hz sine at full-scale RMS `rms`.
std::vector<std::int16_t> tone(std::size_t frames, double rms, std::size_t offset = 0) {
  std::vector<std::int16_t> s(frames * 960);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(rms * std::sqrt(2.0) * 32767 *
                                     std::sin(2 * std::numbers::pi * 300 * double(i + offset) / 48000));
  return s;
}
std::vector<std::int16_t> silence(std::size_t frames) { return std::vector<std::int16_t>(frames * 960, 0); }

TEST(VoiceEncoder, ChunksOfAnyLengthAreCutIntoBlocks) {
  EncoderRig rig(bare_prefs());
  rig.memo->start();
  std::vector<std::int16_t> chunk(100, 7);
  for (int i = 0; i < 4; ++i) rig.enc->on_chunk(chunk);
  EXPECT_EQ(rig.enc->pending_samples(), 400u);
  EXPECT_EQ(rig.memo->stop()->size(), 0u);  // no block yet
  rig.memo->start();
  rig.enc->on_chunk(chunk);
  EXPECT_EQ(rig.enc->pending_samples(), 20u);
  EXPECT_EQ(rig.memo->stop()->size(), 480u);
}

TEST(VoiceEncoder, MicGainAmplifiesOnlyAboveOne) {
  struct Case {
    float gain;
    std::int16_t in, out;
  };
  const Case cases[] = {{0.5f, 1000, 1000}, {1.001f, 1000, 1000}, {2.0f, 1000, 2000}, {2.0f, 20000, 32767},
                        {2.0f, -20000, -32768}, {1.5f, 333, 499}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gain << " " << c.in);
    auto p = bare_prefs();
    p.mic_gain = c.gain;
    EncoderRig rig(p);
    rig.memo->start();
    rig.feed(std::vector<std::int16_t>(480, c.in));
    const auto rec = rig.memo->stop();
    ASSERT_EQ(rec->size(), 480u);
    EXPECT_EQ(rec->front(), c.out);  // recorded after the gain, before filtering
  }
}

TEST(VoiceEncoder, RecordingStopsAtExactlySixtySeconds) {
  EncoderRig rig(bare_prefs());
  rig.memo->start();
  rig.feed(silence(50 * 61));
  EXPECT_EQ(rig.memo->stop()->size(), 2'880'000u);
}

TEST(VoiceEncoder, VoiceActivationHoldsFortyFramesAfterTheLastVoice) {
  EncoderRig rig(bare_prefs());
  rig.feed(tone(10, 0.1));
  rig.feed(silence(60));
  // 10 voiced frames, then 39 frames of hang-over.
  EXPECT_EQ(rig.packets().size(), 49u);
  EXPECT_EQ(rig.speaking(), (std::vector<int>{1, 0}));
  EXPECT_NEAR(rig.mic_level->load(), 0.0f, 1e-6);
}

TEST(VoiceEncoder, ShortHangoverMeansNoExtraFrames) {
  for (std::uint32_t ms : {0u, 30u, 40u}) {
    SCOPED_TRACE(ms);
    auto p = bare_prefs();
    p.vox_hangover_ms = ms;
    EncoderRig rig(p);
    rig.feed(tone(5, 0.1));
    rig.feed(silence(10));
    // 0 and 30 give one hang frame (the voiced frame itself); 40 gives two.
    EXPECT_EQ(rig.packets().size(), ms == 40 ? 6u : 5u);
  }
}

TEST(VoiceEncoder, MicLevelIsTheFrameRms) {
  EncoderRig rig(bare_prefs());
  rig.feed(tone(3, 0.06));
  EXPECT_NEAR(rig.mic_level->load(), 0.06, 0.001);
}

TEST(VoiceEncoder, PushToTalkAndMute) {
  auto p = bare_prefs();
  p.vox_enabled = false;
  EncoderRig rig(p);
  rig.feed(tone(5, 0.1));
  EXPECT_TRUE(rig.packets().empty());
  rig.ptt_screen->store(true);
  rig.feed(silence(3));  // silence is sent too while the key is held
  EXPECT_EQ(rig.packets().size(), 3u);
  EXPECT_EQ(rig.speaking(), (std::vector<int>{1}));
  rig.prefs->set(&state::VoicePrefs::muted, true);
  rig.feed(tone(5, 0.1));
  EXPECT_TRUE(rig.packets().empty());
  EXPECT_EQ(rig.speaking(), (std::vector<int>{0}));
}

TEST(VoiceEncoder, MutedWhileHoldingTheKeySendsNothing) {
  auto p = bare_prefs();
  p.vox_enabled = false;
  p.muted = true;
  EncoderRig rig(p);
  rig.ptt_hotkey->store(true);
  rig.feed(tone(5, 0.1));
  EXPECT_TRUE(rig.packets().empty());
  EXPECT_TRUE(rig.speaking().empty());
}

TEST(VoiceEncoder, SpeakingOffAirStampsTheWallClock) {
  auto p = bare_prefs();
  p.voice_active = false;
  EncoderRig rig(p);
  rig.feed(tone(1, 0.1));
  const auto first = rig.prefs->get(&state::VoicePrefs::spoke_off_air_ms);
  EXPECT_EQ(first, rig.wall() - 10);  // stamped at the frame's second block
  rig.feed(tone(2, 0.1));
  EXPECT_EQ(rig.prefs->get(&state::VoicePrefs::spoke_off_air_ms), first + 40);
  rig.feed(silence(2));
  EXPECT_EQ(rig.prefs->get(&state::VoicePrefs::spoke_off_air_ms), first + 40);
  EXPECT_TRUE(rig.packets().empty());
  EXPECT_TRUE(rig.speaking().empty());
}

TEST(VoiceEncoder, ResendRequestRepeatsTheCurrentState) {
  EncoderRig rig(bare_prefs());
  rig.feed(silence(2));
  EXPECT_TRUE(rig.speaking().empty());
  rig.speaking_resend->store(true);
  rig.feed(silence(2));
  EXPECT_EQ(rig.speaking(), (std::vector<int>{0}));
  EXPECT_FALSE(rig.speaking_resend->load());
}

TEST(VoiceEncoder, SessionGoneDropsPacketsButTheChainGoesOn) {
  EncoderRig rig(bare_prefs());
  rig.voice_rx.reset();
  rig.speaking_rx.reset();
  rig.feed(tone(3, 0.1));
  EXPECT_NEAR(rig.mic_level->load(), 0.1, 0.002);
}

TEST(VoiceEncoder, FirstDspReportAfterFiveSecondsOfAudio) {
  auto p = bare_prefs();
  p.high_pass = true;
  EncoderRig rig(p);
  rig.feed(tone(249, 0.1));
  auto more = tone(1, 0.1, 249 * 960);
  more.resize(720);
  rig.feed(more, 240);  // 499 blocks and a half
  audio::Diagnostic d;
  EXPECT_FALSE(rig.outbox->take(d));
  rig.feed(std::vector<std::int16_t>(240, 0), 240);
  ASSERT_TRUE(rig.outbox->take(d));
  const auto r = std::get<audio::DspReport>(d);
  EXPECT_FALSE(r.noise_suppression);
  EXPECT_TRUE(r.high_pass);
  EXPECT_NEAR(r.avg_in, 0.1, 0.001);
  // A first-order 80 Hz high-pass passes 300 Hz at 1/sqrt(1 + (80/300)^2) = 0.966.
  EXPECT_NEAR(r.avg_out, 0.0966, 0.001);
  EXPECT_EQ(audio::format_dsp_line({true, false, true, false, 0.1, 0.04567}),
            "[dsp] шумодав=true АРУ=false ВЧ=true эхо=false | уровень до 0.1000 → после 0.0457");
}

TEST(VoiceEncoder, TimeoutDrainsSharedSoundOnly) {
  EncoderRig rig(bare_prefs());
  rig.feed(tone(2, 0.1));
  const float level = rig.mic_level->load();
  rig.broadcast.push(std::vector<std::int16_t>(2000, 100));
  rig.enc->on_timeout();
  int shared = 0;
  while (rig.shared_rx.try_recv()) ++shared;
  EXPECT_EQ(shared, 2);
  EXPECT_EQ(rig.broadcast.size(), 80u);
  EXPECT_EQ(rig.mic_level->load(), level);
}

TEST(VoiceEncoder, NoiseSuppressorRunsOnlyItsDenoiser) {
  auto ns = audio::NoiseSuppressor::create();
  ASSERT_TRUE(ns);
  const auto s = ns->settings();
  EXPECT_TRUE(s.denoise);
  EXPECT_FALSE(s.agc);
  EXPECT_FALSE(s.vad);
  EXPECT_FALSE(s.dereverb);
  std::vector<float> block(480, 0.0f);
  const float p = ns->process(block);
  EXPECT_GE(p, 0.0f);
  EXPECT_LE(p, 1.0f);
}

}  // namespace

namespace {

// Room noise: a fixed pseudo-random sequence at full-scale RMS about `rms`.
std::vector<std::int16_t> room_noise(std::size_t frames, double rms, std::uint32_t seed = 12345) {
  std::vector<std::int16_t> s(frames * 960);
  std::uint32_t x = seed;
  for (auto& v : s) {
    x = x * 1664525u + 1013904223u;
    const double u = (static_cast<double>(x >> 8) / double(1u << 24)) * 2.0 - 1.0;  // uniform, RMS 1/sqrt(3)
    v = static_cast<std::int16_t>(u * rms * std::sqrt(3.0) * 32767);
  }
  return s;
}

std::vector<std::int16_t> plus(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    a[i] = static_cast<std::int16_t>(std::clamp(int(a[i]) + int(b[i]), -32768, 32767));
  return a;
}

}  // namespace

// Push-to-talk up, voice activation off: the chain idles. Over 10 s only
// the idle level's frames are cleaned (two blocks every 250 ms), nothing
// is sent, and the level bar still moves a few times a second.
TEST(VoiceEncoder, PushToTalkUpIdlesTheChainButKeepsTheLevel) {
  auto p = bare_prefs();
  p.vox_enabled = false;
  p.noise_suppression = p.high_pass = p.agc = true;
  EncoderRig idle(p);
  idle.feed(tone(500, 0.05));  // 10 s
  EXPECT_TRUE(idle.enc->idle());
  EXPECT_LE(idle.enc->blocks_cleaned(), 1000u / 25 * 2 + 2);
  EXPECT_GE(idle.enc->blocks_cleaned(), 1000u / 25 * 2 - 2);
  EXPECT_TRUE(idle.packets().empty());
  EXPECT_TRUE(idle.speaking().empty());
  EXPECT_GT(idle.mic_level->load(), 0.01f);  // the tone shows

  // Voice activation on: every block is cleaned, as before.
  p.vox_enabled = true;
  EncoderRig live(p);
  live.feed(tone(500, 0.05));
  EXPECT_FALSE(live.enc->idle());
  EXPECT_EQ(live.enc->blocks_cleaned(), 1000u);
  // Off air the chain runs too (speaking there is noticed).
  p.vox_enabled = false;
  p.voice_active = false;
  EncoderRig off_air(p);
  off_air.feed(tone(50, 0.05));
  EXPECT_EQ(off_air.enc->blocks_cleaned(), 100u);
}

// A press after ten seconds of room noise: the word that starts with the
// press leaves from its first frame, frame for frame as from a chain that
// never stopped (the reference ran its stages all along, off air, and went
// on air at the press). With the high-pass, ducker and gain control the
// packets are the same bytes: the primed stages stand where the running
// ones do.
TEST(VoiceEncoder, APressAfterALongSilenceSendsItsFirstWordAsCleanAsAChainThatNeverStopped) {
  for (bool denoise : {false, true}) {
    SCOPED_TRACE(denoise ? "noise suppression on" : "noise suppression off");
    auto p = bare_prefs();
    p.vox_enabled = false;
    p.high_pass = p.agc = p.echo_suppression = true;
    p.noise_suppression = denoise;
    auto ref_prefs = p;
    ref_prefs.voice_active = false;
    EncoderRig idle(p), ref(ref_prefs);
    const auto silence_part = room_noise(500, 0.003);
    idle.feed(silence_part);
    ref.feed(silence_part);
    EXPECT_TRUE(idle.enc->idle());
    EXPECT_TRUE(idle.packets().empty());
    EXPECT_TRUE(ref.packets().empty());

    idle.ptt_hotkey->store(true);
    ref.ptt_hotkey->store(true);
    ref.prefs->set(&state::VoicePrefs::voice_active, true);
    const auto word = plus(tone(15, 0.1), room_noise(15, 0.003, 777));
    idle.feed(word);
    ref.feed(word);
    const auto got = idle.packets(), want = ref.packets();
    ASSERT_EQ(got.size(), 15u);  // the first frame of the word is sent
    ASSERT_EQ(want.size(), 15u);
    EXPECT_EQ(idle.speaking(), (std::vector<int>{1}));
    if (!denoise) {
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "frame " << i;
    } else {
      // The suppressor's estimate was primed from 200 ms, not ten seconds:
      // the same-size packets of the same word, not the same bytes.
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_GT(got[i].size(), 3u) << "frame " << i;
        EXPECT_NEAR(double(got[i].size()), double(want[i].size()), 0.25 * double(want[i].size())) << "frame " << i;
      }
    }
  }
}

// Chunks that waited in the ring while the chain idled came before the
// press: the newest chunk goes on air, the older ones only prime.
TEST(VoiceEncoder, ChunksQueuedBehindThePressAreNotSentLate) {
  auto p = bare_prefs();
  p.vox_enabled = false;
  EncoderRig rig(p);
  rig.feed(silence(50));
  ASSERT_TRUE(rig.enc->idle());
  rig.ptt_screen->store(true);
  const auto t = tone(6, 0.1);
  // Five frames queued before the press, one after it.
  for (std::size_t f = 0; f < 6; ++f)
    rig.enc->on_chunk(std::span(t).subspan(f * 960, 960), /*newest=*/f == 5);
  EXPECT_EQ(rig.packets().size(), 1u);
  EXPECT_FALSE(rig.enc->idle());
  // From then on every chunk is live.
  rig.feed(tone(3, 0.1));
  EXPECT_EQ(rig.packets().size(), 3u);
  rig.ptt_screen->store(false);
  rig.feed(silence(2));
  EXPECT_EQ(rig.speaking(), (std::vector<int>{1, 0}));
  EXPECT_TRUE(rig.enc->idle());
}

// A quiet capture ring wakes its consumer once per idle level's worth of
// samples, or at once for a chunk pushed while a press flag is up.
TEST(CaptureRing, AQuietRingWakesOnlyOnPressOrEveryIdleLevel) {
  auto wake = std::make_shared<audio::WakeWord>();
  audio::CaptureRing ring(audio::kCaptureRingSamples, wake);
  auto key = std::make_shared<std::atomic<bool>>(false);
  ring.set_press_flags(key, nullptr, 4800);
  const std::vector<std::int16_t> chunk(480, 1);
  std::vector<std::int16_t> out(audio::kCaptureChunkMaxSamples);
  auto wakes_for = [&](int chunks) {
    const auto before = wake->seen();
    for (int i = 0; i < chunks; ++i) EXPECT_TRUE(ring.try_push(chunk));
    while (ring.pop(out)) {
    }
    return wake->seen() - before;
  };
  EXPECT_EQ(wakes_for(20), 20u);  // not quiet: every chunk
  ring.set_quiet(true);
  EXPECT_EQ(wakes_for(20), 2u);   // every ten chunks (4,800 samples)
  key->store(true);
  EXPECT_EQ(wakes_for(3), 3u);    // a press: every chunk again
  key->store(false);
  ring.close();
  EXPECT_GT(wake->seen(), 0u);
}
