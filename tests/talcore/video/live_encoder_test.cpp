// The live encoder in virtual time on the scripted fake encoder: the bit
// rate ladder, the congestion step with its hysteresis, live changes and
// re-creation, forced key frames; once on libx264 with OpenH264 decoding.

#include <gtest/gtest.h>

#include <string>

#include "fake/fake_video_codec.h"
#include "oracle_codecs.h"
#include "video/live_encoder.h"

namespace {

using namespace std::chrono_literals;
using platform::fake::FakeVideoEncoder;

TEST(TargetBitrate, AllSixteen) {
  struct Case {
    std::uint32_t w, h, fps;
    std::uint8_t codec;
    std::uint32_t steps[4];
  };
  // The expected numbers fit w × h × fps × 0.08 for codec 1 and × 0.055 for codec 2, with steps 0
  // to 3 keeping 100, 55, 35 and 20 % rounded down. So 1920 × 1072 × 30 × 0.08 = 4,939,776, and 55
  // % of it, 2,716,876.8, is expected as 2,716,876. The 640x480 row would give 491,520 but is
  // expected at 1,000,000: a floor is applied before the step's share, which is why step 3 still
  // goes down to 200,000.
  const Case cases[] = {
      {1920, 1072, 30, 1, {4'939'776, 2'716'876, 1'728'921, 987'955}},
      {1920, 1072, 30, 2, {3'396'096, 1'867'852, 1'188'633, 679'219}},
      {3840, 2160, 60, 2, {27'371'520, 15'054'336, 9'580'032, 5'474'304}},
      {640, 480, 20, 1, {1'000'000, 550'000, 350'000, 200'000}},
  };
  for (const auto& c : cases)
    for (std::uint8_t s = 0; s < 4; ++s) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " step " + std::to_string(s));
      EXPECT_EQ(video::target_bitrate(c.w, c.h, c.fps, c.codec, s), c.steps[s]);
    }
  EXPECT_EQ(video::target_bitrate(640, 480, 20, 1, 9), 200'000u);       // steps above 3 count as 3
  // At 0.08 a pixel this size would ask for 318,504,960.
  EXPECT_EQ(video::target_bitrate(7680, 4320, 120, 1, 0), 60'000'000u);  // the ceiling
}

TEST(CongestionStep, Table) {
  struct Case {
    std::uint8_t c;
    bool has;
    std::uint8_t running, want;
  };
  // Without a running encoder the step follows c alone: 1 from 6, 2 from 16, 3 from 26. A running
  // one gives its step up only further down: 3 holds at 18 and goes at 17, 2 goes at 7, 1 goes at
  // 1. So c = 18 means step 2 for a new encoder and step 3 for one already there, which keeps a
  // value hovering near a threshold from switching back and forth.
  const Case cases[] = {
      {30, false, 0, 3}, {26, false, 0, 3}, {25, false, 0, 2}, {16, false, 0, 2}, {15, false, 0, 1}, {6, false, 0, 1},
      {5, false, 0, 0},  {30, true, 0, 3},  // rising skips steps
      {17, true, 3, 2},  {18, true, 3, 3},  {7, true, 2, 1},   {8, true, 2, 2},   {1, true, 1, 0},   {2, true, 1, 1},
      {0, true, 3, 2},  // falling: one below at most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.c) + " running " + std::to_string(c.running));
    EXPECT_EQ(video::congestion_step(c.c, c.has, c.running), c.want);
  }
}

// A capture thread's view: the virtual clock, the fake encoders, the channel.
struct EncoderRig {
  // Must stay above state, whose initialiser uses it: members are built in declaration order.
  runtime::ManualClock clock;
  std::shared_ptr<video::VideoSendState> state = video::new_send_state(clock.mono());
  video::LiveEncoder live;
  std::vector<platform::EncoderConfig> created;
  std::vector<std::string> log;
  // Read each time the factory runs, so a test sets it before its first send; an encoder that
  // already exists keeps what it was made with.
  bool follows_bitrate = true;
  runtime::Sender<net::EncodedVideoFrame> tx;
  runtime::Receiver<net::EncodedVideoFrame> rx;
  // Passed along by each send; changing them between two sends plays a source that changes its
  // size or rate.
  std::uint32_t w = 640, h = 480, fps = 30;

  // bound 0: an unbounded channel to the network side.
  explicit EncoderRig(std::size_t bound = 0) {
    auto [t, r] = bound ? runtime::make_channel<net::EncodedVideoFrame>(bound)
                        : runtime::make_unbounded_channel<net::EncodedVideoFrame>();
    tx = std::move(t);
    rx = std::move(r);
    // state took its start from the clock before this step, so its key frame times count from
    // 10,000 ms at the first send.
    clock.advance(10s);  // the program ran a while before the broadcast
    live.clock = &clock.mono();
    live.log = [this](std::string_view l) { log.emplace_back(l); };
    // Recording each config makes created.size() the number of creations, which is how the tests
    // tell a live change from a re-creation. The lambdas capture this, so the rig must stay where
    // it was built.
    live.factory = [this](const std::string&, const platform::EncoderConfig& cfg)
        -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
      created.push_back(cfg);
      return std::make_unique<FakeVideoEncoder>(cfg, follows_bitrate);
    };
  }
  std::vector<std::uint8_t> picture() const { return std::vector<std::uint8_t>(std::size_t(w) * h * 3 / 2, 7); }
  // Gives the bytes encoded for this picture; a picture skipped while a size change is pending is
  // a success with 0 bytes.
  tl::expected<std::size_t, platform::CodecError> send(std::uint8_t codec = 1) {
    return video::encode_and_send(live, *state, video::VideoKind::Camera, codec, w, h, fps, picture(), tx);
  }
  // Needs an encoder, so call it after a successful send; the cast throws if the factory made
  // something other than the fake.
  std::uint32_t bitrate() { return dynamic_cast<FakeVideoEncoder&>(live.encoder->impl()).config().bitrate; }
  // The key flags of the frames queued since the last call.
  std::vector<bool> keys() {
    // Reading takes the frames out, so a call whose result is ignored clears older frames, and on
    // a bounded channel it makes room for the next one.
    std::vector<bool> k;
    for (;;) {
      auto r = rx.try_recv();
      if (!r.value) break;
      k.push_back(r.value->key);
    }
    return k;
  }
};

TEST(LiveEncoder, FirstPictureCreatesAtTheRawStep) {
  EncoderRig rig;
  rig.state->congestion = 30;
  auto r = rig.send();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 17u);  // the fake's packet: flag + 16 bytes
  ASSERT_EQ(rig.created.size(), 1u);
  EXPECT_EQ(rig.live.step, 3);
  // 640 × 480 × 30 × 0.08 = 737,280 is lifted to the floor of 1,000,000, and step 3 keeps 20 % of
  // that.
  EXPECT_EQ(rig.created[0].bitrate, 200'000u);
  ASSERT_FALSE(rig.log.empty());
  // The creation takes 0 ms in the log because virtual time stands still during the call.
  EXPECT_EQ(rig.log.back(), "[video-tx] энкодер Camera H264 640x480@30 битрейт 0.2 Мбит/с ступень_потерь=3 (создан за 0мс)");
  EXPECT_GE(rig.state->last_keyframe_ms.load(), 1u);
  auto frames = rig.rx.try_recv();
  ASSERT_TRUE(frames.value);
  EXPECT_EQ(frames.value->kind, 0);
  EXPECT_EQ(frames.value->codec, 1);
  EXPECT_EQ(frames.value->rot, 0);
  EXPECT_TRUE(frames.value->key);
}

TEST(LiveEncoder, CongestionRisesAtOnceAndFallsOneStepASecond) {
  EncoderRig rig;
  rig.w = 1920, rig.h = 1072;
  ASSERT_TRUE(rig.send());
  EXPECT_EQ(rig.live.step, 0);
  rig.clock.advance(1s);
  rig.state->congestion = 30;
  ASSERT_TRUE(rig.send());
  EXPECT_EQ(rig.live.step, 3);  // 0 → 3 in one live change
  EXPECT_EQ(rig.bitrate(), 987'955u);
  EXPECT_EQ(rig.log.back(), "[video-tx] битрейт на лету: ступень 0 → 3, 1.0 Мбит/с (без пересоздания)");
  rig.state->congestion = 0;
  std::vector<std::pair<int, std::uint8_t>> changes;  // (ms, new step)
  // Congestion is already 0, yet each fall waits a full second after the previous change: the rise
  // happened at 0 ms, so the steps come at 1000, 2000 and 3000 ms. The last second shows that
  // nothing moves below step 0.
  for (int ms = 100; ms <= 4000; ms += 100) {
    rig.clock.advance(100ms);
    const auto before = rig.live.step;
    ASSERT_TRUE(rig.send());
    if (rig.live.step != before) changes.emplace_back(ms, rig.live.step);
  }
  const std::vector<std::pair<int, std::uint8_t>> want{{1000, 2}, {2000, 1}, {3000, 0}};
  EXPECT_EQ(changes, want);
  EXPECT_EQ(rig.created.size(), 1u);  // never re-created
  EXPECT_EQ(rig.bitrate(), 4'939'776u);
}

TEST(LiveEncoder, ReCreation) {
  {
    SCOPED_TRACE("size change: skipped for 0.3 s, then re-created");
    EncoderRig rig;
    ASSERT_TRUE(rig.send());
    // Drops the creation's key frame, so the empty check below speaks only for the odd pictures.
    rig.keys();
    rig.w = 320, rig.h = 240;
    // These sends come 0, 100 and 200 ms after the size changed. The clock moves after each one,
    // which puts the fourth send at exactly 300 ms.
    for (int i = 0; i < 3; ++i) {
      auto r = rig.send();
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, 0u);
      rig.clock.advance(100ms);
    }
    EXPECT_TRUE(rig.keys().empty());
    EXPECT_EQ(rig.created.size(), 1u);
    auto r = rig.send();  // 0.3 s after the first odd picture
    ASSERT_TRUE(r);
    EXPECT_GT(*r, 0u);
    ASSERT_EQ(rig.created.size(), 2u);
    EXPECT_EQ(rig.created[1].width, 320u);
    EXPECT_EQ(rig.live.width, 320u);
  }
  {
    SCOPED_TRACE("one odd picture between normal ones re-creates nothing");
    EncoderRig rig;
    ASSERT_TRUE(rig.send());
    rig.w = 320, rig.h = 240;
    EXPECT_EQ(*rig.send(), 0u);
    rig.w = 640, rig.h = 480;
    // The second odd picture comes 500 ms after the first, past the 0.3 s limit. It is skipped
    // only because the normal picture in between ended the first wait.
    rig.clock.advance(500ms);
    EXPECT_GT(*rig.send(), 0u);
    rig.w = 320, rig.h = 240;
    EXPECT_EQ(*rig.send(), 0u);  // pending again from now
    rig.clock.advance(200ms);
    EXPECT_EQ(*rig.send(), 0u);
    EXPECT_EQ(rig.created.size(), 1u);
  }
  {
    SCOPED_TRACE("worse without live control: after 2 s");
    EncoderRig rig;
    // The encoder now refuses a bit rate change, so a new step can only come through a
    // re-creation, which has its own, longer waits.
    rig.follows_bitrate = false;
    ASSERT_TRUE(rig.send());
    rig.state->congestion = 30;
    // 1.9 s after creation the worse step is still held back; the 100 ms further down complete the
    // 2 s.
    rig.clock.advance(1900ms);
    ASSERT_TRUE(rig.send());
    EXPECT_EQ(rig.created.size(), 1u);
    rig.clock.advance(100ms);
    ASSERT_TRUE(rig.send());
    ASSERT_EQ(rig.created.size(), 2u);
    EXPECT_EQ(rig.created[1].bitrate, video::target_bitrate(640, 480, 30, 1, 3));
    EXPECT_EQ(rig.live.step, 3);
  }
  {
    SCOPED_TRACE("better without live control: after 20 s, one step down");
    EncoderRig rig;
    rig.follows_bitrate = false;
    // Set before the first send, so the encoder starts at step 3 and has room to improve.
    rig.state->congestion = 30;
    ASSERT_TRUE(rig.send());
    rig.state->congestion = 0;
    rig.clock.advance(19900ms);
    ASSERT_TRUE(rig.send());
    EXPECT_EQ(rig.created.size(), 1u);
    rig.clock.advance(100ms);
    ASSERT_TRUE(rig.send());
    ASSERT_EQ(rig.created.size(), 2u);
    EXPECT_EQ(rig.live.step, 2);
  }
  {
    SCOPED_TRACE("a frame rate change alone re-creates nothing");
    EncoderRig rig;
    ASSERT_TRUE(rig.send());
    rig.fps = 10;
    rig.clock.advance(30s);
    EXPECT_GT(*rig.send(), 0u);
    EXPECT_EQ(rig.created.size(), 1u);
    // live.fps keeps the rate the encoder was created with, not that of the latest picture.
    EXPECT_EQ(rig.live.fps, 30u);
  }
  {
    SCOPED_TRACE("a codec change re-creates at once");
    EncoderRig rig;
    ASSERT_TRUE(rig.send(1));
    // Far less than the 0.3 s a size change waits, so a re-creation here owes nothing to that
    // timer.
    rig.clock.advance(10ms);
    auto r = rig.send(2);
    if (r) {  // this libavcodec has an HEVC encoder to name
      ASSERT_EQ(rig.created.size(), 2u);
      EXPECT_EQ(rig.created[1].codec, platform::VideoCodecId::Hevc);
    }
  }
}

TEST(LiveEncoder, ForcedKeyFrames) {
  struct Case {
    const char* name;
    std::uint8_t loss, congestion;
    std::vector<int> key_ms;  // times (ms after creation) of forced key frames
  };
  // The loss values stand on both sides of the limits: 3 and 89 force key frames, 2 and 90 do not.
  // The interval grows with the step, from 500 ms at step 0 to 1,500 ms at step 3.
  const Case cases[] = {
      {"loss 2: none", 2, 0, {}},
      {"loss 90: none", 90, 0, {}},
      {"loss 3 at step 0: every 500 ms", 3, 0, {500, 1000, 1500, 2000, 2500, 3000}},
      {"loss 89 at step 3: every 1,500 ms", 89, 30, {1500, 3000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool follows : {true, false}) {  // no live control: the same bookkeeping
      EncoderRig rig;
      rig.follows_bitrate = follows;
      // Set before the first send so the encoder is created at its final step; no step change or
      // re-creation can then add a key frame of its own.
      rig.state->congestion = c.congestion;
      rig.state->loss = c.loss;
      ASSERT_TRUE(rig.send());
      rig.keys();
      std::vector<int> got;
      for (int ms = 100; ms <= 3000; ms += 100) {
        rig.clock.advance(100ms);
        ASSERT_TRUE(rig.send());
        auto k = rig.keys();
        // One send gives one frame, so k[0] belongs to the picture sent at ms.
        ASSERT_EQ(k.size(), 1u);
        if (k[0]) {
          got.push_back(ms);
          // The key frame at ms = 500 is stored as 10,500: the rig's 10 s head start plus the time
          // since creation.
          EXPECT_EQ(rig.state->last_keyframe_ms.load(), 10'000u + std::uint64_t(ms));
        }
      }
      EXPECT_EQ(got, c.key_ms);
    }
  }
}

TEST(LiveEncoder, KeyFrameRequestWaitsForTheInterval) {
  EncoderRig rig;
  rig.state->loss = 3;
  ASSERT_TRUE(rig.send());
  rig.clock.advance(500ms);
  ASSERT_TRUE(rig.send());
  EXPECT_EQ(rig.keys(), (std::vector<bool>{true, true}));  // creation, then forced at 500
  // Turns the loss-driven key frames off, so a later one can only come from the request.
  rig.state->loss = 0;
  rig.clock.advance(200ms);
  rig.state->keyframe_request = 1;  // 200 ms after the forced one
  std::vector<int> got;
  for (int ms = 0; ms <= 500; ms += 100) {
    ASSERT_TRUE(rig.send());
    if (rig.keys().at(0)) got.push_back(ms);
    rig.clock.advance(100ms);
  }
  // The last key frame was at 500 ms and this loop starts at 700. The request therefore waits
  // until 1000 ms, which is 300 in the loop's count, and is served once.
  EXPECT_EQ(got, std::vector<int>{300});
  EXPECT_EQ(rig.state->keyframe_request.load(), 0);
}

// The network side behind (its queue full): the frame it refuses is lost
// and counted, and the encoder asks itself for a key frame, which comes
// once the interval allows and there is room, so the viewers recover.
TEST(LiveEncoder, AFrameTheFullQueueRefusesBringsAKeyFrame) {
  // Room for a single frame, so a second send without a read in between is refused.
  EncoderRig rig(1);
  ASSERT_TRUE(rig.send());  // the creation's key frame fills the queue
  // Past the 500 ms interval, so from here on only the full queue can hold a key frame back.
  rig.clock.advance(600ms);
  ASSERT_TRUE(rig.send());
  EXPECT_EQ(rig.rx.dropped(), 1u);
  EXPECT_EQ(rig.state->keyframe_request.load(), 1) << "a refused frame asked for no key frame";
  // This read also empties the queue. Without it the next send would be refused as well and the
  // requested key frame lost.
  EXPECT_EQ(rig.keys(), (std::vector<bool>{true}));
  rig.clock.advance(100ms);
  ASSERT_TRUE(rig.send());
  EXPECT_EQ(rig.keys(), (std::vector<bool>{true})) << "the frame after the loss is not a key frame";
  EXPECT_EQ(rig.state->keyframe_request.load(), 0);
}

TEST(LiveEncoder, CreationClearsARequest) {
  EncoderRig rig;
  rig.state->keyframe_request = 1;
  ASSERT_TRUE(rig.send());
  // Checked straight after creation: the new encoder's first frame is a key frame already, so the
  // request counts as served.
  EXPECT_EQ(rig.state->keyframe_request.load(), 0);
  rig.clock.advance(100ms);
  ASSERT_TRUE(rig.send());
  EXPECT_EQ(rig.keys(), (std::vector<bool>{true, false}));
}

TEST(LiveEncoder, CodecZeroFailsWithoutCreating) {
  EncoderRig rig;
  auto r = rig.send(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, platform::kCodecFail);
  // The factory was not reached: codec 0 is turned down before an encoder is asked for.
  EXPECT_TRUE(rig.created.empty());
  EXPECT_FALSE(rig.live.created_at);
}

TEST(LiveEncoder, ClosedChannelCountsBytes) {
  EncoderRig rig;
  // Assigning an empty receiver destroys the old one, which closes the channel while tx stays in
  // use.
  rig.rx = {};  // the session is gone
  auto r = rig.send();
  ASSERT_TRUE(r);
  // The same 17 bytes as for a delivered frame: the count is of what was encoded, not of what
  // arrived.
  EXPECT_EQ(*r, 17u);
}

TEST(LiveEncoder, CreationFailureLeavesNoEncoder) {
  EncoderRig rig;
  rig.live.factory = [](const std::string&, const platform::EncoderConfig&)
      -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
    return tl::unexpected(platform::CodecError{platform::kCodecInvalidArg, "нет"});  // not blacklisted
  };
  auto r = rig.send();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, platform::kCodecInvalidArg);
  // With created_at still empty, the failed attempt is not mistaken for a running encoder.
  EXPECT_FALSE(rig.live.created_at);
}

// Once for real: libx264 through the ladder, every output decoded by
// OpenH264, the first a key frame, and a forced one where loss asks.
TEST(LiveEncoder, Libx264DecodedByOpenH264) {
  runtime::ManualClock clock;
  auto state = video::new_send_state(clock.mono());
  video::LiveEncoder live;
  // No factory is set here, unlike in the rig, so LiveEncoder uses its own way of making an
  // encoder.
  live.clock = &clock.mono();
  live.log = [](std::string_view) {};
  auto [tx, rx] = runtime::make_unbounded_channel<net::EncodedVideoFrame>();
  oracle::OpenH264Decoder dec;
  std::size_t decoded = 0, frames = 0, keys = 0;
  bool first_key = false;
  // Forty pictures 100 ms apart cover 4 s. Loss starts at n = 25, 2.5 s after the creation's key
  // frame, so the 1.5 s interval of step 3 has already passed and a forced key frame can follow at
  // once.
  for (std::uint32_t n = 0; n < 40; ++n) {
    if (n == 10) state->congestion = 30;  // live change to step 3
    if (n == 25) state->loss = 10;        // forced key frames every 1.5 s
    auto r = video::encode_and_send(live, *state, video::VideoKind::Camera, 1, 320, 240, 10, oracle::test_picture(320, 240, n), tx);
    ASSERT_TRUE(r) << r.error().text;
    // Empties the channel after each picture, so the decoder gets the frames in the order they
    // were encoded.
    for (;;) {
      auto f = rx.try_recv();
      if (!f.value) break;
      if (frames++ == 0) first_key = f.value->key;
      keys += f.value->key;
      if (auto p = dec.decode(f.value->data)) {
        ++decoded;
        EXPECT_EQ(p->width, 320u);
      }
    }
    clock.advance(100ms);
  }
  EXPECT_TRUE(first_key);
  EXPECT_EQ(dec.errors, 0);
  EXPECT_GE(frames, 30u);
  // Some pictures may give no frame, hence the lower bound above, but each frame that did come out
  // must decode to a picture.
  EXPECT_EQ(decoded, frames);
  EXPECT_EQ(live.step, 3);
  EXPECT_GE(keys, 2u);
}

}  // namespace
