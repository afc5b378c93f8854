// The decode_sample fuzzer keeps one decoder per codec and replaces it only
// after an input that made it keep something (sample_input.h). That is
// only sound if every input then decodes exactly as on a new decoder: a
// crash found in a run must come back when its file is run alone. These
// tests hold the fuzzer to that on the committed seeds and on inputs cut
// from them, and show that the check would see a decoder that kept state;
// and they show what the fuzzer's picture cap leaves out and what it keeps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sample_input.h"

namespace {

namespace hevc = video::hevc;
using Bytes = std::vector<std::uint8_t>;

std::filesystem::path seed_dir() {
  const char* src = std::getenv("TAL_SOURCE_DIR");
  if (src == nullptr) throw std::runtime_error("TAL_SOURCE_DIR is not set (run the tests through ctest)");
  return std::filesystem::path(src) / "fuzz" / "corpus" / "video";
}

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Bytes seed(const char* name) {
  Bytes b = read_file(seed_dir() / name);
  if (b.empty()) throw std::runtime_error(std::string("no seed ") + name);
  return b;
}

// An input's frames, as the fuzzer splits them.
std::vector<Bytes> frames_of(const Bytes& in) {
  std::vector<Bytes> out;
  std::size_t at = 1;
  while (at + 2 <= in.size()) {
    const std::size_t n = std::min<std::size_t>(in[at] | in[at + 1] << 8, in.size() - at - 2);
    at += 2;
    out.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

Bytes input_of(std::uint8_t codec, const std::vector<Bytes>& frames) {
  Bytes out{codec};
  for (const Bytes& f : frames) {
    out.push_back(static_cast<std::uint8_t>(f.size()));
    out.push_back(static_cast<std::uint8_t>(f.size() >> 8));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The frame without its units that keep state (parameter sets, SEI): each
// unit runs from its start code to the next one.
Bytes without_state_units(hevc::Codec codec, const Bytes& frame) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 < frame.size(); ++i)
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) starts.push_back(i);
  Bytes out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : frame.size();
    const Bytes unit(frame.begin() + static_cast<std::ptrdiff_t>(starts[k]), frame.begin() + static_cast<std::ptrdiff_t>(end));
    if (!fuzz::keeps_state(codec, unit)) out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// The seed's frames with the units that keep state left out: on a new
// decoder nothing decodes, on one that read the seed everything does.
Bytes slices_of(const Bytes& seed_input) {
  const hevc::Codec codec = fuzz::input_codec(seed_input[0]);
  std::vector<Bytes> frames = frames_of(seed_input);
  for (Bytes& f : frames) f = without_state_units(codec, f);
  return input_of(seed_input[0], frames);
}

hevc::Decoder new_decoder(hevc::Codec codec) {
  auto one_thread = [](hevc::Codec c) -> tl::expected<std::unique_ptr<platform::VideoDecoder>, hevc::Error> {
    return platform::make_video_decoder(c, 1);
  };
  auto made = hevc::create_decoder(1920, 1080, 30, codec, one_thread, [](std::string_view) {});
  if (!made) throw std::runtime_error("no decoder: " + made.error().text);
  return std::move(*made);
}

struct Shown {
  std::uint32_t width = 0, height = 0;
  Bytes nv12;
  bool operator==(const Shown&) const = default;
};

// What an input shows on `dec`; *kept as feed_input says.
std::vector<Shown> decode(hevc::Decoder& dec, const Bytes& in, bool* kept = nullptr) {
  std::vector<Shown> shown;
  const bool k = fuzz::feed_input(dec, in.data(), in.size(), [&](const std::vector<hevc::DecodedPicture>& pics) {
    for (const auto& p : pics) shown.push_back(Shown{p.width, p.height, platform::tight_nv12(p)});
  });
  if (kept) *kept = k;
  return shown;
}

std::vector<Shown> decode_alone(const Bytes& in) {
  hevc::Decoder dec = new_decoder(fuzz::input_codec(in[0]));
  return decode(dec, in);
}

TEST(SampleInput, KeepsStateReadsTheHeadersOfItsOwnCodec) {
  struct Case {
    const char* what;
    hevc::Codec codec;
    Bytes frame;
    bool keeps;
  };
  const auto H264 = hevc::Codec::H264;
  const auto HEVC = hevc::Codec::Hevc;
  const Case cases[] = {
      {"H.264 SPS", H264, {0, 0, 1, 0x67, 0x42}, true},
      {"H.264 PPS", H264, {0, 0, 1, 0x68, 0xCE}, true},
      {"H.264 SEI", H264, {0, 0, 1, 0x06, 0x05}, true},
      {"H.264 end of stream", H264, {0, 0, 1, 0x0B}, true},
      {"H.264 subset SPS", H264, {0, 0, 1, 0x6F, 0x00}, true},
      {"H.264 SPS behind a four-byte start code", H264, {0, 0, 0, 1, 0x67}, true},
      {"H.264 SPS after a slice", H264, {0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x67}, true},
      {"H.264 IDR slice", H264, {0, 0, 1, 0x65, 0x88}, false},
      // Read as HEVC, 0x41 is a VPS and 0x45 a PPS.
      {"H.264 reference P slice", H264, {0, 0, 1, 0x41, 0x9A}, false},
      {"H.264 IDR slice of reference priority 2", H264, {0, 0, 1, 0x45, 0x88}, false},
      {"an SPS byte without a start code", H264, {0x67, 0x42, 0, 1}, false},
      {"a start code that ends the frame", H264, {0x65, 0, 0, 1}, false},
      {"HEVC VPS", HEVC, {0, 0, 1, 0x40, 0x01}, true},
      {"HEVC SPS", HEVC, {0, 0, 1, 0x42, 0x01}, true},
      {"HEVC PPS", HEVC, {0, 0, 1, 0x44, 0x01}, true},
      {"HEVC prefix SEI", HEVC, {0, 0, 1, 0x4E, 0x01}, true},
      {"HEVC suffix SEI", HEVC, {0, 0, 1, 0x50, 0x01}, true},
      {"HEVC end of bitstream", HEVC, {0, 0, 1, 0x4A, 0x01}, true},
      {"HEVC trailing slice", HEVC, {0, 0, 1, 0x02, 0x01}, false},
      // Read as H.264, 0x26 is an SEI, 0x28 a PPS and 0x2A an end of sequence.
      {"HEVC IDR slice with leading pictures", HEVC, {0, 0, 1, 0x26, 0x01}, false},
      {"HEVC IDR slice", HEVC, {0, 0, 1, 0x28, 0x01}, false},
      {"HEVC CRA slice", HEVC, {0, 0, 1, 0x2A, 0x01}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fuzz::keeps_state(c.codec, c.frame), c.keeps) << c.what;
}

// The seeds, their P frames without the key frame, their slices without
// the parameter sets and their frames backwards: inputs that keep state and
// inputs that decode differently when the decoder still knows the seed's
// parameter sets.
std::vector<Bytes> inputs() {
  std::vector<Bytes> out;
  for (const auto& entry : std::filesystem::directory_iterator(seed_dir())) {
    Bytes b = read_file(entry.path());
    if (!b.empty()) out.push_back(std::move(b));
  }
  for (const char* name : {"h264_3_frames", "hevc_3_frames"}) {
    const Bytes s = seed(name);
    std::vector<Bytes> f = frames_of(s);
    out.push_back(input_of(s[0], std::vector<Bytes>(f.begin() + 1, f.end())));
    out.push_back(input_of(s[0], std::vector<Bytes>(f.rbegin(), f.rend())));
    out.push_back(slices_of(s));
  }
  return out;
}

TEST(SampleInput, EveryInputDecodesOnTheKeptDecoderAsOnANewOne) {
  const std::vector<Bytes> in = inputs();
  std::vector<std::vector<Shown>> alone;
  for (const Bytes& b : in) alone.push_back(decode_alone(b));
  // Not a check of nothing: the three-frame seeds show three pictures each.
  EXPECT_EQ(decode_alone(seed("h264_3_frames")).size(), 3u);
  EXPECT_EQ(decode_alone(seed("hevc_3_frames")).size(), 3u);

  // The fuzzer's sequence, forwards and backwards: one decoder per codec,
  // reset before each input, replaced after one that kept state.
  for (const bool backwards : {false, true}) {
    std::optional<hevc::Decoder> dec[2];
    std::size_t replaced = 0;
    for (std::size_t k = 0; k < in.size(); ++k) {
      const std::size_t i = backwards ? in.size() - 1 - k : k;
      const hevc::Codec codec = fuzz::input_codec(in[i][0]);
      auto& d = dec[codec == hevc::Codec::Hevc ? 1 : 0];
      if (d) {
        d->impl().reset();
      } else {
        d.emplace(new_decoder(codec));
      }
      bool kept = false;
      EXPECT_EQ(decode(*d, in[i], &kept), alone[i]) << "input " << i << (backwards ? " (backwards)" : "");
      if (kept) {
        d.emplace(new_decoder(codec));
        ++replaced;
      }
    }
    EXPECT_GT(replaced, 0u);
    EXPECT_LT(replaced, in.size());
  }
}

// Without the replacement the seed's parameter sets stay: its slices
// without them then decode on the reset decoder, where a new one refuses
// them. This is what the test above would see if keeps_state missed a unit.
TEST(SampleInput, AResetDecoderStillKnowsTheParameterSetsItRead) {
  for (const char* name : {"h264_3_frames", "hevc_3_frames"}) {
    const Bytes s = seed(name);
    const Bytes slices = slices_of(s);
    ASSERT_LT(slices.size(), s.size()) << name;
    bool kept = true;
    hevc::Decoder fresh = new_decoder(fuzz::input_codec(s[0]));
    EXPECT_TRUE(decode(fresh, slices, &kept).empty()) << name;
    EXPECT_FALSE(kept) << name;

    hevc::Decoder used = new_decoder(fuzz::input_codec(s[0]));
    ASSERT_EQ(decode(used, s, &kept).size(), 3u) << name;
    EXPECT_TRUE(kept) << name;
    used.impl().reset();
    EXPECT_EQ(decode(used, slices).size(), 3u) << name;
  }
}

struct Outcome {
  std::vector<Shown> shown;
  std::vector<std::string> errors;  // the texts of the calls that failed
};

// What an input gives on a new decoder that refuses pictures of more than
// max_pixels.
Outcome decode_capped(const Bytes& in, std::uint64_t max_pixels) {
  const hevc::Codec codec = fuzz::input_codec(in[0]);
  auto capped = [max_pixels](hevc::Codec c) -> tl::expected<std::unique_ptr<platform::VideoDecoder>, hevc::Error> {
    return platform::make_video_decoder(c, 1, max_pixels);
  };
  auto dec = hevc::create_decoder(1920, 1080, 30, codec, capped, [](std::string_view) {});
  if (!dec) throw std::runtime_error("no decoder: " + dec.error().text);
  Outcome out;
  auto take = [&](const tl::expected<std::vector<hevc::DecodedPicture>, hevc::Error>& r) {
    if (!r) {
      out.errors.push_back(r.error().text);
      return;
    }
    for (const auto& p : *r) out.shown.push_back(Shown{p.width, p.height, platform::tight_nv12(p)});
  };
  for (const Bytes& f : frames_of(in)) take(hevc::decode_sample(*dec, f));
  std::vector<hevc::DecodedPicture> rest;
  if (auto r = dec->finish(rest); !r) {
    out.errors.push_back(r.error().text);
  } else {
    take(rest);
  }
  return out;
}

constexpr std::uint64_t kProgramMaxPixels = std::uint64_t(platform::kMaxPictureSide) * platform::kMaxPictureSide;

TEST(SampleInput, TheFuzzersCapRefusesPicturesThatTheProgramDecodes) {
  const Bytes big = seed("h264_key_512x512");
  const Outcome full = decode_capped(big, kProgramMaxPixels);
  ASSERT_EQ(full.shown.size(), 1u);
  EXPECT_EQ(full.shown[0].width, 512u);
  EXPECT_EQ(full.shown[0].height, 512u);
  EXPECT_TRUE(decode_capped(big, fuzz::kFuzzMaxPixels).shown.empty());

  // The seeds' 64 × 48 pictures are the same under the cap.
  for (const char* name : {"h264_3_frames", "hevc_3_frames"}) {
    const Outcome capped = decode_capped(seed(name), fuzz::kFuzzMaxPixels);
    EXPECT_EQ(capped.shown.size(), 3u) << name;
    EXPECT_EQ(capped.shown, decode_capped(seed(name), kProgramMaxPixels).shown) << name;
  }
}

TEST(SampleInput, UnderTheFuzzersCapAPictureWiderThanTheSideLimitReachesTheProgramsCheck) {
  using testing::Contains;
  using testing::HasSubstr;
  const Bytes wide = seed("h264_key_8208x16");
  // libavcodec decodes the 8208 × 16 picture; the program refuses it.
  const Outcome capped = decode_capped(wide, fuzz::kFuzzMaxPixels);
  EXPECT_TRUE(capped.shown.empty());
  EXPECT_THAT(capped.errors, Contains(HasSubstr("размер кадра вне 1–8192")));
  EXPECT_EQ(capped.errors, decode_capped(wide, kProgramMaxPixels).errors);
  // A cap of 8192 × 16 would stop it inside libavcodec instead, and the
  // program's check would never be fuzzed.
  const Outcome tight = decode_capped(wide, std::uint64_t(platform::kMaxPictureSide) * 16);
  EXPECT_TRUE(tight.shown.empty());
  EXPECT_THAT(tight.errors, testing::Not(Contains(HasSubstr("размер кадра вне 1–8192"))));
}

}  // namespace
