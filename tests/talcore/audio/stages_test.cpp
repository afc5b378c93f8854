// The capture chain's stages one by one: high-pass, echo ducking, automatic
// gain, the voice gate's decision and the "[dsp]" bookkeeping.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/base/audio_constants.h"
#include "audio/dsp/auto_gain.h"
#include "audio/dsp/dsp_meter.h"
#include "audio/dsp/echo_ducker.h"
#include "audio/dsp/high_pass_filter.h"
#include "audio/dsp/voice_gate.h"

namespace {

using audio::kBlockSamples;
using audio::kFrameSamples;

// Sample i is taken at time (i + offset) / 48000 s, so passing b * kBlockSamples as offset makes
// block b continue the phase of block b - 1. Without it, a filter with memory would see a jump at
// each block border.
std::vector<float> sine(std::size_t n, double hz, double amplitude, std::size_t offset = 0) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i + offset) / 48000.0));
  return s;
}

// Needs a non-empty vector: with no samples the division is 0 / 0 and the result is NaN.
double rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return std::sqrt(sum / x.size());
}

TEST(HighPassFilter, RemovesDcAndKeepsSpeechBand) {
  audio::HighPassFilter hp;
  // A DC offset decays to nothing within 100 ms (time constant ~2 ms).
  std::vector<float> dc(kBlockSamples, 8000.0f);
  for (int i = 0; i < 10; ++i) {
    // The filter works in place, so the constant is written again before each pass; otherwise the
    // next pass would filter its own output instead of a steady offset.
    dc.assign(kBlockSamples, 8000.0f);
    hp.process(dc, true);
  }
  EXPECT_LT(std::abs(dc.back()), 1.0f);

  // 1 kHz passes within 1 %.
  audio::HighPassFilter hp2;
  std::vector<float> tone;
  for (int b = 0; b < 20; ++b) {
    tone = sine(kBlockSamples, 1000, 10000, b * kBlockSamples);
    hp2.process(tone, true);
  }
  // A sine's RMS is its amplitude / sqrt(2), here about 7071, give or take 71. Only the last of
  // the 20 blocks is measured, so the filter's start-up from rest does not count.
  EXPECT_NEAR(rms(tone), 10000 / std::sqrt(2.0), 10000 / std::sqrt(2.0) * 0.01);
}

TEST(HighPassFilter, OffLeavesTheBlockAndSwitchingOnStartsFromRest) {
  audio::HighPassFilter hp;
  std::vector<float> block(kBlockSamples, 1000.0f);
  hp.process(block, true);  // memory now holds the DC step
  std::vector<float> off(kBlockSamples, 1000.0f);
  // This call is also setup for the next check: it is what drops the memory, without which the
  // third block would carry on from the first.
  hp.process(off, false);
  EXPECT_EQ(off, std::vector<float>(kBlockSamples, 1000.0f));
  // Back on: memory cleared, so the first output is a * x, as from rest.
  std::vector<float> on(kBlockSamples, 1000.0f);
  hp.process(on, true);
  EXPECT_FLOAT_EQ(on[0], audio::kHighPassCoefficient * 1000.0f);
}

TEST(EchoDucker, FollowsThePlaybackLevel) {
  struct Case {
    const char* what;
    float out;
    float expected_gain;
  };
  // A 10 ms block holds ten whole periods of 1 kHz, so its RMS is amplitude / sqrt(2) with no
  // remainder from a cut period.
  const float r = 10000 / std::sqrt(2.0f);  // the block's RMS
  const Case cases[] = {
      {"quiet speakers: no ducking", 149.0f, 1.0f},
      {"speakers as loud as the mic", r, r / (r + 2 * r + 1)},  // 0.333
      {"speakers far louder: floor", 100000.0f, audio::kDuckFloor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh ducker for each case: the gain recovers slowly, so a low gain left by one case would
    // spoil the next. One block is enough because a drop takes effect at once. In the loudest case
    // the formula gives 7071 / (7071 + 200000 + 1), about 0.03, and the floor takes over.
    audio::EchoDucker d;
    auto block = sine(kBlockSamples, 1000, 10000);
    d.process(block, c.out, true);
    EXPECT_NEAR(d.gain(), c.expected_gain, 0.002);
  }
}

TEST(EchoDucker, DropsAtOnceAndRecoversFifteenPercentPerBlock) {
  audio::EchoDucker d;
  auto block = sine(kBlockSamples, 1000, 10000);
  d.process(block, 100000.0f, true);
  EXPECT_FLOAT_EQ(d.gain(), 0.3f);
  // Rebuilt because process() has already scaled the samples in place; the second block must have
  // the same microphone level as the first.
  block = sine(kBlockSamples, 1000, 10000);
  d.process(block, 0.0f, true);
  // With silent speakers the target is 1.0, and one block covers 15 % of the 0.7 still missing:
  // 0.3 + 0.105 = 0.405.
  EXPECT_NEAR(d.gain(), 0.3f + 0.7f * 0.15f, 1e-5);
  // Off: the gain keeps its value and the block is untouched.
  auto same = sine(kBlockSamples, 1000, 10000);
  const auto copy = same;
  d.process(same, 100000.0f, false);
  EXPECT_EQ(same, copy);
  EXPECT_NEAR(d.gain(), 0.405f, 1e-5);
}

TEST(AutoGain, RisesSlowlyOnlyWhileVoicedTowardTarget) {
  // RMS 0.06 of full scale: target gain 2.0.
  const double amp = 0.06 * 32768 * std::sqrt(2.0);
  audio::AutoGain agc;
  auto frame = sine(kFrameSamples, 500, amp);
  agc.process(frame, true, true);
  // The target is 0.12 / 0.06 = 2.0, and a voiced frame closes 2 % of the distance: 1.0 to 1.02.
  EXPECT_NEAR(agc.gain(), 1.0 + (2.0 - 1.0) * 0.02, 1e-4);
  frame = sine(kFrameSamples, 500, amp);
  agc.process(frame, false, true);  // not voiced: holds
  EXPECT_NEAR(agc.gain(), 1.02, 1e-4);
  // Each pass leaves 98 % of the distance, so after 301 voiced frames in all about 0.98^301 =
  // 0.0023 remains and the gain is near 1.998. The frame is rebuilt each time; otherwise the gain
  // would pile up on samples already amplified.
  for (int i = 0; i < 300; ++i) {
    frame = sine(kFrameSamples, 500, amp);
    agc.process(frame, true, true);
  }
  // The output moves toward 0.12 of full scale.
  EXPECT_GT(agc.gain(), 1.99);
  EXPECT_NEAR(rms(frame) / 32768, 0.12, 0.005);
}

// A full-scale sine has RMS 0.707, and 0.12 / 0.707 = 0.17 lies under the floor, so 0.3 becomes
// the target. The gain runs 1.0, 0.65, 0.475, 0.3875 and so on. The frames are passed as not
// voiced: lowering the gain, unlike raising it, does not wait for voice.
TEST(AutoGain, FullScaleSineHalvesTheDistanceToTheFloor) {
  audio::AutoGain agc;
  float expected = 1.0f;
  for (int i = 0; i < 5; ++i) {
    auto frame = sine(kFrameSamples, 500, 32767);
    agc.process(frame, false, true);
    expected += (0.3f - expected) * 0.5f;
    EXPECT_NEAR(agc.gain(), expected, 1e-4) << "frame " << i;
  }
}

TEST(AutoGain, QuietFramesHoldAndReenablingRestartsAtOne) {
  audio::AutoGain agc;
  auto loud = sine(kFrameSamples, 500, 32767);
  agc.process(loud, false, true);
  const float g = agc.gain();
  // RMS is about 0.0028 of full scale. The frame is marked voiced and the gain is below 1, yet it
  // must not rise: too quiet a frame holds the gain whatever the voice flag says.
  auto quiet = sine(kFrameSamples, 500, 0.004 * 32768);
  agc.process(quiet, true, true);
  EXPECT_EQ(agc.gain(), g);
  auto any = sine(kFrameSamples, 500, 100);
  // The call with the stage off is what resets the gain; without it the next call would still hold
  // the 0.65 left by the loud frame.
  agc.process(any, true, false);
  agc.process(any, true, true);
  EXPECT_FLOAT_EQ(agc.gain(), 1.0f);  // level 0.002: holds at the fresh 1.0
}

// Both rules shown here hang on their limits: a probability of exactly 0.6 is not voice, 0.61 is.
// A negative probability means there is none, and only then does the level decide while noise
// suppression is on. With it off, even 0.99 is ignored.
TEST(VoiceGate, ProbabilityRuleAndLevelRule) {
  struct Case {
    bool ns;
    float p, level, threshold;
    bool voice;
  };
  const Case cases[] = {
      {true, 0.61f, 0.0f, 0.03f, true},   {true, 0.6f, 0.9f, 0.03f, false},  // p decides, not the level
      {true, -1.0f, 0.04f, 0.03f, true},  {true, -1.0f, 0.02f, 0.03f, false},  // no p: level rule
      {false, 0.99f, 0.02f, 0.03f, false}, {false, 0.0f, 0.031f, 0.03f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ns << " " << c.p << " " << c.level);
    EXPECT_EQ(audio::frame_is_voice(c.ns, c.p, c.level, c.threshold), c.voice);
  }
  // The larger of the two values wins, a NaN gives way to the valid one, and two missing values
  // stay -1, which leads frame_is_voice to the level rule.
  EXPECT_EQ(audio::frame_probability(0.2f, 0.7f), 0.7f);
  EXPECT_EQ(audio::frame_probability(std::nanf(""), 0.3f), 0.3f);
  EXPECT_EQ(audio::frame_probability(-1.0f, -1.0f), -1.0f);
}

TEST(VoiceGate, TransmissionTable) {
  using audio::GateInput;
  // The GateInput values are positional: voice, muted, on air, vox, push-to-talk held, full hang
  // length. Swapping two of the flags still compiles.
  struct Case {
    const char* what;
    GateInput in;
    std::uint32_t hang_before;
    bool transmit;
    std::uint32_t hang_after;
    bool stamp;
  };
  const Case cases[] = {
      {"muted wins over push-to-talk", {true, true, true, false, true, 40}, 7, false, 0, false},
      {"off air, silent", {false, false, false, true, false, 40}, 3, false, 0, false},
      {"off air, voice: stamp", {true, false, false, true, false, 40}, 3, false, 0, true},
      {"vox, voice: full hang", {true, false, true, true, false, 40}, 0, true, 40, false},
      {"vox, silence counts down", {false, false, true, true, false, 40}, 2, true, 1, false},
      {"vox, last hang frame closes", {false, false, true, true, false, 40}, 1, false, 0, false},
      {"vox, closed stays closed", {false, false, true, true, false, 40}, 0, false, 0, false},
      {"ptt held", {false, false, true, false, true, 40}, 5, true, 5, false},
      {"ptt released", {true, false, true, false, false, 40}, 5, false, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In vox mode a silent frame lowers the hang first and transmits only if something is left: 2
    // becomes 1 and sends, 1 becomes 0 and closes. A full hang of 40 thus carries 39 silent
    // frames. Muting or being off air clears the hang, while push-to-talk leaves it alone.
    const auto d = audio::decide_transmit(c.in, c.hang_before);
    EXPECT_EQ(d.transmit, c.transmit);
    EXPECT_EQ(d.hang, c.hang_after);
    EXPECT_EQ(d.stamp_voice_off_air, c.stamp);
  }
}

TEST(DspMeter, FirstEvaluationWritesThenEverySixtySecondsWhenSteady) {
  audio::DspMeter m(0);
  const audio::DspFlags flags{true, true, true, true};
  std::uint64_t now = 0;
  // Feeds one whole evaluation period, 5 s in blocks of 10 ms, and checks that no block but the
  // last yields a report. The meter and the clock are captured by reference, so successive calls
  // form one continuous run.
  auto run_eval = [&](double in, double out) {
    std::optional<audio::DspReport> r;
    for (std::uint32_t i = 0; i < audio::kDspEvalBlocks; ++i) {
      now += 10;
      r = m.add_block(in, out, flags, now);
      if (i + 1 < audio::kDspEvalBlocks) {
        EXPECT_FALSE(r);
      }
    }
    return r;
  };
  const auto first = run_eval(3276.8, 1638.4);
  ASSERT_TRUE(first);
  // The averages are reported as a share of full scale: 3276.8 / 32768 = 0.1.
  EXPECT_NEAR(first->avg_in, 0.1, 1e-9);
  EXPECT_NEAR(first->avg_out, 0.05, 1e-9);
  // Steady: evaluations at 10, 15, ... 60 s write nothing until 60 s have
  // passed since the first line (written at 5 s): the one at 65 s.
  int lines = 0;
  std::uint64_t line_at = 0;
  // Runs on to 70 s so that one evaluation follows the line at 65 s; only 5 s later, it must stay
  // silent.
  while (now < 70'000) {
    if (run_eval(3276.8, 1638.4)) {
      ++lines;
      line_at = now;
    }
  }
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(line_at, 65'000u);
}

TEST(DspMeter, RatioJumpAndFlagChangeWriteAtOnce) {
  audio::DspMeter m(0);
  std::uint64_t now = 0;
  // Returns the report of the period's last block only. The five evaluations end at 25 s, so the
  // 60-second rule cannot cause any of the lines expected below.
  auto eval = [&](double in, double out, audio::DspFlags f) {
    std::optional<audio::DspReport> r;
    for (std::uint32_t i = 0; i < audio::kDspEvalBlocks; ++i) r = m.add_block(in, out, f, now += 10);
    return r;
  };
  const audio::DspFlags on{true, true, true, true}, hp_off{true, true, false, true};
  ASSERT_TRUE(eval(1000, 500, on));      // first
  EXPECT_FALSE(eval(1000, 900, on));     // ratio 0.9 vs 0.5: not double
  // The unwritten 0.9 must not become the reference: against it 1.1 would be a rise of only 1.2
  // times, and a ratio creeping up in small steps would never be reported.
  EXPECT_TRUE(eval(1000, 1100, on));     // 1.1 > 2 x 0.5 (compared to the last written ratio)
  EXPECT_TRUE(eval(1000, 1100, hp_off)); // a switch changed
  EXPECT_FALSE(eval(0, 0, hp_off));      // silence: ratio -1 is never "moved"
}

}  // namespace
