// The NV12 copy-out (padded planes to a tight picture) and the libavcodec
// backend's own promises: what it lists, the sizes it refuses.

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "fake/fake_video_codec.h"
#include "video_codec.h"

namespace {

using platform::copy_out_nv12;
using platform::PlaneView;

// A plane of `rows` rows of `linesize` bytes; byte (r, c) = seed + 3r + c.
std::vector<std::uint8_t> plane(std::uint32_t linesize, std::uint32_t rows, std::uint8_t seed) {
  std::vector<std::uint8_t> p(std::size_t(linesize) * rows);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < linesize; ++c) p[std::size_t(r) * linesize + c] = static_cast<std::uint8_t>(seed + 3 * r + c);
  return p;
}

struct CopyCase {
  const char* name;
  std::uint32_t w, h, linesize, y_rows, c_rows;
};

TEST(CopyOutNv12, PlanarTable) {
  const CopyCase cases[] = {
      {"tight", 16, 8, 16, 8, 4},
      {"linesize 2048 for 1920 wide", 1920, 4, 2048, 4, 2},
      {"padded rows (1088 buffer for 1080)", 32, 6, 64, 8, 4},
      {"short input: 3 of 8 luma rows, 1 of 4 chroma rows", 16, 8, 32, 3, 1},
      {"odd height", 16, 5, 16, 5, 3},
      {"7 pairs a row: a word of four, then three one by one", 14, 4, 16, 4, 2},
      {"2 pairs a row: no whole word", 4, 2, 8, 2, 1},
      {"40 pairs a row: two steps of sixteen, then eight", 80, 4, 96, 4, 2},
      {"odd width: the last chroma byte of a row is no pair's", 15, 4, 16, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t cl = c.linesize / 2;
    auto y = plane(c.linesize, c.y_rows, 1), u = plane(cl, c.c_rows, 50), v = plane(cl, c.c_rows, 90);
    auto pic = copy_out_nv12(c.w, c.h, PlaneView{y.data(), c.linesize, c.y_rows}, PlaneView{u.data(), cl, c.c_rows},
                             PlaneView{v.data(), cl, c.c_rows});
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->data.size(), std::size_t(c.w) * c.h + std::size_t(c.w) * c.h / 2);
    EXPECT_EQ(pic->width, c.w);
    EXPECT_EQ(pic->height, c.h);
    for (std::uint32_t r = 0; r < c.h; ++r)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const std::uint8_t want = r < c.y_rows ? y[std::size_t(r) * c.linesize + x] : 0;
        ASSERT_EQ(pic->data[std::size_t(r) * c.w + x], want) << "luma " << r << "," << x;
      }
    const std::uint8_t* chroma = pic->data.data() + std::size_t(c.w) * c.h;
    for (std::uint32_t r = 0; r < c.h / 2; ++r)
      for (std::uint32_t k = 0; k < c.w / 2; ++k) {
        const bool have = r < c.c_rows;
        ASSERT_EQ(chroma[std::size_t(r) * c.w + 2 * k], have ? u[std::size_t(r) * cl + k] : 0) << "cb " << r << "," << k;
        ASSERT_EQ(chroma[std::size_t(r) * c.w + 2 * k + 1], have ? v[std::size_t(r) * cl + k] : 0) << "cr " << r << "," << k;
      }
    // A buffer handed back, full of another picture's bytes and of the
    // right, a smaller or a larger size, gives the same picture.
    const std::size_t size = pic->data.size();
    for (const std::size_t old_size : {size, size / 3, size * 2}) {
      SCOPED_TRACE(testing::Message() << "reused buffer of " << old_size << " bytes");
      auto again = copy_out_nv12(c.w, c.h, PlaneView{y.data(), c.linesize, c.y_rows}, PlaneView{u.data(), cl, c.c_rows},
                                 PlaneView{v.data(), cl, c.c_rows}, std::vector<std::uint8_t>(old_size, 0xAB));
      ASSERT_TRUE(again);
      EXPECT_EQ(again->data, pic->data);
    }
  }
}

// The store of spare buffers is the process's: each test starts it empty.
void empty_spares() {
  while (platform::spare_buffers_kept() > 0) platform::take_spare_buffer(0);
}

std::vector<std::uint8_t> with_capacity(std::size_t n) {
  std::vector<std::uint8_t> v;
  v.reserve(n);
  return v;
}

TEST(SpareBuffers, SmallestThatFitsAtMostTwoAnd24MiB) {
  struct Case {
    const char* name;
    std::vector<std::size_t> kept;  // capacities, in the order kept
    std::size_t asked;
    std::size_t got;  // capacity taken, 0: none
    std::size_t left;
  };
  const Case cases[] = {
      {"none kept", {}, 100, 0, 0},
      {"the smallest that holds it", {4000, 1000, 2000}, 1500, 2000, 1},  // 4000 was dropped: two at most
      {"too small", {1000}, 1001, 0, 1},
      {"exactly the size", {3'110'400}, 3'110'400, 3'110'400, 0},
      {"over 24 MiB is not kept", {std::size_t(25) << 20}, 100, 0, 0},
      {"two 12 MiB fit, a third drops the oldest", {12 << 20, (12 << 20) - 1, 12 << 20}, 12 << 20, 12 << 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    empty_spares();
    for (std::size_t n : c.kept) platform::keep_spare_buffer(with_capacity(n));
    const auto b = platform::take_spare_buffer(c.asked);
    EXPECT_EQ(b.capacity(), c.got);
    EXPECT_EQ(platform::spare_buffers_kept(), c.left);
  }
  empty_spares();
}

TEST(SpareBuffers, ACopyOutWithoutAFittingBufferTakesAKeptOne) {
  empty_spares();
  auto y = plane(64, 8, 1), u = plane(32, 4, 2), v = plane(32, 4, 3);
  auto spare = with_capacity(64 * 8 * 3 / 2);
  const std::uint8_t* where = spare.data();
  platform::keep_spare_buffer(std::move(spare));
  auto pic = copy_out_nv12(64, 8, PlaneView{y.data(), 64, 8}, PlaneView{u.data(), 32, 4}, PlaneView{v.data(), 32, 4});
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->data.data(), where);
  EXPECT_EQ(platform::spare_buffers_kept(), 0u);
  // The same picture as into a new buffer.
  auto fresh = copy_out_nv12(64, 8, PlaneView{y.data(), 64, 8}, PlaneView{u.data(), 32, 4}, PlaneView{v.data(), 32, 4});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(pic->data, fresh->data);
}

TEST(CopyOutNv12, ReusedBufferWithMissingPlanesIsZero) {
  const auto dirty = [] { return std::vector<std::uint8_t>(16 * 6 * 3 / 2, 0xCD); };
  auto y = plane(16, 6, 3), uv = plane(16, 3, 5);
  struct Case {
    const char* name;
    tl::expected<platform::DecodedPicture, platform::CodecError> pic;
    bool luma, chroma;
  };
  Case cases[] = {
      {"no planes", copy_out_nv12(16, 6, PlaneView{}, PlaneView{}, dirty()), false, false},
      {"luma only", copy_out_nv12(16, 6, PlaneView{y.data(), 16, 6}, PlaneView{}, dirty()), true, false},
      {"chroma only", copy_out_nv12(16, 6, PlaneView{}, PlaneView{uv.data(), 16, 3}, dirty()), false, true},
      {"blank", platform::blank_nv12(16, 6, dirty()), false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.pic);
    ASSERT_EQ(c.pic->data.size(), 16u * 6 * 3 / 2);
    EXPECT_TRUE(std::equal(c.pic->data.begin(), c.pic->data.begin() + 96, c.luma ? y.begin() : std::vector<std::uint8_t>(96).begin()));
    EXPECT_TRUE(std::equal(c.pic->data.begin() + 96, c.pic->data.end(), c.chroma ? uv.begin() : std::vector<std::uint8_t>(48).begin()));
  }
}

TEST(CopyOutNv12, SemiPlanarDropsStride) {
  auto y = plane(2048, 4, 7), uv = plane(2048, 2, 9);
  auto pic = copy_out_nv12(1920, 4, PlaneView{y.data(), 2048, 4}, PlaneView{uv.data(), 2048, 2});
  ASSERT_TRUE(pic);
  for (std::uint32_t r = 0; r < 4; ++r)
    EXPECT_TRUE(std::equal(y.begin() + r * 2048, y.begin() + r * 2048 + 1920, pic->data.begin() + r * 1920));
  for (std::uint32_t r = 0; r < 2; ++r)
    EXPECT_TRUE(std::equal(uv.begin() + r * 2048, uv.begin() + r * 2048 + 1920, pic->data.begin() + 1920 * 4 + r * 1920));
}

TEST(CopyOutNv12, RefusesSidesOutsideOneTo8192) {
  const std::uint8_t b[4] = {};
  const PlaneView p{b, 2, 2};
  const std::pair<std::uint32_t, std::uint32_t> bad[] = {{0, 16}, {16, 0}, {8193, 2}, {2, 8193}};
  for (auto [w, h] : bad) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto pic = copy_out_nv12(w, h, p, p, p);
    ASSERT_FALSE(pic);
    EXPECT_EQ(pic.error().code, platform::kCodecFail);
  }
  // 8192 itself is allowed (a null plane leaves the picture zero).
  auto edge = copy_out_nv12(8192, 2, PlaneView{}, PlaneView{});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->data.size(), 8192u * 2 * 3 / 2);
}

TEST(AvVideoCodec, ListsTheSoftwareCodecs) {
  EXPECT_EQ(platform::software_decoders(platform::VideoCodecId::H264), std::vector<std::string>{"h264"});
  EXPECT_EQ(platform::software_decoders(platform::VideoCodecId::Hevc), std::vector<std::string>{"hevc"});
  auto h264 = platform::encoder_candidates(platform::VideoCodecId::H264);
  ASSERT_FALSE(h264.empty());
  EXPECT_EQ(h264.back(), "libx264");
  EXPECT_EQ(platform::encoder_candidates(platform::VideoCodecId::Hevc).back(), "libx265");
}

TEST(AvVideoCodec, VaapiEncoderWhereARenderNodeOpens) {
  if (!platform::vaapi_available()) GTEST_SKIP() << "no VA-API render node opens here (no /dev/dri): the VA-API path is untried";
  auto e = platform::make_video_encoder("h264_vaapi", platform::EncoderConfig{320, 240, 30, 1'000'000, platform::VideoCodecId::H264});
  ASSERT_TRUE(e) << e.error().text;
  std::vector<std::uint8_t> pic(320 * 240 * 3 / 2, 128);
  std::size_t packets = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = (*e)->encode(pic, i == 0);
    ASSERT_TRUE(r) << r.error().text;
    packets += r->size();
  }
  auto d = (*e)->drain();
  ASSERT_TRUE(d);
  EXPECT_EQ(packets + d->size(), 5u);
}

TEST(AvVideoCodec, EncoderRefusesWrongSizes) {
  const platform::EncoderConfig bad[] = {{0, 240, 30, 1'000'000}, {321, 240, 30, 1'000'000}, {8194, 240, 30, 1'000'000}};
  for (const auto& c : bad) EXPECT_FALSE(platform::make_video_encoder("libx264", c));
  auto e = platform::make_video_encoder("libx264", platform::EncoderConfig{64, 64, 30, 500'000});
  ASSERT_TRUE(e);
  std::vector<std::uint8_t> short_pic(64 * 64, 0);
  auto r = (*e)->encode(short_pic, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, platform::kCodecInvalidArg);
}

TEST(AvVideoCodec, GarbageIsAnErrorOrNothingNeverACrash) {
  auto d = platform::make_video_decoder(platform::VideoCodecId::H264);
  ASSERT_TRUE(d);
  std::vector<std::uint8_t> junk(4000);
  std::iota(junk.begin(), junk.end(), 0);
  auto s = (*d)->send(junk);
  if (s) {
    auto r = (*d)->receive();
    if (r) {
      EXPECT_FALSE(r->has_value());
    }
  }
}

// A 4:2:0 stream's pictures are the decoder's own frames, held: no bytes
// of their own. Kept past every later picture and past the decoder itself,
// each still shows what a copy taken the moment it came out shows (a frame
// the decoder wrote into again, or freed, would differ or be caught by the
// sanitizer); a handed-back buffer, dirtied, changes nothing.
TEST(AvVideoCodec, HeldPicturesOutliveLaterPicturesAndTheirDecoder) {
  constexpr std::uint32_t w = 320, h = 180;
  auto e = platform::make_video_encoder("libx264", platform::EncoderConfig{w, h, 30, 800'000});
  ASSERT_TRUE(e) << e.error().text;
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::uint32_t n = 0; n < 12; ++n) {
    std::vector<std::uint8_t> pic(std::size_t(w) * h * 3 / 2);
    for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<std::uint8_t>((i % w) * 3 + (i / w) + 7 * n);
    auto r = (*e)->encode(pic, n == 0);
    ASSERT_TRUE(r) << r.error().text;
    for (auto& p : *r) packets.push_back(std::move(p.data));
  }
  auto rest = (*e)->drain();
  ASSERT_TRUE(rest);
  for (auto& p : *rest) packets.push_back(std::move(p.data));

  // held: every picture as it came; copied: each one's tight bytes taken
  // at once, the picture itself dropped before the next is decoded.
  std::vector<platform::DecodedPicture> held, copied;
  {
    auto d = platform::make_video_decoder(platform::VideoCodecId::H264, 1);
    ASSERT_TRUE(d);
    auto take = [&] {
      for (;;) {
        auto r = (*d)->receive();
        ASSERT_TRUE(r) << r.error().text;
        if (!*r) return;
        held.push_back(std::move(**r));
      }
    };
    for (const auto& p : packets) {
      auto s = (*d)->send(p);
      ASSERT_TRUE(s && *s == platform::SendStatus::Accepted);
      take();
    }
    ASSERT_TRUE((*d)->send({}));
    take();
  }
  {
    auto d = platform::make_video_decoder(platform::VideoCodecId::H264, 1);
    ASSERT_TRUE(d);
    auto take = [&] {
      for (;;) {
        auto r = (*d)->receive();
        ASSERT_TRUE(r) << r.error().text;
        if (!*r) return;
        platform::DecodedPicture tight{platform::tight_nv12(**r), (*r)->width, (*r)->height, {}};
        (*d)->recycle(std::vector<std::uint8_t>(tight.data.size(), 0xEE));
        copied.push_back(std::move(tight));
      }
    };
    for (const auto& p : packets) {
      ASSERT_TRUE((*d)->send(p));
      take();
    }
    ASSERT_TRUE((*d)->send({}));
    take();
  }
  ASSERT_EQ(held.size(), 12u);
  ASSERT_EQ(copied.size(), held.size());
  std::set<const void*> frames;
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(held[i].width, w);
    EXPECT_EQ(held[i].height, h);
    EXPECT_TRUE(held[i].held);
    EXPECT_TRUE(held[i].data.empty());
    EXPECT_EQ(held[i].held.layout, platform::PlaneLayout::I420);
    EXPECT_GE(held[i].held.stride[0], std::ptrdiff_t(w));
    frames.insert(held[i].held.plane[0]);
    EXPECT_EQ(copied[i].data.size(), std::size_t(w) * h * 3 / 2);
    EXPECT_TRUE(held[i] == copied[i]);
    EXPECT_EQ(platform::tight_nv12(held[i]), copied[i].data);
    // Neighbours differ (the content moves), so the comparison sees pixels.
    if (i > 0) EXPECT_FALSE(held[i] == copied[i - 1]);
  }
  EXPECT_EQ(frames.size(), held.size()) << "every kept picture has a frame of its own";
}

// The pixel comparison across layouts: I420 and NV12 of the same samples,
// padded or tight, are equal; one Y or one Cb/Cr sample changed is not.
TEST(SamePixels, LayoutsAndStridesTable) {
  constexpr std::uint32_t w = 6, h = 4;
  // Tight NV12: Y = 10 + i, Cb = 100 + k, Cr = 200 + k for pair k.
  std::vector<std::uint8_t> tight(w * h * 3 / 2);
  for (std::uint32_t i = 0; i < w * h; ++i) tight[i] = static_cast<std::uint8_t>(10 + i);
  for (std::uint32_t k = 0; k < w * h / 4; ++k) {
    tight[w * h + 2 * k] = static_cast<std::uint8_t>(100 + k);
    tight[w * h + 2 * k + 1] = static_cast<std::uint8_t>(200 + k);
  }
  // The same as I420 with 16-byte rows, padding 0xAB.
  auto padded = std::make_shared<std::vector<std::uint8_t>>(16 * h + 2 * 16 * (h / 2), 0xAB);
  std::uint8_t* py = padded->data();
  std::uint8_t* pu = py + 16 * h;
  std::uint8_t* pv = pu + 16 * (h / 2);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) py[16 * r + c] = tight[w * r + c];
  for (std::uint32_t r = 0; r < h / 2; ++r)
    for (std::uint32_t c = 0; c < w / 2; ++c) {
      pu[16 * r + c] = tight[w * h + w * r + 2 * c];
      pv[16 * r + c] = tight[w * h + w * r + 2 * c + 1];
    }
  platform::HeldFrame i420;
  i420.owner = padded;
  i420.layout = platform::PlaneLayout::I420;
  i420.plane[0] = py, i420.plane[1] = pu, i420.plane[2] = pv;
  i420.stride[0] = i420.stride[1] = i420.stride[2] = 16;
  const platform::HeldFrame none;
  struct Case {
    const char* name;
    std::size_t poke;  // offset into `padded` changed by one (npos: none)
    bool equal;
  };
  const Case cases[] = {
      {"same samples", std::string::npos, true},
      {"padding differs", 16 * 1 + 10, true},
      {"one Y sample", 16 * 3 + 5, false},
      {"one Cb sample", 16 * h + 16 + 2, false},
      {"one Cr sample", 16 * h + 16 * (h / 2) + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> keep = *padded;
    if (c.poke != std::string::npos) ++(*padded)[c.poke];
    EXPECT_EQ(platform::same_pixels({}, i420, tight, none, w, h), c.equal);
    EXPECT_EQ(platform::same_pixels(tight, none, {}, i420, w, h), c.equal);
    EXPECT_EQ(platform::tight_nv12({}, i420, w, h) == tight, c.equal);
    *padded = keep;
  }
  // Held against itself, and the planes a tight picture gives.
  EXPECT_TRUE(platform::same_pixels({}, i420, {}, i420, w, h));
  const auto v = platform::picture_planes(tight, none, w, h);
  EXPECT_EQ(v.plane[0], tight.data());
  EXPECT_EQ(v.plane[1], tight.data() + w * h);
  EXPECT_EQ(v.stride[0], std::ptrdiff_t(w));
  EXPECT_FALSE(v.owner);
  EXPECT_EQ(platform::picture_planes(std::span(tight).first(w * h), none, w, h).plane[0], nullptr) << "too short for the size";
}

// n pictures of w × h through libx264, the first a key frame; `seed` makes
// streams of the same size differ.
std::vector<std::vector<std::uint8_t>> x264_stream(std::uint32_t w, std::uint32_t h, std::uint32_t n, std::uint8_t seed) {
  std::vector<std::vector<std::uint8_t>> packets;
  auto e = platform::make_video_encoder("libx264", platform::EncoderConfig{w, h, 30, 800'000});
  EXPECT_TRUE(e) << e.error().text;
  if (!e) return packets;
  for (std::uint32_t k = 0; k < n; ++k) {
    std::vector<std::uint8_t> pic(std::size_t(w) * h * 3 / 2);
    for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<std::uint8_t>((i % w) * seed + (i / w) + 5 * k);
    auto r = (*e)->encode(pic, k == 0);
    EXPECT_TRUE(r);
    if (r) for (auto& p : *r) packets.push_back(std::move(p.data));
  }
  auto rest = (*e)->drain();
  EXPECT_TRUE(rest);
  if (rest) for (auto& p : *rest) packets.push_back(std::move(p.data));
  return packets;
}

// Every picture of the stream on the decoder, ended with a send of nothing.
std::vector<platform::DecodedPicture> decode_stream(platform::VideoDecoder& d, const std::vector<std::vector<std::uint8_t>>& packets) {
  std::vector<platform::DecodedPicture> out;
  auto take = [&] {
    for (;;) {
      auto r = d.receive();
      EXPECT_TRUE(r);
      if (!r || !*r) return;
      out.push_back(std::move(**r));
    }
  };
  for (const auto& p : packets) {
    auto s = d.send(p);
    EXPECT_TRUE(s && *s == platform::SendStatus::Accepted);
    take();
  }
  EXPECT_TRUE(d.send({}));
  take();
  return out;
}

// One decoder serving stream after stream (the fuzz target's use): after a
// reset, whether the last stream ended or was cut off with a picture still
// inside, the next stream decodes to exactly what a new decoder gives, and
// nothing of the last one comes out.
TEST(AvVideoCodec, ResetDecoderDecodesTheNextStreamAsANewOne) {
  const auto a = x264_stream(320, 180, 6, 3);
  const auto b = x264_stream(160, 96, 6, 7);
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), 6u);
  auto fresh = platform::make_video_decoder(platform::VideoCodecId::H264, 1);
  ASSERT_TRUE(fresh);
  const auto expected = decode_stream(**fresh, b);
  ASSERT_EQ(expected.size(), b.size());
  EXPECT_EQ(expected[0].width, 160u);

  auto d = platform::make_video_decoder(platform::VideoCodecId::H264, 1);
  ASSERT_TRUE(d);
  // Stream a to its end: the decoder then takes no more input...
  EXPECT_EQ(decode_stream(**d, a).size(), a.size());
  auto after_end = (*d)->send(b[0]);
  EXPECT_FALSE(after_end && *after_end == platform::SendStatus::Accepted);
  // ...until it is reset.
  (*d)->reset();
  const auto second = decode_stream(**d, b);
  ASSERT_EQ(second.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(second[i] == expected[i]) << i;

  // Cut off: a's key frame is inside, its picture not yet taken.
  (*d)->reset();
  auto s = (*d)->send(a[0]);
  ASSERT_TRUE(s && *s == platform::SendStatus::Accepted);
  (*d)->reset();
  auto left = (*d)->receive();
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->has_value());
  const auto third = decode_stream(**d, b);
  ASSERT_EQ(third.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(third[i] == expected[i]) << i;
}

TEST(FakeVideoDecoder, FollowsItsScript) {
  auto script = std::make_shared<platform::fake::DecoderScript>();
  script->steps.push_back({.full_times = 2, .pictures = {platform::fake::solid_picture(4, 2, 9)}});
  script->steps.push_back({.send_error = platform::CodecError{0x1234, "x"}});
  auto make = platform::fake::fake_decoder_factory(script);
  auto d = make(platform::VideoCodecId::H264);
  ASSERT_TRUE(d);
  const std::uint8_t f[1] = {1};
  EXPECT_EQ(*(*d)->send(f), platform::SendStatus::Full);
  EXPECT_EQ(*(*d)->send(f), platform::SendStatus::Full);
  EXPECT_EQ(*(*d)->send(f), platform::SendStatus::Accepted);
  auto p = (*d)->receive();
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->width, 4u);
  EXPECT_FALSE(*(*d)->receive());
  EXPECT_EQ((*d)->send(f).error().code, 0x1234u);
  EXPECT_EQ(script->sent.size(), 1u);
  script->create_error = platform::CodecError{7, "no"};
  EXPECT_FALSE(make(platform::VideoCodecId::Hevc));
}

TEST(FakeVideoDecoder, ResetDropsThePicturesAndTheErrorInside) {
  auto script = std::make_shared<platform::fake::DecoderScript>();
  script->steps.push_back({.pictures = {platform::fake::solid_picture(4, 2, 1), platform::fake::solid_picture(4, 2, 2)},
                           .receive_error = platform::CodecError{0x55, "late"}});
  script->steps.push_back({.pictures = {platform::fake::solid_picture(6, 2, 3)}});
  auto d = platform::fake::fake_decoder_factory(script)(platform::VideoCodecId::H264);
  ASSERT_TRUE(d);
  const std::uint8_t f[1] = {1};
  ASSERT_EQ(*(*d)->send(f), platform::SendStatus::Accepted);
  (*d)->reset();
  EXPECT_EQ(script->resets, 1u);
  auto none = (*d)->receive();
  ASSERT_TRUE(none);  // the scripted error went with the pictures
  EXPECT_FALSE(none->has_value());
  ASSERT_EQ(*(*d)->send(f), platform::SendStatus::Accepted);
  auto next = (*d)->receive();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->width, 6u);
}

}  // namespace
