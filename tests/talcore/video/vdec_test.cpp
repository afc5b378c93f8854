// The decode thread's loop in virtual time on the scripted decoder: the
// reorder buffer, sequence and key-frame gating, decoder failures and
// silent decoders, the windows (loss, jitter depth, choking, report) and
// the idle removal.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "fake/fake_video_codec.h"
#include "runtime/clock.h"
#include "video/vdec.h"

namespace {

namespace vdec = video::vdec;
using namespace std::chrono_literals;
using platform::fake::DecodeStep;
using platform::fake::solid_picture;

constexpr std::uint64_t kAlice = 7;

net::ReceivedVideoFrame frame(std::uint32_t seq, bool key, std::uint8_t codec = 1, std::uint64_t sender = kAlice, std::uint8_t rot = 0) {
  net::ReceivedVideoFrame f;
  f.user_id = sender;
  f.frame_seq = seq;
  f.key = key;
  f.codec = codec;
  f.rot = rot;
  f.data = {std::uint8_t(seq), std::uint8_t(seq >> 8), std::uint8_t(seq >> 16), std::uint8_t(seq >> 24)};
  return f;
}

std::uint32_t seq_of(const std::vector<std::uint8_t>& d) { return d[0] | d[1] << 8 | d[2] << 16 | std::uint32_t(d[3]) << 24; }

struct VdecRig {
  explicit VdecRig(video::vcodec::CodecSupport support = {true, true}) {
    script->fallback.pictures = {solid_picture(64, 32, 1)};
    vdec::Deps d;
    d.clock = std::shared_ptr<runtime::MonotonicClock>(clock, &clock->mono());
    d.decoder_factory = platform::fake::fake_decoder_factory(script);
    d.log = [this](std::string_view l) { log.emplace_back(l); };
    d.probe = [support] { return support; };
    d.values = &values;
    d.repaint_root = [this] { ++root_repaints; };
    d.repaint_tile = [this](std::uint64_t s) { tile_repaints.push_back(s); };
    d.state = state;
    loop = std::make_unique<vdec::DecodeLoop>(tables, std::move(d));
  }
  // A frame now, then passes every 15 ms for `after`.
  void send(net::ReceivedVideoFrame f, runtime::MonoDuration after = 0ms) {
    loop->pass(std::move(f));
    run(after);
  }
  void run(runtime::MonoDuration d) {
    const auto end = clock->mono_now() + d;
    while (clock->mono_now() < end) {
      // The real loop waits at most 15 ms, less when a frame comes.
      clock->advance(std::min<runtime::MonoDuration>(15ms, end - clock->mono_now()));
      loop->pass(std::nullopt);
    }
  }
  std::vector<std::uint32_t> decoded_seqs() {
    std::vector<std::uint32_t> out;
    for (const auto& d : script->sent) out.push_back(seq_of(d));
    return out;
  }
  // The log without the statistics lines of the 3 s windows.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (!l.starts_with("[vdec] вход=")) out.push_back(l);
    return out;
  }
  std::size_t lines_with(std::string_view s) const {
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
  }
  vdec::StreamRequest request(std::uint64_t s = kAlice) {
    std::lock_guard lock(tables.requests->mutex);
    auto it = tables.requests->map.find(s);
    return it == tables.requests->map.end() ? vdec::StreamRequest{} : it->second;
  }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::fake::DecoderScript> script = std::make_shared<platform::fake::DecoderScript>();
  state::StateHandle state = state::make_shared_state();
  vdec::ProcessValues values;
  vdec::Tables tables;
  std::vector<std::string> log;
  int root_repaints = 0;
  std::vector<std::uint64_t> tile_repaints;
  std::unique_ptr<vdec::DecodeLoop> loop;
};

TEST(Vdec, ReorderBufferReleasesByFrameSeq) {
  VdecRig rig;
  rig.send(frame(1, true), 1ms);
  rig.send(frame(3, false), 1ms);
  rig.send(frame(2, false), 1s);
  EXPECT_EQ(rig.decoded_seqs(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(rig.lines_with("прошу ключевой"), 1u);  // the first frame's only
  EXPECT_EQ(rig.lines_with("[vdec] прошу ключевой у #7: разрыв 0 кадров"), 1u);
}

TEST(Vdec, PicturesReachLatestFramesAndTheOverlayTile) {
  VdecRig rig;
  rig.state->change(state::RepaintHook{}, [](state::State& s) { s.overlay_tiles = {kAlice}; });
  rig.send(frame(1, true, 1, kAlice, 6), 40ms);
  rig.send(frame(2, false, 1, kAlice, 6), 1s);
  rig.send(frame(1, true, 1, 9), 1s);
  std::lock_guard lock(rig.tables.latest->mutex);
  ASSERT_EQ(rig.tables.latest->map.size(), 2u);
  const auto& a = rig.tables.latest->map.at(kAlice);
  EXPECT_EQ(a.seq, 2u);  // the newest of two, replacing the first
  EXPECT_EQ(a.rotation, 2);  // 6 & 3
  EXPECT_EQ(a.width, 64u);
  EXPECT_EQ(rig.tables.latest->map.at(9).seq, 3u);
  EXPECT_EQ(rig.tile_repaints, (std::vector<std::uint64_t>{kAlice, kAlice}));  // sender 9 has no tile
  EXPECT_EQ(rig.request().width, 64u);
}

// The picture a sender's next one replaces goes back to that sender's
// decoder, its bytes as they were shown; a sender's first picture replaces
// none, and the picture shown stays where the GUI thread finds it.
TEST(Vdec, AReplacedPictureGoesBackToTheDecoder) {
  VdecRig rig;
  // Each picture's bytes are its frame's number.
  rig.script->rule = [](std::span<const std::uint8_t> f) {
    return DecodeStep{.pictures = {solid_picture(64, 32, static_cast<std::uint8_t>(f[0]))}};
  };
  auto recycled = [&] {
    std::lock_guard lock(rig.script->mutex);
    return rig.script->recycled;
  };
  rig.send(frame(1, true), 1ms);
  rig.send(frame(100, true, 1, 9), 1s);
  EXPECT_TRUE(recycled().empty());
  rig.send(frame(2, false), 1ms);
  rig.send(frame(3, false), 1s);
  rig.send(frame(101, false, 1, 9), 1s);
  const auto back = recycled();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], solid_picture(64, 32, 1).data);  // Alice's first
  EXPECT_EQ(back[1], solid_picture(64, 32, 2).data);  // her second
  EXPECT_EQ(back[2], solid_picture(64, 32, 100).data);  // the other sender's first
  std::lock_guard lock(rig.tables.latest->mutex);
  EXPECT_EQ(rig.tables.latest->map.at(kAlice).data, solid_picture(64, 32, 3).data);
  EXPECT_EQ(rig.tables.latest->map.at(9).data, solid_picture(64, 32, 101).data);
}

// A picture that holds its decoder's frame reaches LatestFrames as it is
// (no bytes of ours, the same planes); the one replacing it lets go of the
// frame it held, so the decoder gets its buffer back, and nothing of it is
// handed to recycle().
TEST(Vdec, AReplacedHeldFrameIsReleasedNotRecycled) {
  VdecRig rig;
  std::vector<std::weak_ptr<const void>> frames;  // the frame behind each picture, by frame number - 1
  std::mutex m;
  rig.script->rule = [&](std::span<const std::uint8_t> f) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(solid_picture(64, 32, f[0]).data);
    platform::DecodedPicture p;
    p.width = 64;
    p.height = 32;
    p.held.owner = pixels;
    p.held.plane[0] = pixels->data();
    p.held.plane[1] = pixels->data() + 64 * 32;
    p.held.stride[0] = p.held.stride[1] = 64;
    std::lock_guard lock(m);
    frames.push_back(pixels);
    return DecodeStep{.pictures = {std::move(p)}};
  };
  rig.send(frame(1, true), 1ms);
  rig.send(frame(2, false), 1s);
  {
    std::lock_guard lock(m);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].expired()) << "the replaced picture still pins its frame";
    EXPECT_FALSE(frames[1].expired());
  }
  {
    std::lock_guard lock(rig.tables.latest->mutex);
    const auto& shown = rig.tables.latest->map.at(kAlice);
    EXPECT_TRUE(shown.data.empty());
    ASSERT_TRUE(shown.held);
    EXPECT_EQ(shown.held.owner, frames[1].lock());
    EXPECT_EQ(shown.tight(), solid_picture(64, 32, 2).data);
  }
  std::lock_guard lock(rig.script->mutex);
  EXPECT_TRUE(rig.script->recycled.empty());
}

TEST(Vdec, RestartAfterAJumpBackOf300) {
  VdecRig rig;
  for (std::uint32_t s = 400; s < 405; ++s) rig.send(frame(s, s == 400), 33ms);
  rig.run(1s);
  rig.script->sent.clear();
  rig.send(frame(100, false), 33ms);  // restart: waits for a key frame
  rig.send(frame(101, false), 33ms);
  rig.send(frame(102, true), 33ms);
  rig.send(frame(103, false), 1s);
  EXPECT_EQ(rig.decoded_seqs(), (std::vector<std::uint32_t>{102, 103}));
}

TEST(Vdec, DuplicateIsDroppedWithoutRequest) {
  VdecRig rig;
  rig.send(frame(1, true), 1s);
  const auto lines = rig.events();
  rig.send(frame(1, true), 1s);
  rig.send(frame(0, true), 1s);  // late
  EXPECT_EQ(rig.events(), lines);
  EXPECT_EQ(rig.decoded_seqs(), (std::vector<std::uint32_t>{1}));
}

TEST(Vdec, GapTable) {
  struct Case {
    std::uint32_t next;  // after frame 1
    bool request;
    bool decoded;  // a non-key frame after the gap
  };
  for (const Case c : {Case{8, false, true}, Case{9, true, false}}) {  // 6 and 7 missing
    SCOPED_TRACE(c.next);
    VdecRig rig;
    rig.send(frame(1, true), 2s);
    rig.send(frame(c.next, false), 1s);
    EXPECT_EQ(rig.lines_with(fmt::format("разрыв {} кадров", c.next - 2)), c.request ? 1u : 0u);
    EXPECT_EQ(rig.decoded_seqs().size(), c.decoded ? 2u : 1u);
  }
}

TEST(Vdec, LostCountGrowsAtMost30PerFrame) {
  VdecRig rig;
  rig.send(frame(1, true), 40ms);
  rig.send(frame(1001, true), 40ms);  // 999 missing, counted as 30
  rig.send(frame(1002, false), 3s);
  rig.send(frame(1003, false), 1s);  // closes the window
  // lost 30, frames 4: 30 × 100 / 34 = 88.
  EXPECT_EQ(rig.request().loss, 88);
}

TEST(Vdec, TwoRequestsWithinOneSecondGiveOneLine) {
  VdecRig rig;
  rig.send(frame(1, true), 100ms);     // handled when the next arrives: a request
  rig.send(frame(20, true), 1100ms);  // gap, handled 400 ms later: held back (< 1 s)
  rig.send(frame(40, true), 1s);      // gap, handled more than 1 s later: a new request
  EXPECT_EQ(rig.lines_with("прошу ключевой"), 2u);
  EXPECT_TRUE(rig.request().keyframe_wanted);
  EXPECT_EQ(rig.request().loss, 5);
}

TEST(Vdec, HevcWithoutHevcDecoder) {
  VdecRig rig({true, false});
  EXPECT_EQ(rig.values.excluded_decoders.load(), 2);
  for (std::uint32_t s = 1; s <= 90; ++s) rig.send(frame(s, s == 1, 2), 33ms);  // about 3 s
  EXPECT_EQ(rig.lines_with("[vcodec] Hevc не поддерживается (стартовая проба) — не пробую создавать декодер"), 1u);
  const auto cannot = rig.lines_with("[vdec] прошу ключевой у #7: не умею Hevc");
  EXPECT_GE(cannot, 1u);
  EXPECT_LE(cannot, 3u);  // at most once a second
  EXPECT_EQ(rig.request().failed_codec, 2);
  EXPECT_EQ(rig.values.excluded_decoders.load() & 2, 2);
  EXPECT_EQ(rig.script->created, 0u);
}

TEST(Vdec, DecoderCreationFailureExcludesTheCodec) {
  VdecRig rig;
  rig.script->create_error = platform::CodecError{0x80004005u, "no"};
  rig.send(frame(1, true), 1s);
  EXPECT_EQ(rig.lines_with("[vcodec] декодер H264 не создан (0x80004005) — исключаю кодек из моей маски"), 1u);
  EXPECT_EQ(rig.values.excluded_decoders.load(), 1);
  EXPECT_EQ(rig.request().failed_codec, 1);
}

TEST(Vdec, GarbledFrameGivesOneLineAndOneRequest) {
  VdecRig rig;
  rig.send(frame(1, true), 2s);
  rig.script->steps.clear();
  rig.script->rule = [](std::span<const std::uint8_t> d) {
    DecodeStep s;
    if (d[0] == 2) s.send_error = platform::CodecError{0xBEBBB1B7u, "Invalid data found when processing input"};
    else s.pictures = {solid_picture(64, 32, 1)};
    return s;
  };
  const auto before = rig.events().size();
  rig.send(frame(2, false), 1s);
  const auto ev = rig.events();
  ASSERT_EQ(ev.size(), before + 2);
  EXPECT_EQ(ev[before], "[vcodec] ошибка декода H264 (0xBEBBB1B7) — сброс, ждём ключевой");
  EXPECT_EQ(ev[before + 1], "[vdec] прошу ключевой у #7: ошибка декода");
  EXPECT_FALSE(rig.loop->has_decoder(kAlice));
  EXPECT_TRUE(rig.loop->waiting_for_key(kAlice));
}

TEST(Vdec, ThirdDecodeErrorInARowStrikesTheCodec) {
  VdecRig rig;
  rig.script->fallback = DecodeStep{.send_error = platform::CodecError{0x1u, "bad"}};
  for (std::uint32_t s = 1; s <= 3; ++s) rig.send(frame(s, true), 1100ms);
  EXPECT_EQ(rig.lines_with("ошибка декода H264 (0x00000001)"), 3u);
  EXPECT_EQ(rig.lines_with("[vcodec] декодер H264 от #7 падает подряд — вычёркиваю кодек из заявки этому вещателю"), 1u);
  EXPECT_EQ(rig.lines_with("декодер падает, прошу другой кодек"), 1u);
  EXPECT_EQ(rig.request().struck_codecs, 1);
  EXPECT_EQ(rig.request().failed_codec, 1);
  EXPECT_EQ(rig.values.excluded_decoders.load(), 0);  // struck for this broadcaster only
  rig.send(frame(4, true), 1100ms);
  EXPECT_EQ(rig.lines_with("не умею H264"), 1u);
}

TEST(Vdec, SilentDecoderIsRecreatedTwiceThenStruck) {
  VdecRig rig;
  rig.script->fallback = DecodeStep{};  // swallows everything
  for (std::uint32_t s = 1; s <= 400; ++s) rig.send(frame(s, true), 33ms);  // ~13 s of key frames
  EXPECT_EQ(rig.lines_with("[vcodec] декодер H264 от #7 проглотил ключевые и молчит — пересоздаю (попытка 1)"), 1u);
  EXPECT_EQ(rig.lines_with("[vcodec] декодер H264 от #7 проглотил ключевые и молчит — пересоздаю (попытка 2)"), 1u);
  EXPECT_EQ(rig.lines_with("[vcodec] декодер H264 от #7 молчит после 3 пересозданий — вычёркиваю кодек из заявки этому вещателю"), 1u);
  EXPECT_EQ(rig.request().struck_codecs, 1);
  EXPECT_EQ(rig.script->created, 3u);
}

TEST(Vdec, StalledAfterThreeSecondsWithoutPictureOrKey) {
  VdecRig rig;
  rig.send(frame(1, true), 40ms);
  rig.script->fallback = DecodeStep{};
  for (std::uint32_t s = 2; s <= 100; ++s) rig.send(frame(s, false), 40ms);
  EXPECT_TRUE(rig.request().stalled);
  EXPECT_GE(rig.lines_with("нет картинки"), 1u);
}

TEST(Vdec, ChokingTable) {
  for (const auto& [frames, choking] : {std::pair{20u, true}, std::pair{19u, false}}) {
    SCOPED_TRACE(frames);
    VdecRig rig;
    rig.script->rule = [](std::span<const std::uint8_t> d) {
      DecodeStep s;
      if (d[0] <= 6) s.pictures = {solid_picture(64, 32, 1)};
      return s;
    };
    for (std::uint32_t s = 1; s <= frames; ++s) rig.send(frame(s, true), 100ms);
    rig.run(3s - 100ms * frames + 20ms);
    EXPECT_EQ(rig.values.decoder_choking.load(), choking);
    auto report = vdec::take_diag_report(rig.values);
    EXPECT_EQ(report.has_value(), choking);
    EXPECT_EQ(rig.lines_with(fmt::format("[vdec] вход={} (~6 fps) декод=6 (~2 fps) декод_avg=0мс буфер=1", frames)), 1u);
  }
}

TEST(Vdec, ReportTextAndMask) {
  struct Case {
    video::vcodec::CodecSupport support;
    const char* mask;
  };
  for (const Case c : {Case{{true, true}, "0b11"}, Case{{true, false}, "0b01"}}) {
    SCOPED_TRACE(c.mask);
    VdecRig rig(c.support);
    rig.script->rule = [](std::span<const std::uint8_t> d) {
      DecodeStep s;
      if (d[0] <= 2) s.pictures = {solid_picture(64, 32, 1)};
      return s;
    };
    for (std::uint32_t s = 1; s <= 25; ++s) rig.send(frame(s, s == 1), 100ms);
    rig.run(600ms);
    auto report = vdec::take_diag_report(rig.values);
    ASSERT_TRUE(report);
    const std::string pad(38, ' ');
    // Received 25 frames, 2 pictures; the sender has a decoder and waits for
    // a key frame since "нет картинки", the last key 2.9 s ago or so.
    const std::string head = "ПК-ВИДЕО-ДИАГ v186: вход=25 декод=2 за 3с (декодер давится)" + pad + "декодеры=H264 непереваримые=нет ждут_ключевой=1 опора_приходила=";
    EXPECT_EQ(report->substr(0, head.size()), head);
    EXPECT_TRUE(report->ends_with("мс назад" + pad + "маска_моих_декодеров=" + c.mask)) << *report;
    // A second choking window within 300 s leaves no new report.
    for (std::uint32_t s = 26; s <= 60; ++s) rig.send(frame(s, false), 90ms);
    EXPECT_FALSE(vdec::take_diag_report(rig.values));
  }
}

TEST(Vdec, JitterDepthTable) {
  // Five lossy windows (every other frame_seq missing), then eight clean
  // ones; the depth's course, each change once.
  struct Case {
    std::chrono::milliseconds interval;
    std::vector<std::uint8_t> course;  // start of it
  };
  const Case cases[] = {{33ms, {1, 3, 5, 7, 8, 7, 6}},  // cap 280 / 33 = 8
                        {70ms, {1, 3, 4, 3, 2}}};       // cap 280 / 70 = 4
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval.count());
    VdecRig rig;
    std::uint32_t seq = 1;
    std::vector<std::uint8_t> course{1};
    auto windows = [&](int n, bool lossy) {
      const auto end = rig.clock->mono_now() + n * 3s;
      while (rig.clock->mono_now() < end) {
        rig.send(frame(seq, seq == 1), c.interval);
        seq += lossy ? 2 : 1;
        const std::uint8_t d = rig.loop->jitter_depth(kAlice);
        if (d != course.back()) course.push_back(d);
      }
    };
    windows(5, true);
    windows(8, false);
    ASSERT_GE(course.size(), c.course.size());
    EXPECT_EQ(std::vector<std::uint8_t>(course.begin(), course.begin() + c.course.size()), c.course);
    EXPECT_GE(*std::min_element(course.begin() + 1, course.end()), 1);
  }
}

TEST(Vdec, SilentSenderDisappearsWithinTwoSecondsOfTen) {
  VdecRig rig;
  rig.send(frame(1, true), 9800ms);
  EXPECT_EQ(rig.loop->senders(), 1u);
  rig.run(2300ms);
  EXPECT_EQ(rig.loop->senders(), 0u);
  EXPECT_TRUE(rig.tables.arrivals->map.empty());
  EXPECT_TRUE(rig.tables.requests->map.empty());
  EXPECT_EQ(rig.tables.latest->map.size(), 1u);  // left for the GUI thread
}

TEST(Vdec, TheThreadWaitsLongOnlyWhileNoSenderHasState) {
  VdecRig rig;
  EXPECT_EQ(rig.loop->next_wait(), runtime::MonoDuration(10s));
  rig.send(frame(1, true), 100ms);
  EXPECT_EQ(rig.loop->next_wait(), runtime::MonoDuration(15ms));
  rig.run(9s);  // silent, but not yet gone: the passes still count
  EXPECT_EQ(rig.loop->next_wait(), runtime::MonoDuration(15ms));
  rig.run(3s);
  EXPECT_EQ(rig.loop->senders(), 0u);
  EXPECT_EQ(rig.loop->next_wait(), runtime::MonoDuration(10s));
}

TEST(Vdec, CodecChangeDropsTheDecoder) {
  VdecRig rig;
  rig.send(frame(1, true, 1), 1100ms);
  rig.send(frame(2, false, 2), 1100ms);  // Hevc, not a key frame: waits
  rig.send(frame(3, true, 2), 1s);
  EXPECT_EQ(rig.lines_with("вещатель сменил кодек"), 1u);
  EXPECT_EQ(rig.script->created, 2u);
  EXPECT_EQ(rig.decoded_seqs(), (std::vector<std::uint32_t>{1, 3}));
}

TEST(VdecThread, DecodesOnItsThreadAndEndsWhenTheQueueCloses) {
  auto script = std::make_shared<platform::fake::DecoderScript>();
  script->fallback.pictures = {solid_picture(16, 16, 3)};
  auto [tx, rx] = runtime::make_channel<net::ReceivedVideoFrame>(64);
  vdec::ProcessValues values;
  vdec::Deps d;
  d.decoder_factory = platform::fake::fake_decoder_factory(script);
  d.log = [](std::string_view) {};
  d.probe = [] { return video::vcodec::CodecSupport{true, true}; };
  d.values = &values;
  vdec::Tables tables = vdec::spawn(std::move(rx), std::move(d));
  ASSERT_TRUE(tx.send(frame(1, true)));
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {  // the 400 ms release of a lone frame, bounded at 2 s
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(tables.latest->mutex);
    seen = tables.latest->map.contains(kAlice);
  }
  EXPECT_TRUE(seen);
  tx.reset();
  bool dropped = false;
  for (int i = 0; i < 200 && !dropped; ++i) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(script->mutex);
    dropped = script->created == 1 && script->destroyed == 1;
  }
  EXPECT_TRUE(dropped);
}

TEST(Vdec, ReportGoesToTheOfferAndARefusedOfferIsTriedAgain) {
  VdecRig rig;
  std::vector<std::string> offered;
  bool accept = false;
  vdec::set_report_offer(
      [&](std::string text) {
        offered.push_back(std::move(text));
        return accept;
      },
      rig.values);
  rig.script->rule = [](std::span<const std::uint8_t> d) {
    DecodeStep s;
    if (d[0] <= 2) s.pictures = {solid_picture(64, 32, 1)};
    return s;
  };
  // First choking window: offered and refused (a report still waits).
  for (std::uint32_t s = 1; s <= 25; ++s) rig.send(frame(s, s == 1), 100ms);
  rig.run(600ms);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].rfind("ПК-ВИДЕО-ДИАГ v186: ", 0), 0u);
  // The next choking window offers again, since nothing was taken; accepted now.
  accept = true;
  for (std::uint32_t s = 26; s <= 60; ++s) rig.send(frame(s, false), 90ms);
  EXPECT_EQ(offered.size(), 2u);
  EXPECT_FALSE(vdec::take_diag_report(rig.values));  // nothing kept beside the offer
  // Accepted: within 300 s no further offer.
  for (std::uint32_t s = 61; s <= 95; ++s) rig.send(frame(s, false), 90ms);
  EXPECT_EQ(offered.size(), 2u);
}

}  // namespace
