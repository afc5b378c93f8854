// The codec layer above the platform codec, on the scripted fake: the
// 16-submission rule, pictures across a size change, errors; the bench
// picture and its PSNR; the probes' once-cells.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "fake/fake_video_codec.h"
#include "video/hevc.h"
#include "video/vcodec.h"

namespace {

namespace hevc = video::hevc;
using platform::fake::DecoderScript;
using platform::fake::DecodeStep;
using platform::fake::solid_picture;

// The script is shared with the decoder's factory, so steps pushed into it drive the decoder that
// make() returns. The decoder's messages go to log through a captured this, so the rig should
// outlive it.
struct Rig {
  std::shared_ptr<DecoderScript> script = std::make_shared<DecoderScript>();
  std::vector<std::string> log;
  hevc::Decoder make() {
    auto d = hevc::create_decoder(1920, 1080, 30, hevc::Codec::H264, platform::fake::fake_decoder_factory(script),
                                  [this](std::string_view l) { log.emplace_back(l); });
    EXPECT_TRUE(d);
    return std::move(*d);
  }
};

// The same bytes serve every case: the scripted step decides the outcome, not the content of the
// frame.
const std::uint8_t kFrame[3] = {0, 0, 1};

TEST(HevcDecodeSample, Table) {
  struct Case {
    const char* name;
    DecodeStep step;
    std::size_t pictures;                 // returned
    std::optional<std::uint32_t> error;  // code
    std::size_t sent;                     // frames the decoder took
  };
  const hevc::Error boom{0xC0DEu, "boom"};
  // A frame is submitted at most 16 times. Full 15 times means that the last try succeeds and one
  // frame is sent; full 16 times uses up all tries, so the call fails with kCodecNotAccepting and
  // nothing is sent. An error while receiving fails the whole call, so a picture already taken out
  // is not returned, although the frame was sent.
  const Case cases[] = {
      {"nothing out yet", {}, 0, std::nullopt, 1},
      {"one picture", {.pictures = {solid_picture(4, 2, 1)}}, 1, std::nullopt, 1},
      {"size change inside one call", {.pictures = {solid_picture(4, 2, 1), solid_picture(8, 4, 2)}}, 2, std::nullopt, 1},
      {"full 15 times: the 16th submission is taken", {.full_times = 15, .pictures = {solid_picture(4, 2, 1)}}, 1, std::nullopt, 1},
      {"full 16 times: refused", {.full_times = 16}, 0, platform::kCodecNotAccepting, 0},
      {"send error", {.send_error = boom}, 0, 0xC0DEu, 0},
      {"receive error after a picture", {.pictures = {solid_picture(4, 2, 1)}, .receive_error = boom}, 0, 0xC0DEu, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.script->steps.push_back(c.step);
    auto d = rig.make();
    auto r = hevc::decode_sample(d, kFrame);
    EXPECT_EQ(rig.script->sent.size(), c.sent);
    // The index advances once per call, not once per submission, and also when the call fails.
    EXPECT_EQ(d.sample_index(), 1u);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, *c.error);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), c.pictures);
    if (!r->empty()) {
      // The decoder reports the size of the last picture: after the size change that is 8x4, not
      // 4x2.
      EXPECT_EQ(d.width(), r->back().width);
      EXPECT_EQ(d.height(), r->back().height);
    }
  }
}

TEST(HevcDecodeSample, PicturesFromTheRetryDrainsComeFirst) {
  Rig rig;
  // Frame 1 leaves a picture inside; frame 2 finds the decoder full once,
  // so the drain before its resend releases frame 1's picture.
  rig.script->steps.push_back({.pictures = {}});
  rig.script->steps.push_back({.full_times = 1, .pictures = {solid_picture(2, 2, 2)}});
  auto d = rig.make();
  ASSERT_TRUE(hevc::decode_sample(d, kFrame));
  auto r = hevc::decode_sample(d, kFrame);
  ASSERT_TRUE(r);
  // One refusal, one drain and one resend must give exactly one picture, neither lost nor returned
  // twice.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().data.front(), 2);
}

TEST(HevcCreateDecoder, LogsVerbatim) {
  Rig rig;
  (void)rig.make();
  EXPECT_EQ(rig.log, (std::vector<std::string>{"[hevc] декодеров под кодек (sync): 1", "[hevc] декодер low-latency: attr=true api=false",
                                               "[hevc] выбран декодер: «fake»"}));
  rig.log.clear();
  // When creation fails, the log stops at the second line, which carries the error code in hex.
  rig.script->create_error = hevc::Error{0x80004005u, "no"};
  auto d = hevc::create_decoder(1920, 1080, 30, hevc::Codec::Hevc, platform::fake::fake_decoder_factory(rig.script),
                                [&](std::string_view l) { rig.log.emplace_back(l); });
  ASSERT_FALSE(d);
  ASSERT_EQ(rig.log.size(), 2u);
  EXPECT_EQ(rig.log[1], "[hevc] декодер «hevc» не завёлся: 0x80004005");
}

TEST(HevcBench, PictureFormula) {
  const auto p = hevc::bench_picture(16, 4, 3);
  // Luma takes 16 * 4 = 64 bytes and the interleaved chroma half as much, 96 in all.
  ASSERT_EQ(p.size(), 16u * 4 * 3 / 2);
  struct Y {
    std::uint32_t x, y;
    std::uint8_t want;
  };
  // With frame number 3, luma is (x + 4 * 3) ^ (2 * y), so x = 5, y = 1 gives 17 ^ 2 = 19.
  for (const Y c : {Y{0, 0, 12}, Y{5, 1, (5 + 12) ^ 2}, Y{15, 3, (15 + 12) ^ 6}}) EXPECT_EQ(p[c.y * 16 + c.x], c.want);
  // Chroma row 1, column 2: Cb = (3 + 2) % 32 + 112, Cr = (3 + 1) % 32 + 112.
  EXPECT_EQ(p[64 + 16 + 4], 117);
  // Chroma begins at byte 64 and each row has 16 bytes. Column 2 starts at offset 4, with Cb there
  // and Cr in the next byte.
  EXPECT_EQ(p[64 + 16 + 5], 116);
  // Wraps: x + 4n past 255 and (n + c) past 31.
  const auto big = hevc::bench_picture(320, 2, 40);
  // 100 + 4 * 40 is 260, which wraps to 4 in a byte.
  EXPECT_EQ(big[100], static_cast<std::uint8_t>((100 + 160) ^ 0));
  // Luma fills 320 * 2 = 640 bytes, so this is the first Cb: 40 % 32 + 112 = 120.
  EXPECT_EQ(big[640 + 2 * 0], (40 + 0) % 32 + 112);
}

TEST(HevcBench, PsnrTable) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> a, b;
    double want;
  };
  std::vector<std::uint8_t> zeros(1000, 0), one_off = zeros, all_off(1000, 1);
  one_off[0] = 3;  // MSE 9 / 1000 = 0.009: under the cap
  std::vector<std::uint8_t> two_off = zeros;
  two_off[0] = 4;  // MSE 0.016
  // 65025 is 255 squared, the peak of the PSNR formula. An MSE of 1 gives about 48.13 dB and 0.016
  // about 66.09 dB, while 0.009 and 0 both return the fixed 99.
  const Case cases[] = {
      {"identical", zeros, zeros, 99.0},
      {"MSE 0.009 counts as lossless", zeros, one_off, 99.0},
      {"MSE 0.016", zeros, two_off, 10 * std::log10(65025 / 0.016)},
      {"MSE 1", zeros, all_off, 10 * std::log10(65025.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(hevc::luma_psnr(c.a, c.b), c.want, 1e-9);
  }
}

TEST(VcodecOnceCell, ThreeThreadsOneComputation) {
  video::vcodec::OnceCell<int> cell;
  std::atomic<int> computations{0};
  // The threads spin on this flag until all three exist, so their calls to get() overlap instead
  // of running one after another.
  std::atomic<bool> go{false};
  int seen[3] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element, and the results are read after the joins, so the
      // array needs no lock.
      seen[i] = cell.get([&] {
        ++computations;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the others arrive while it runs
        return 42;
      });
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(computations.load(), 1);
  for (int v : seen) EXPECT_EQ(v, 42);
}

TEST(VcodecProbes, AnswerWhatThisMachineHas) {
  // libavcodec decodes both; libx264 sends H.264; HEVC is sent only with a
  // VA-API encoder, which needs a render node.
  EXPECT_EQ(video::vcodec::probe_decoders(), (video::vcodec::CodecSupport{true, true}));
  const auto enc = video::vcodec::probe_hw_encoders();
  EXPECT_TRUE(enc.h264);
  // The expected answer is taken from the machine at run time, so the test holds with and without
  // a VA-API device.
  EXPECT_EQ(enc.hevc, platform::vaapi_available());
}

}  // namespace
