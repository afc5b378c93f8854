/*
 * Checks the bytes of the WAV writer and the samples of the short tones. The tone tests mostly
 * play into a fresh ring, drain it and look at length, level and edges, so a tone's effect is
 * judged only by what reaches the ring. Pitch and WAV readability are judged outside the C++ code:
 * samples are written to a scratch file and a Python script reports on it, so those tests need a
 * working Python.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "audio/base/audio_constants.h"
#include "audio/base/sample_ring.h"
#include "audio/playback/tones.h"
#include "audio/encode/wav.h"
#include "audio_test_support.h"

namespace {

// Reads four bytes, lowest first; the caller must have checked that off + 3 is inside the vector.
// The top byte is widened to unsigned before its shift, since 0x80 or more moved up 24 bits does
// not fit a signed int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t(b[off + 3]) << 24);
}

// Takes everything queued and leaves the ring empty, so a test can play again into the same ring.
// A pop that yields nothing becomes an empty vector.
std::vector<std::int16_t> drain(audio::SampleRing& ring) {
  std::vector<std::int16_t> out(ring.size());
  const auto n = ring.try_pop(out);
  out.resize(n.value_or(0));
  return out;
}

TEST(WavBytes, EmptyRecordingIsTheBareHeader) {
  const auto b = audio::wav_bytes({});
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
  EXPECT_EQ(u32_at(b, 4), 36u);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32_at(b, 40), 0u);
}

TEST(WavBytes, PythonWaveReadsSixteenThousandSamples) {
  std::vector<std::int16_t> s(16000);
  // 7919 is odd, so the 16000 values are all different and swapped or lost samples show up.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
  const auto b = audio::wav_bytes(s);
  ASSERT_EQ(b.size(), 32044u);
  EXPECT_EQ(u32_at(b, 4), 32036u);
  EXPECT_EQ(u32_at(b, 40), 32000u);

  tal_test::ScratchDir dir;
  const auto path = dir.path() / "memo.wav";
  audio_test::write_wav(path, s);
  const auto r = tal_test::run_python(audio_test::oracle_script(), "wavinfo '" + path.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "1 48000 2 16000\n");
  // The samples come back in order, little-endian.
  EXPECT_EQ(audio_test::read_wav(path), s);
}

struct ToneCase {
  std::uint8_t id;
  double hz;
  std::size_t samples;
};

TEST(Tones, EachToneHasItsFrequencyAndLength) {
  // At 48000 samples a second, 5760 is 120 ms and 4320 is 90 ms.
  const ToneCase cases[] = {{0, 880, 5760}, {1, 440, 5760}, {2, 1320, 4320}};
  tal_test::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.id));
    audio::SampleRing ring(audio::kToneRingSamples);
    audio::play_tone(ring, c.id, 0.25f);
    const auto s = drain(ring);
    ASSERT_EQ(s.size(), c.samples);
    const auto path = dir.path() / ("tone" + std::to_string(c.id) + ".wav");
    audio_test::write_wav(path, s);
    const auto r = tal_test::run_python(audio_test::oracle_script(), "peak '" + path.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(std::atof(r.out.c_str()), c.hz, 2.0);
  }
}

TEST(Tones, QuarterVolumeStartsAtZeroPeaksBelow8192AndFadesOut) {
  audio::SampleRing ring(audio::kToneRingSamples);
  audio::play_tone(ring, 0, 0.25f);
  const auto s = drain(ring);
  ASSERT_EQ(s.size(), 5760u);
  EXPECT_EQ(s.front(), 0);
  const int peak = std::abs(*std::max_element(s.begin(), s.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); }));
  // A quarter of 32767 is 8191.75, so the peak stays just under 8192.
  EXPECT_LT(peak, 8192);
  EXPECT_GT(peak, 7900);
  EXPECT_LE(std::abs(s.back()), 10);
}

TEST(Tones, VolumeAboveOneIsFullScaleAndZeroIsSilence) {
  audio::SampleRing ring(audio::kToneRingSamples);
  audio::play_tone(ring, 1, 2.0f);
  const auto loud = drain(ring);
  const int peak = std::abs(*std::max_element(loud.begin(), loud.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); }));
  EXPECT_GT(peak, 32000);
  // The ring was drained above, so size 0 means nothing was queued, not even zero samples.
  audio::play_tone(ring, 1, 0.0f);
  audio::play_tone(ring, 1, -1.0f);
  EXPECT_EQ(ring.size(), 0u);
}

TEST(Tones, UnknownIdIsIgnored) {
  audio::SampleRing ring(audio::kToneRingSamples);
  for (int id : {3, 4, 200, 255}) audio::play_tone(ring, static_cast<std::uint8_t>(id), 0.25f);
  EXPECT_EQ(ring.size(), 0u);
  // Room for the longest tone, so the 0 below comes from the id, not from lack of space.
  std::array<std::int16_t, 5760> buf{};
  EXPECT_EQ(audio::synthesize_tone(3, 1.0f, buf), 0u);
}

TEST(Tones, BacklogOverOneSecondIsDroppedBeforeTheNewTone) {
  audio::SampleRing ring(audio::kToneRingSamples);
  // One sample more than a second, the smallest backlog that is dropped.
  std::vector<std::int16_t> backlog(48001, 123);
  ring.push(backlog);
  audio::play_tone(ring, 2, 0.25f);
  const auto s = drain(ring);
  ASSERT_EQ(s.size(), 4320u);
  EXPECT_EQ(s.front(), 0);  // the tone's own first sample, not the backlog

  // Exactly one second is kept: the tone queues behind it.
  ring.push(std::vector<std::int16_t>(48000, 5));
  audio::play_tone(ring, 2, 0.25f);
  EXPECT_EQ(ring.size(), 48000u + 4320u);
}

}  // namespace
