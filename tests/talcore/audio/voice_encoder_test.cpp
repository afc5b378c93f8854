// The encoder thread's chain on chunks fed by hand, with virtual clocks.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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
