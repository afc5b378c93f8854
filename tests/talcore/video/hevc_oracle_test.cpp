// Our codec layer against codecs nobody here wrote: streams from OpenH264
// and the x265 command line decode to the same bytes as OpenH264 and
// libde265 give; our libx264/libx265 output decodes without error in them,
// and every key frame decodes alone in a fresh decoder (so it carries its
// parameter sets).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "oracle_codecs.h"
#include "video/hevc.h"

namespace {

namespace hevc = video::hevc;

std::vector<std::string> g_log;
hevc::LogSink sink() {
  return [](std::string_view l) { g_log.emplace_back(l); };
}

std::vector<hevc::DecodedPicture> decode_all(hevc::Codec codec, const std::vector<std::vector<std::uint8_t>>& aus) {
  auto d = hevc::create_decoder(1920, 1080, 30, codec, {}, sink());
  EXPECT_TRUE(d);
  std::vector<hevc::DecodedPicture> out;
  if (!d) return out;
  for (const auto& au : aus) {
    auto r = hevc::decode_sample(*d, au);
    EXPECT_TRUE(r) << (r ? "" : hevc::error_text(r.error()));
    if (r)
      for (auto& p : *r) out.push_back(std::move(p));
  }
  EXPECT_TRUE(d->finish(out));
  return out;
}

struct SizeCase {
  std::uint32_t w, h, frames, bitrate;
};

TEST(HevcOracle, OpenH264StreamsDecodeAsOpenH264DecodesThem) {
  for (const SizeCase c : {SizeCase{320, 240, 14, 1'500'000}, SizeCase{1920, 1080, 6, 40'000'000}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto aus = oracle::openh264_encode(c.w, c.h, c.frames, c.bitrate);
    ASSERT_EQ(aus.size(), c.frames);
    oracle::OpenH264Decoder ref;
    std::vector<oracle::Picture> want;
    for (const auto& au : aus)
      if (auto p = ref.decode(au)) want.push_back(std::move(*p));
    ASSERT_EQ(ref.errors, 0);
    ASSERT_EQ(want.size(), c.frames);
    auto got = decode_all(hevc::Codec::H264, aus);
    ASSERT_EQ(got.size(), want.size());
    std::size_t identical = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].width, c.w);
      EXPECT_EQ(got[k].height, c.h);
      identical += got[k] == want[k];
    }
    EXPECT_EQ(identical, got.size());
  }
}

TEST(HevcOracle, X265StreamDecodesAsLibde265DecodesIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("tal-x265-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto aus = oracle::x265_encode(dir, 352, 288, 20);
  std::filesystem::remove_all(dir);
  ASSERT_GE(aus.size(), 20u) << "x265 gave no stream";
  oracle::De265Decoder ref;
  std::vector<oracle::Picture> want;
  for (const auto& au : aus)
    for (auto& p : ref.decode(au)) want.push_back(std::move(p));
  for (auto& p : ref.flush()) want.push_back(std::move(p));
  ASSERT_EQ(ref.errors, 0);
  ASSERT_EQ(want.size(), 20u);
  auto got = decode_all(hevc::Codec::Hevc, aus);
  ASSERT_EQ(got.size(), want.size());
  // libde265 hands pictures out in decoding order here (the stream has B
  // pictures), ours in display order: compare them by the picture each
  // was made from, and ours must come in display order.
  std::map<int, const oracle::Picture*> by_number;
  for (const auto& p : want) by_number[oracle::picture_number(p)] = &p;
  ASSERT_EQ(by_number.size(), 20u);
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(oracle::picture_number(got[k]), static_cast<int>(k));
    EXPECT_TRUE(got[k] == *by_number[static_cast<int>(k)]);
  }
}

// Frames 0..n-1 through our encoder, keys forced at `forced`.
std::vector<hevc::EncodedPacket> encode_ours(hevc::Codec codec, std::uint32_t w, std::uint32_t h, std::uint32_t n,
                                             const std::vector<std::uint32_t>& forced) {
  auto e = hevc::create_encoder(w, h, 30, 1'000'000, codec, {}, sink());
  EXPECT_TRUE(e);
  std::vector<hevc::EncodedPacket> out;
  if (!e) return out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const bool force = std::find(forced.begin(), forced.end(), i) != forced.end();
    auto r = e->encode(oracle::test_picture(w, h, i), force);
    EXPECT_TRUE(r);
    if (r)
      for (auto& p : *r) out.push_back(std::move(p));
  }
  auto d = e->drain();
  EXPECT_TRUE(d);
  if (d)
    for (auto& p : *d) out.push_back(std::move(p));
  return out;
}

TEST(HevcOracle, OurLibx264DecodesInOpenH264) {
  const std::vector<std::uint32_t> forced = {17, 40};
  auto packets = encode_ours(hevc::Codec::H264, 320, 240, 60, forced);
  ASSERT_EQ(packets.size(), 60u);  // zero latency: one packet per picture
  oracle::OpenH264Decoder ref;
  std::size_t pictures = 0;
  for (const auto& p : packets) pictures += ref.decode(p.data).has_value();
  EXPECT_EQ(ref.errors, 0);
  EXPECT_EQ(pictures, 60u);
  // Key frames: the first, every 60 (keyint 2 × fps), and each forced one.
  std::vector<std::uint32_t> keys;
  for (std::uint32_t i = 0; i < packets.size(); ++i)
    if (packets[i].key) keys.push_back(i);
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 17, 40}));
  for (std::uint32_t k : keys) {
    SCOPED_TRACE(k);
    oracle::OpenH264Decoder fresh;
    EXPECT_TRUE(fresh.decode(packets[k].data).has_value());
    EXPECT_EQ(fresh.errors, 0);
  }
}

TEST(HevcOracle, OurLibx265DecodesInLibde265) {
  const std::vector<std::uint32_t> forced = {11, 30};
  auto packets = encode_ours(hevc::Codec::Hevc, 320, 240, 45, forced);
  ASSERT_EQ(packets.size(), 45u);
  oracle::De265Decoder ref;
  std::size_t pictures = 0;
  for (const auto& p : packets) pictures += ref.decode(p.data).size();
  pictures += ref.flush().size();
  EXPECT_EQ(ref.errors, 0);
  EXPECT_EQ(pictures, 45u);
  std::vector<std::uint32_t> keys;
  for (std::uint32_t i = 0; i < packets.size(); ++i)
    if (packets[i].key) keys.push_back(i);
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 11, 30}));
  for (std::uint32_t k : keys) {
    SCOPED_TRACE(k);
    oracle::De265Decoder fresh;
    auto got = fresh.decode(packets[k].data);
    auto rest = fresh.flush();
    EXPECT_EQ(got.size() + rest.size(), 1u);
    EXPECT_EQ(fresh.errors, 0);
  }
}

// Bytes of frames [from, to) of an encoder whose rate drops to `after`
// before frame `from` (0: unchanged). Noise content, so the rate binds.
std::size_t bytes_after_drop(hevc::Codec codec, std::uint32_t after, bool* followed) {
  auto e = hevc::create_encoder(640, 360, 30, 2'000'000, codec, {}, sink());
  EXPECT_TRUE(e);
  if (!e) return 0;
  std::size_t bytes = 0;
  for (std::uint32_t i = 0; i < 60; ++i) {
    if (i == 20 && after) *followed = hevc::set_codec_value(*e, after);
    auto r = e->encode(oracle::test_picture(640, 360, i));
    EXPECT_TRUE(r);
    if (r && i >= 30)
      for (auto& p : *r) bytes += p.data.size();
  }
  return bytes;
}

TEST(HevcLiveBitrate, Table) {
  struct Case {
    hevc::Codec codec;
    bool follows;
  };
  for (const Case c : {Case{hevc::Codec::H264, true}, Case{hevc::Codec::Hevc, false}}) {
    SCOPED_TRACE(hevc::codec_name(c.codec));
    bool followed = !c.follows;
    const std::size_t dropped = bytes_after_drop(c.codec, 300'000, &followed);
    EXPECT_EQ(followed, c.follows);
    if (!c.follows) continue;
    bool unused = false;
    const std::size_t unchanged = bytes_after_drop(c.codec, 0, &unused);
    ASSERT_GT(unchanged, 0u);
    EXPECT_LT(double(dropped), 0.3 * double(unchanged)) << dropped << " of " << unchanged;
  }
}

TEST(HevcEncoder, ChoiceIsLoggedVerbatim) {
  g_log.clear();
  auto e = hevc::create_encoder(64, 64, 30, 500'000, hevc::Codec::H264, {}, sink());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "libx264");
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ(g_log.back(), "[hevc] выбран энкодер: «libx264»");
}

}  // namespace
