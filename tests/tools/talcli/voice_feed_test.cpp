// talcli's microphone: the WAV files it takes (checked against files that
// sox writes), and the feed that hands their samples to the voice engine's
// capture stream on a 20 ms clock, through the audio host it builds.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "voice_feed.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::uint8_t> header(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                 std::uint32_t data_bytes, bool with_list = false) {
  std::vector<std::uint8_t> b;
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag4 = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag4("RIFF");
  put(36 + data_bytes, 4);
  tag4("WAVE");
  if (with_list) {  // a chunk before the format, of odd length (padded)
    tag4("LIST");
    put(3, 4);
    b.insert(b.end(), {'a', 'b', 'c', 0});
  }
  tag4("fmt ");
  put(16, 4);
  put(tag, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  tag4("data");
  put(data_bytes, 4);
  return b;
}

TEST(VoiceFeedWav, ReadsPcm16OfAnyRateAndRefusesTheRest) {
  auto ok = header(1, 2, 22050, 16, 8, true);
  for (std::uint8_t v : {1, 0, 2, 0, 0xff, 0xff, 0, 0x80}) ok.push_back(v);
  auto pcm = talcli::parse_wav(ok);
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_EQ(pcm->rate, 22050u);
  EXPECT_EQ(pcm->channels, 2u);
  EXPECT_EQ(pcm->samples, (std::vector<std::int16_t>{1, 2, -1, -32768}));

  // A streaming writer's size field (all ones): the data runs to the end.
  auto streamed = header(1, 1, 48000, 16, 0xffffffffu);
  for (std::uint8_t v : {5, 0, 6, 0, 7}) streamed.push_back(v);  // an odd last byte is left out
  auto s = talcli::parse_wav(streamed);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->samples, (std::vector<std::int16_t>{5, 6}));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case bad[] = {
      {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "--send-wav: это не файл WAV"},
      {"8-bit", header(1, 1, 8000, 8, 0), "--send-wav: нужен PCM 16 бит"},
      {"float", header(3, 1, 48000, 32, 0), "--send-wav: нужен PCM 16 бит"},
      {"no channels", header(1, 0, 48000, 16, 0), "--send-wav: нужно от 1 до 8 каналов"},
      {"slow rate", header(1, 1, 4000, 16, 0), "--send-wav: нужна частота от 8000 до 192000 Гц"},
      {"no samples", header(1, 1, 48000, 16, 0), "--send-wav: в файле нет звука"},
      {"no data", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "--send-wav: нет блока данных"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    auto r = talcli::parse_wav(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// sox, not this code, writes the file: its rate, channels and samples come back.
TEST(VoiceFeedWav, ReadsWhatSoxWrites) {
  const fs::path p = fs::path(::testing::TempDir()) / ("talcli_feed_" + std::to_string(::getpid()) + ".wav");
  ASSERT_EQ(std::system(("sox -n -r 16000 -c 2 -b 16 '" + p.string() + "' synth 0.25 sine 500 vol 0.5").c_str()), 0);
  auto pcm = talcli::read_wav(p.string());
  std::error_code ec;
  fs::remove(p, ec);
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_EQ(pcm->rate, 16000u);
  EXPECT_EQ(pcm->channels, 2u);
  EXPECT_EQ(pcm->samples.size(), 2u * 4000u);
  std::int16_t peak = 0;
  for (auto v : pcm->samples) peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(v)));
  EXPECT_NEAR(peak, 16384, 400);
}

// The host the feed builds: its capture device is the default and only one,
// in the file's own format; a stream on it gets silence until begin(), then
// the file in 20 ms pieces (441 frames at 22050 Hz) at the pace of real
// time, then silence again.
TEST(VoiceFeed, FeedsTheFileInTwentyMillisecondPiecesOnceBegun) {
  talcli::Pcm pcm{std::vector<std::int16_t>(22050 / 5, 1000), 22050, 1};  // 200 ms of a constant
  talcli::VoiceFeed feed({pcm, 0, 0.25f}, nullptr);
  auto host = feed.host();
  auto dev = host->default_device(platform::Direction::Capture);
  ASSERT_TRUE(dev && *dev);
  EXPECT_EQ((*dev)->id, talcli::kFeedDeviceId);
  auto cfg = host->default_config(**dev);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg, (platform::StreamConfig{1, 22050, platform::SampleFormat::I16}));
  ASSERT_TRUE(host->default_device(platform::Direction::Playback).value().has_value()) << "a device to play into";

  std::mutex m;
  std::vector<std::size_t> sizes;
  std::size_t loud = 0, quiet = 0;
  auto stream = host->build_capture_stream(
      **dev, *cfg,
      [&](const void* data, std::size_t n) {
        std::lock_guard g(m);
        sizes.push_back(n);
        const auto* s = static_cast<const std::int16_t*>(data);
        for (std::size_t i = 0; i < n; ++i) (s[i] == 1000 ? loud : quiet) += 1;
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard g(m);
    EXPECT_EQ(loud, 0u) << "nothing of the file before begin()";
    EXPECT_GT(quiet, 0u) << "an idle microphone still delivers";
  }
  const auto t0 = std::chrono::steady_clock::now();
  feed.begin();
  for (int i = 0; i < 100 && !feed.done(); ++i) std::this_thread::sleep_for(20ms);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(feed.done());
  EXPECT_GE(took, 160ms) << "fed faster than real time";
  EXPECT_LT(took, 600ms);
  EXPECT_EQ(feed.fed_frames(), 22050u / 5 + (441 - 22050 / 5 % 441) % 441) << "whole 20 ms pieces";
  std::this_thread::sleep_for(100ms);
  std::lock_guard g(m);
  EXPECT_EQ(loud, pcm.samples.size()) << "every sample of the file, once";
  for (auto n : sizes) EXPECT_EQ(n, 441u);
}

}  // namespace
