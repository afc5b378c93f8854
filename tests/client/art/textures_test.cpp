/*
 * Tests how picture bytes become GUI textures: decoding, fitting to a size bound, caching by key
 * or version, and drawing. The fixture has Python write images and reference pixels into a
 * temporary folder, and tests read them back by name. Tests that need textures make an
 * arttest::TextureUi, pass its context to a ui function, then look at the returned handle, the
 * cache entries and the recorded uploads. Each cache belongs to one test, but calls inside a test
 * are ordered: later expectations rely on what earlier calls left in the cache, the state and the
 * upload list.
 */
#include "textures/textures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "art_test_support.h"
#include "files/resize.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector instead of an exception, so a mistyped name
// shows up later as a failed decode.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Pictures made by Pillow, once per test program.
class Pictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("tex_pictures_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    int rc = -1;
    // The numbered pictures p00 to p29 are 4 + i pixels wide, so a texture's width tells which
    // file it came from: p04.png is 8 wide. The gradients run from 0 to 255 across the full width
    // in red and the full height in green, which makes the result of scaling predictable.
    const std::string out = arttest::run_python(R"(
import sys, os
from PIL import Image
d = sys.argv[1]
def grad(w, h, mode='RGB'):
    im = Image.new(mode, (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            v = (x * 255 // max(1, w - 1), y * 255 // max(1, h - 1), (x + y) % 256)
            px[x, y] = v + ((200,) if mode == 'RGBA' else ())
    return im
Image.new('RGB', (5000, 2000), (10, 200, 30)).save(os.path.join(d, 'photo_5000x2000.jpg'), quality=60)
Image.new('RGB', (1920, 1080), (200, 10, 30)).save(os.path.join(d, 'avatar_1920x1080.jpg'), quality=60)
Image.new('RGB', (1000, 3), (1, 2, 3)).save(os.path.join(d, 'wide_1000x3.png'))
grad(320, 200).save(os.path.join(d, 'draft_320x200.png'))
grad(321, 200).save(os.path.join(d, 'draft_321x200.png'))
grad(640, 400).save(os.path.join(d, 'grad_640x400.png'))
grad(9, 7, 'RGBA').save(os.path.join(d, 'small_rgba.png'))
for i in range(30):
    Image.new('RGB', (4 + i, 3), (i, i, i)).save(os.path.join(d, 'p%02d.png' % i))
Image.new('L', (16001, 10), 0).save(os.path.join(d, 'side_16001.png'))
Image.new('L', (16000, 10), 0).save(os.path.join(d, 'side_16000.png'))
def anim(path, size, colours, durations, **kw):
    frames = [Image.new('RGB', size, c) for c in colours]
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=durations, loop=0, **kw)
anim(os.path.join(d, 'zero.gif'), (20, 10), [(255, 0, 0), (0, 255, 0), (0, 0, 255)], [0, 0, 0])
anim(os.path.join(d, 'd10_70.gif'), (400, 200), [(255, 0, 0), (0, 255, 0)], [10, 70])
anim(os.path.join(d, 'd100_200_300.gif'), (30, 30), [(250, 0, 0), (0, 250, 0), (0, 0, 250)], [100, 200, 300])
Image.new('P', (16001, 10), 0).save(os.path.join(d, 'wide_16001.gif'))
# A partial second frame kept over the first (disposal 1): its right half
# still shows the first frame.
base = Image.new('RGB', (40, 20), (200, 10, 10))
part = Image.new('RGB', (40, 20), (200, 10, 10))
part.paste((10, 10, 200), (0, 0, 20, 20))
base.save(os.path.join(d, 'partial.gif'), save_all=True, append_images=[part], duration=[50, 50], disposal=1, optimize=False)
with open(os.path.join(d, 'partial_frames.txt'), 'w') as f:
    im = Image.open(os.path.join(d, 'partial.gif'))
    for n in range(im.n_frames):
        im.seek(n)
        fr = im.convert('RGBA')
        f.write('%d %d %s %s\n' % (n, im.info.get('duration', -1), ','.join(map(str, fr.getpixel((5, 5)))), ','.join(map(str, fr.getpixel((35, 5))))))
g = grad(640, 400).resize((320, 200), Image.BILINEAR)
with open(os.path.join(d, 'grad_320x200.rgb'), 'wb') as f: f.write(g.tobytes())
print('ok')
)",
                                                {dir_.string()}, &rc);
    ASSERT_EQ(rc, 0) << out;
  }
  // Removes whatever tests added as well, such as big.png when an assertion ends its test before
  // the file is deleted there.
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  // Reads the file anew on each call, so a test may cut or change its copy without affecting
  // others.
  static std::vector<std::uint8_t> file(const std::string& name) { return read_file(dir_ / name); }
  static fs::path path(const std::string& name) { return dir_ / name; }
  // One variable shared by this fixture and those derived from it; it is valid only between set-up
  // and tear-down.
  static inline fs::path dir_;
};

TEST(FitImage, SizesFollowTheLongerSide) {
  struct Case {
    // Source width and height, the bound for the longer side, then the expected width and height.
    std::uint32_t w, h, bound, ow, oh;
  };
  // The longer side shrinks to the bound and the other follows in proportion: 321x200 in 320 gives
  // 200 * 320 / 321 = 199.4, so 199. A side does not fall to zero: 16000x1 in 1600 would give 0.1
  // and becomes 1. Pictures already within the bound are not enlarged, as 100x100 in 4096 shows.
  const Case cases[] = {
      {5000, 2000, 1600, 1600, 640}, {1000, 3, 320, 320, 1},      {3, 1000, 320, 1, 320},
      {320, 200, 320, 320, 200},     {321, 200, 320, 320, 199},   {200, 321, 320, 199, 320},
      {100, 100, 4096, 100, 100},    {16000, 1, 1600, 1600, 1},   {4097, 4097, 4096, 4096, 4096},
      {1920, 1080, 96, 96, 54},      {1, 1, 1, 1, 1},             {2, 1, 1, 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::fitted_size(c.w, c.h, c.bound), std::make_pair(c.ow, c.oh)) << c.w << "x" << c.h << " in " << c.bound;
}

// Halves a 640x400 gradient and compares it with the same reduction made by Pillow, then checks
// that a picture below the bound passes through unchanged.
TEST_F(Pictures, FitImageMatchesPillowsBilinearAndGivesRgba) {
  auto src = avatar::decode_image(file("grad_640x400.png"));
  ASSERT_TRUE(src);
  EXPECT_EQ(src->layout, files::PixelLayout::Rgba8);
  files::Image rgb = files::to_rgb(*src);
  const auto fitted = ui::fit_image(rgb, 320);
  ASSERT_EQ(fitted.width, 320u);
  ASSERT_EQ(fitted.height, 200u);
  ASSERT_EQ(fitted.layout, files::PixelLayout::Rgba8);
  const auto oracle = file("grad_320x200.rgb");
  // The loop below indexes the reference without further checks, so its size must be exactly three
  // bytes for each of the 64,000 pixels.
  ASSERT_EQ(oracle.size(), 320u * 200u * 3u);
  // Red and green are linear ramps, where any well-centred filter agrees
  // with Pillow's to rounding; blue wraps at 256 and is left out.
  int smooth = 0;
  // The two buffers have different strides: pixel i starts at i * 4 in the fitted picture and at i
  // * 3 in the reference. Only the largest difference is kept, so a mismatch gives one failure
  // instead of thousands.
  for (std::size_t i = 0; i < 320u * 200u; ++i) {
    ASSERT_EQ(fitted.pixels[i * 4 + 3], 255);
    for (int c = 0; c < 2; ++c) smooth = std::max(smooth, std::abs(int(fitted.pixels[i * 4 + c]) - int(oracle[i * 3 + c])));
  }
  EXPECT_LE(smooth, 2);

  // Small pictures keep their size and pixels; alpha is kept.
  auto small = avatar::decode_image(file("small_rgba.png"));
  ASSERT_TRUE(small);
  const auto same = ui::fit_image(*small, 320);
  EXPECT_EQ(same.width, 9u);
  EXPECT_EQ(same.pixels, small->pixels);
  // The script gives each pixel of this picture an alpha of 200, so 255 here would mean that the
  // alpha had been overwritten.
  EXPECT_EQ(same.pixels[3], 200);
}

// The limit is inclusive: 16,000 pixels decode and 16,001 do not. Bytes that are no picture, no
// bytes and a truncated file also give an empty result.
TEST_F(Pictures, DecodingEntryRefusesSidesAbove16000) {
  EXPECT_FALSE(avatar::decode_image(file("side_16001.png")));
  auto ok = avatar::decode_image(file("side_16000.png"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width, 16000u);
  EXPECT_FALSE(avatar::decode_image(std::vector<std::uint8_t>{'n', 'o', 'p', 'e'}));
  EXPECT_FALSE(avatar::decode_image({}));
  auto cut = file("draft_320x200.png");
  // The first half still begins with a valid PNG signature, so the refusal has to come from the
  // missing image data.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(avatar::decode_image(cut));
}

TEST_F(Pictures, DirectMessagePhotoIsFittedNamedAndCached) {
  arttest::TextureUi ui;
  ui::DmPhotoCache cache;
  const auto bytes = file("photo_5000x2000.jpg");
  // The key appears in the texture name as sixteen hexadecimal digits, padded with zeros. The size
  // follows from the bound of 1600: 2000 * 1600 / 5000 = 640.
  auto t = ui::dm_photo_texture(ui.ctx(), cache, 0xab, bytes);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "dm_00000000000000ab");
  EXPECT_EQ(std::make_pair(t->width, t->height), std::make_pair(1600, 640));
  // Empty bytes would not decode, so getting the same texture back shows that a hit is answered
  // from the key alone.
  auto again = ui::dm_photo_texture(ui.ctx(), cache, 0xab, {});
  EXPECT_EQ(again.get(), t.get());
  EXPECT_EQ(ui.uploads().size(), 1u);
  // Undecodable bytes are not cached: the next frame tries again.
  EXPECT_FALSE(ui::dm_photo_texture(ui.ctx(), cache, 7, std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(cache.entries.contains(7));
  EXPECT_TRUE(ui::dm_photo_texture(ui.ctx(), cache, 7, file("p00.png")));
}

// The cache holds 24 photos. Adding another empties it first, so afterwards the new photo is the
// only entry; there is no eviction of single old entries.
TEST_F(Pictures, TheTwentyFifthDirectMessagePhotoClearsTheCache) {
  arttest::TextureUi ui;
  ui::DmPhotoCache cache;
  // These copies keep the 24 textures alive after the cache has dropped its own, which the release
  // counts at the end depend on.
  std::vector<uictx::TextureHandle> kept;
  // Keys 1000 to 1023 go with p00.png to p23.png; the extra zero below ten matches the two-digit
  // names written by the script.
  for (int i = 0; i < 24; ++i) kept.push_back(ui::dm_photo_texture(ui.ctx(), cache, 1000 + i, file(std::string("p") + (i < 10 ? "0" : "") + std::to_string(i) + ".png")));
  EXPECT_EQ(cache.entries.size(), 24u);
  auto last = ui::dm_photo_texture(ui.ctx(), cache, 5000, file("p24.png"));
  ASSERT_TRUE(last);
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries.begin()->first, 5000u);
  // A handle the caller kept still holds its texture.
  EXPECT_EQ(ui.textures().release_deferred(), 0u);
  // Drops the last owners of the first 24 textures. The count is 24 and not 25 because the newest
  // one is still held by both the cache and the local handle.
  kept.clear();
  EXPECT_EQ(ui.textures().release_deferred(), 24u);
}

// Absent bytes and bad bytes are told apart: the first leave no entry, so a later call can
// succeed, while the second leave an entry without a texture that blocks further attempts for that
// key.
TEST_F(Pictures, AttachmentThumbnailRecordsFailuresAndIsNotRetried) {
  arttest::TextureUi ui;
  ui::ThumbCache cache;
  EXPECT_FALSE(ui::attachment_thumb_texture(ui.ctx(), cache, 1, std::nullopt));
  EXPECT_TRUE(cache.entries.empty());  // no bytes: not cached
  EXPECT_FALSE(ui::attachment_thumb_texture(ui.ctx(), cache, 2, std::vector<std::uint8_t>{9, 9, 9}));
  ASSERT_TRUE(cache.entries.contains(2));
  // These bytes are a valid picture, so the empty result can only come from the entry recorded by
  // the call before.
  EXPECT_FALSE(ui::attachment_thumb_texture(ui.ctx(), cache, 2, file("p01.png")));  // the failure stands
  auto t = ui::attachment_thumb_texture(ui.ctx(), cache, 42, file("wide_1000x3.png"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "thumb_42");
  EXPECT_EQ(std::make_pair(t->width, t->height), std::make_pair(1000, 3));  // within 4,096: unscaled
  // A cached thumbnail needs no bytes, so callers may pass none once it exists.
  EXPECT_EQ(ui::attachment_thumb_texture(ui.ctx(), cache, 42, std::nullopt).get(), t.get());
  // Only key 42 reached the upload; the failed attempts sent nothing.
  EXPECT_EQ(ui.uploads().size(), 1u);
}

// The emblem is looked up in the shared state and used only when its stored version equals the one
// asked for. The cache keeps one entry per channel, tagged with a version, and that entry also
// remembers a failed decode.
TEST_F(Pictures, ChannelEmblemFollowsTheStoredVersion) {
  arttest::TextureUi ui;
  ui::EmblemCache cache;
  auto st = state::make_shared_state();
  EXPECT_FALSE(ui::channel_emblem_texture(ui.ctx(), cache, st, 7, 3));  // nothing stored
  st->change_quietly([&](state::State& s) { s.channel_emblems[7] = state::EmblemEntry{2, file("p02.png")}; });
  // Version 2 is stored and 3 is wanted, so nothing is built and no failure is recorded. Recording
  // one would block version 3 once it arrived.
  EXPECT_FALSE(ui::channel_emblem_texture(ui.ctx(), cache, st, 7, 3));  // another version
  EXPECT_TRUE(cache.entries.empty());
  auto v2 = ui::channel_emblem_texture(ui.ctx(), cache, st, 7, 2);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->name, "emblem_7");
  EXPECT_EQ(ui::channel_emblem_texture(ui.ctx(), cache, st, 7, 2).get(), v2.get());
  st->change_quietly([&](state::State& s) { s.channel_emblems[7] = state::EmblemEntry{3, {1, 2, 3}}; });
  EXPECT_FALSE(ui::channel_emblem_texture(ui.ctx(), cache, st, 7, 3));  // version 3 does not decode
  ASSERT_EQ(cache.entries.size(), 1u);
  // The failed version 3 has replaced the entry of version 2, so the old emblem is not shown in
  // its place.
  EXPECT_EQ(cache.entries[7].version, 3u);
  EXPECT_FALSE(cache.entries[7].texture);
  // Puts good bytes under the version already marked as failed; the next call must not look at
  // them.
  st->change_quietly([&](state::State& s) { s.channel_emblems[7] = state::EmblemEntry{3, file("p03.png")}; });
  EXPECT_FALSE(ui::channel_emblem_texture(ui.ctx(), cache, st, 7, 3));  // not retried for that version
  auto v4 = [&] {
    st->change_quietly([&](state::State& s) { s.channel_emblems[7] = state::EmblemEntry{4, file("p04.png")}; });
    return ui::channel_emblem_texture(ui.ctx(), cache, st, 7, 4);
  }();
  ASSERT_TRUE(v4);
  // p04.png is 4 + 4 = 8 wide, which proves that the texture was made from the newest bytes.
  EXPECT_EQ(v4->width, 8);
  // The lookups read the shared state, and none of them may leave it held by the calling thread
  // after returning.
  EXPECT_FALSE(st->held_by_this_thread());
}

// Walks one user through no picture, a wanted picture, its arrival and a new version. The callback
// stands in for the network request, and the growing time argument plays the part of successive
// frames.
TEST_F(Pictures, AvatarIsRequestedOncePerVersionAndShownWhenItArrives) {
  arttest::TextureUi ui;
  ui::AvatarCache cache;
  auto st = state::make_shared_state();
  std::vector<std::uint64_t> requests;
  auto request = [&](std::uint64_t u) { requests.push_back(u); };
  EXPECT_FALSE(ui::user_avatar_texture(ui.ctx(), cache, st, 5, false, 1, 1.0, request));
  EXPECT_TRUE(requests.empty());  // no picture reported: nothing asked
  EXPECT_FALSE(ui::user_avatar_texture(ui.ctx(), cache, st, 5, true, 1, 1.0, request));
  // Same user and version one second later: the request is still outstanding and must not be
  // repeated.
  EXPECT_FALSE(ui::user_avatar_texture(ui.ctx(), cache, st, 5, true, 1, 2.0, request));
  EXPECT_EQ(requests, std::vector<std::uint64_t>{5});
  st->change_quietly([&](state::State& s) {
    s.avatars[5] = state::AvatarEntry{file("avatar_1920x1080.jpg"), messages::AvatarKind::Jpeg, 1};
  });
  auto v1 = ui::user_avatar_texture(ui.ctx(), cache, st, 5, true, 1, 3.0, request);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->name, "avatar_5");
  // The 1920x1080 source is fitted to 96 pixels: 1080 * 96 / 1920 = 54.
  EXPECT_EQ(std::make_pair(v1->width, v1->height), std::make_pair(96, 54));
  // A new version while the old one is cached: exactly one request.
  EXPECT_FALSE(ui::user_avatar_texture(ui.ctx(), cache, st, 5, true, 2, 4.0, request));
  // The old texture is not shown while version 2 is awaited, and this second frame adds no
  // request. The list therefore holds two in total, one for each version.
  EXPECT_FALSE(ui::user_avatar_texture(ui.ctx(), cache, st, 5, true, 2, 5.0, request));
  EXPECT_EQ(requests, (std::vector<std::uint64_t>{5, 5}));
  st->change_quietly([&](state::State& s) { s.avatars[5] = state::AvatarEntry{file("p05.png"), messages::AvatarKind::Png, 2}; });
  auto v2 = ui::user_avatar_texture(ui.ctx(), cache, st, 5, true, 2, 6.0, request);
  ASSERT_TRUE(v2);
  // The first handle is still held here, so its address cannot have been reused and the comparison
  // is meaningful.
  EXPECT_NE(v2.get(), v1.get());
  EXPECT_EQ(v2->width, 9);
  EXPECT_EQ(cache.textures.at(5).version, 2u);
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(Pictures, AvatarThatFailsToDecodeIsNotBuiltAgainForThatVersion) {
  arttest::TextureUi ui;
  ui::AvatarCache cache;
  auto st = state::make_shared_state();
  st->change_quietly([&](state::State& s) { s.avatars[9] = state::AvatarEntry{{1, 2, 3}, messages::AvatarKind::Png, 4}; });
  int builds = 0;
  // Wraps the real loader to count its calls. The results alone could not show whether a failed
  // picture was decoded once or on each frame.
  ui::AvatarLoader counting = [&](uictx::Context& c, std::uint64_t u, std::span<const std::uint8_t> b, std::uint32_t v,
                                  messages::AvatarKind k) {
    ++builds;
    return ui::avatar_textures(c, u, b, v, k);
  };
  int requests = 0;
  auto request = [&](std::uint64_t) { ++requests; };
  EXPECT_FALSE(ui::user_avatar_texture(ui.ctx(), cache, st, 9, true, 4, 1.0, request, counting));
  EXPECT_FALSE(ui::user_avatar_texture(ui.ctx(), cache, st, 9, true, 4, 2.0, request, counting));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(requests, 0);  // the bytes are there; they are just bad
  // The failure is stored as user to version, so it blocks version 4 of this user and no other
  // version.
  EXPECT_EQ(cache.failed.at(9), 4u);
  st->change_quietly([&](state::State& s) { s.avatars[9] = state::AvatarEntry{file("p06.png"), messages::AvatarKind::Png, 5}; });
  // Version 5 differs from the failed one, so the loader runs again, and its success also removes
  // the failure record.
  EXPECT_TRUE(ui::user_avatar_texture(ui.ctx(), cache, st, 9, true, 5, 3.0, request, counting));
  EXPECT_FALSE(cache.failed.contains(9));  // a later version loaded
  EXPECT_EQ(builds, 2);
}

TEST(AnimatedAvatar, FrameChoiceAtAGivenTime) {
  // Builds an animation from delays in seconds, with null textures because only the timing
  // matters. The total has to be kept equal to the sum of the delays, as it is the length of one
  // cycle.
  auto make = [](std::vector<float> delays) {
    avatar::AnimatedAvatar a;
    for (float d : delays) {
      a.frames.push_back({nullptr, d});
      a.total += d;
    }
    return a;
  };
  struct Case {
    std::vector<float> delays;
    double t;
    std::size_t frame;
  };
  // The time is wrapped into one cycle and then matched to a frame. With delays 0.1, 0.1 and 0.2
  // the cycle is 0.4, so 10.25 wraps to 0.25, which lies in the third frame. A negative time wraps
  // upwards: -0.05 in a cycle of 0.2 becomes 0.15, frame 1. A cycle of zero length gives frame 0.
  const Case cases[] = {
      {{0.1f, 0.1f, 0.2f}, 10.25, 2},  // the third frame
      {{0.1f, 0.2f, 0.3f}, 6.05, 0},   {{0.1f, 0.2f, 0.3f}, 6.15, 1}, {{0.1f, 0.2f, 0.3f}, 6.35, 2},
      {{0.1f, 0.2f, 0.3f}, 0.0, 0},    {{0.1f, 0.2f, 0.3f}, 0.59, 2}, {{0.02f, 0.02f}, 0.03, 1},
      {{0.5f}, 0.7, 0},                {{0.0f, 0.0f}, 5.0, 0},        {{0.1f, 0.1f}, -0.05, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(make(c.delays).frame_index_at(c.t), c.frame) << c.t;
  // With no frames at all there is nothing to index, and the result is an empty handle.
  EXPECT_FALSE(avatar::AnimatedAvatar{}.frame_at(1.0));
}

TEST_F(Pictures, DraftPreviewScalesAbove320Only) {
  auto a = ui::decode_file_draft_preview(path("draft_320x200.png"));
  ASSERT_TRUE(a);
  EXPECT_EQ(std::make_pair(a->width, a->height), std::make_pair(320u, 200u));
  EXPECT_EQ(a->layout, files::PixelLayout::Rgba8);
  // One pixel over the bound is enough to scale; the height becomes 200 * 320 / 321, rounded to
  // 199.
  auto b = ui::decode_file_draft_preview(path("draft_321x200.png"));
  ASSERT_TRUE(b);
  EXPECT_EQ(std::make_pair(b->width, b->height), std::make_pair(320u, 199u));
  auto c = ui::decode_file_draft_preview(path("wide_1000x3.png"));
  ASSERT_TRUE(c);
  EXPECT_EQ(std::make_pair(c->width, c->height), std::make_pair(320u, 1u));
  EXPECT_FALSE(ui::decode_file_draft_preview(path("missing.png")));
  // A folder exists but is no file, so checking for existence alone would not be enough here.
  EXPECT_FALSE(ui::decode_file_draft_preview(dir_));  // a folder
}

// The file decodes at the limit of 100 MiB and is refused at 101 MiB with the same picture at its
// start, so size alone makes the difference.
TEST_F(Pictures, DraftPreviewOfA101MiBFileIsRefusedUnread) {
  const fs::path big = path("big.png");
  {
    auto head = file("p07.png");
    // The stream is a temporary and closes at the end of this statement, which puts the bytes on
    // disk before the file is resized.
    std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  }
  fs::resize_file(big, 101ull * 1024 * 1024);  // sparse: a valid PNG followed by zeros
  EXPECT_FALSE(ui::decode_file_draft_preview(big));
  fs::resize_file(big, 100ull * 1024 * 1024);  // exactly the limit is allowed
  auto ok = ui::decode_file_draft_preview(big);
  ASSERT_TRUE(ok);
  // p07.png is 4 + 7 = 11 wide; the zeros after the picture do not disturb decoding.
  EXPECT_EQ(ok->width, 11u);
  fs::remove(big);
}

// The worker decodes and posts; the GUI thread's next upload_posted makes
// the texture and hands it over there.
TEST_F(Pictures, DraftPreviewTravelsFromTheWorkerToTheGuiThread) {
  arttest::TextureUi ui;
  // The callback writes these variables during upload_posted, after the worker has ended, so they
  // must outlive that call. They need no lock because the worker itself never touches them.
  uictx::TextureHandle got;
  std::thread::id done_on;
  int calls = 0;
  std::thread worker([&] {
    ui::load_file_draft_preview(ui.textures(), path("draft_321x200.png"), [&](uictx::TextureHandle h) {
      got = std::move(h);
      done_on = std::this_thread::get_id();
      ++calls;
    });
  });
  // Joining first makes the next two checks firm: the worker has finished, and still neither
  // callback nor upload has happened.
  worker.join();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(ui.uploads().empty());
  EXPECT_EQ(ui.textures().upload_posted(), 1u);
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(done_on, std::this_thread::get_id());
  EXPECT_EQ(got->name, "file_draft_preview");
  EXPECT_EQ(std::make_pair(got->width, got->height), std::make_pair(320, 199));
  ASSERT_EQ(ui.uploads().size(), 1u);
  // Four bytes per pixel: 320 * 199 * 4 = 254,720.
  EXPECT_EQ(ui.uploads()[0].rgba.size(), 320u * 199u * 4u);

  bool empty_called = false;
  // A failed load has no pixels to post, so the callback runs inside this very call with an empty
  // handle, on the thread that made the call.
  ui::load_file_draft_preview(ui.textures(), path("missing.png"), [&](uictx::TextureHandle h) { empty_called = !h; });
  EXPECT_TRUE(empty_called);
  EXPECT_EQ(ui.textures().upload_posted(), 0u);
}

}  // namespace

namespace {

TEST(AvatarInitial, FirstCharacterUpperCased) {
  // The initial is a whole character and not a byte, and upper-casing may lengthen it: ß becomes
  // SS. Characters without case stay as they are, while an empty name or invalid UTF-8 gives a
  // question mark.
  const std::pair<std::string, std::string> cases[] = {
      {"élan", "É"}, {"борис", "Б"}, {"Анна", "А"}, {"", "?"}, {"straße", "S"}, {"ßigma", "SS"},
      {"ŉ", "ʼN"},   {"7up", "7"},   {"😀 smile", "😀"}, {"\xff", "?"}, {"ǆ", "Ǆ"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ui::avatar_initial(name), want) << name;
}

}  // namespace

namespace {

// The accent table and the two theme colours, as the theme gives them.
ui::AvatarColours test_colours() {
  ui::AvatarColours c;
  // Eight entries, so an index masked with 7 is always in range.
  c.accents = {0xF2A900, 0x46C46E, 0x22C1C4, 0x60A5FA, 0xA78BFA, 0xF05BA6, 0xF59E0B, 0xF87171};
  c.panel = uictx::Rgba8{17, 19, 24, 255};
  c.online = uictx::Rgba8{59, 240, 140, 255};
  return c;
}

// Starts inside out, so the first point added sets all four edges. With no points the edges mean
// nothing; test n before using them.
struct Box {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  int n = 0;
  void add(ImVec2 p) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    ++n;
  }
};

// The bounding box of the vertices of one colour in the last frame (ImGui
// draws straight alpha; anti-aliased fringes have alpha 0 and are skipped).
Box vertices_of(arttest::TextureUi& ui, ImU32 colour) {
  Box b;
  ImDrawData* dd = ui.draw_data();
  // Matching is by exact packed colour, so separate shapes of one colour, such as a ring and a
  // letter, end up in a single box.
  for (int l = 0; l < dd->CmdListsCount; ++l)
    for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
      if (v.col == colour) b.add(v.pos);
  return b;
}

// Colour and alpha are both multiplied by 0.9 and rounded, which is premultiplied form: 242
// becomes 217.8, so 218, and 255 becomes 229.5, so 230.
TEST(DrawAvatar, CircleColourIsTheTablesAtNinetyPercent) {
  EXPECT_EQ(ui::avatar_circle_colour(0xF2A900), (uictx::Rgba8{218, 152, 0, 230}));
  EXPECT_EQ(ui::avatar_circle_colour(0xF87171), (uictx::Rgba8{223, 102, 102, 230}));
  EXPECT_EQ(ui::avatar_circle_colour(0xFFFFFF), (uictx::Rgba8{230, 230, 230, 230}));
  EXPECT_EQ(ui::avatar_circle_colour(0x000000), (uictx::Rgba8{0, 0, 0, 230}));
}

TEST(DrawAvatar, WithoutAPictureACircleOfTheIndexedColourAndTheInitial) {
  arttest::TextureUi ui;
  const auto colours = test_colours();
  ImVec2 at;
  ui.frame([&] {
    // Read inside the frame and before drawing, because the avatar is placed at the cursor and
    // drawing may move it.
    at = ImGui::GetCursorScreenPos();
    ui::draw_avatar("élan", 11, true, 40, nullptr, colours);  // 11 & 7 = 3: blue
  });
  // The circle colour is premultiplied while the vertices carry straight alpha, so it has to be
  // converted before the search.
  const Box circle = vertices_of(ui, uictx::to_straight_u32(ui::avatar_circle_colour(0x60A5FA)));
  ASSERT_GT(circle.n, 8);
  // Anti-aliased shapes keep their solid colour up to half a pixel inside
  // the outline (the fringe beyond fades to alpha 0).
  EXPECT_NEAR(circle.x0, at.x + 0.5f, 0.3f);
  EXPECT_NEAR(circle.x1, at.x + 39.5f, 0.3f);
  EXPECT_NEAR(circle.y0, at.y + 0.5f, 0.3f);
  EXPECT_NEAR(circle.y1, at.y + 39.5f, 0.3f);
  // The online dot: radius 0.11·40 around the point 0.16·40 in from the corner.
  const Box dot = vertices_of(ui, uictx::to_straight_u32(colours.online));
  ASSERT_GT(dot.n, 4);
  // The dot's centre lies 0.16 * 40 = 6.4 pixels in from the right and bottom edges.
  EXPECT_NEAR((dot.x0 + dot.x1) / 2, at.x + 40 - 6.4f, 0.5f);
  EXPECT_NEAR((dot.y0 + dot.y1) / 2, at.y + 40 - 6.4f, 0.5f);
  // The solid part is half a pixel smaller than the radius of 4.4 on each side, giving a width of
  // 7.8.
  EXPECT_NEAR(dot.x1 - dot.x0, 2 * (4.4f - 0.5f), 0.3f);
  // Panel colour: the ring under the dot and the letter's glyph quads.
  const Box panel = vertices_of(ui, uictx::to_straight_u32(colours.panel));
  EXPECT_GT(panel.n, dot.n);
  EXPECT_LT(panel.x0, at.x + 25);  // the letter, centred; the ring alone starts at 27.6
}

TEST(DrawAvatar, WithAPictureTheTextureInARoundedSquare) {
  arttest::TextureUi ui;
  // A 4x4 picture at four bytes per pixel; the content is irrelevant because only the geometry is
  // examined.
  const std::vector<std::uint8_t> px(4 * 4 * 4, 200);
  auto tex = ui.textures().upload("avatar_5", px, 4, 4);
  ASSERT_TRUE(tex);
  ImVec2 at;
  ui.frame([&] {
    at = ImGui::GetCursorScreenPos();
    // Index 0 would give a fallback circle in the first accent, which is the colour searched for
    // below.
    ui::draw_avatar("", 0, false, 33, tex, test_colours());
  });
  auto uvs = ui.uvs_of(tex->id);
  ASSERT_GT(uvs.size(), 6u);  // rounded: more than one quad
  const Box circle = vertices_of(ui, uictx::to_straight_u32(ui::avatar_circle_colour(0xF2A900)));
  EXPECT_EQ(circle.n, 0);  // no fallback circle under a picture
  const Box online = vertices_of(ui, uictx::to_straight_u32(test_colours().online));
  EXPECT_EQ(online.n, 0);
}

TEST(DrawAvatar, EmptyNameShowsAQuestionMark) {
  EXPECT_EQ(ui::avatar_initial(""), "?");
  arttest::TextureUi ui;
  ui.frame([&] { ui::draw_avatar("", 2, false, 40, nullptr, test_colours()); });
  EXPECT_GT(vertices_of(ui, uictx::to_straight_u32(test_colours().panel)).n, 0);  // the "?" glyph
}

}  // namespace

namespace {

TEST(SniffKind, SignaturesAndNamesByRank) {
  using K = avatar::ImageKind;
  // Only the leading bytes of each format are needed; the last array matches no signature, which
  // leaves the decision to the name.
  const std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}, jpeg = {0xFF, 0xD8, 0xFF},
                                  gif = {'G', 'I', 'F', '8', '9', 'a'}, webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
                                  none = {1, 2, 3, 4};
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string name;
    K want;
  };
  // The signature and the last extension each suggest a kind and the higher one wins, in the order
  // Gif, Png, Jpeg, Other. PNG bytes named a.gif therefore count as Gif, and so do GIF bytes named
  // a.png. Extensions ignore case, and only the last one counts. Inputs shorter than a signature
  // must give Other without reading past their end.
  const Case cases[] = {
      {none, "photo.JPEG", K::Jpeg}, {none, "photo.jpe", K::Other},  {png, "a.gif", K::Gif},
      {gif, "a.png", K::Gif},        {png, "a.jpg", K::Png},         {jpeg, "a.png", K::Png},  // a name of a higher rank wins
      {jpeg, "x", K::Jpeg},          {webp, "a.webp", K::Other},     {none, "BILD.PNG", K::Png},
      {none, "Ф.GIF", K::Gif},       {{}, "", K::Other},             {{'G', 'I'}, "gi", K::Other},
      {{0xFF}, "a", K::Other},       {none, "C:\\dir\\x.Jpg", K::Jpeg}, {none, "archive.gif.zip", K::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(avatar::sniff_kind(c.bytes, c.name), c.want) << c.name;
}

}  // namespace

namespace {

// A suite of its own, so the inherited set-up and tear-down run for it too and the folder is
// written afresh.
class GifAvatars : public Pictures {};

TEST_F(GifAvatars, FramesGetTheirDelaysAtLeastTwentyMilliseconds) {
  arttest::TextureUi ui;
  auto zero = ui::avatar_textures(ui.ctx(), 5, file("zero.gif"), 1, messages::AvatarKind::Gif);
  ASSERT_TRUE(zero);
  ASSERT_EQ(zero->frames.size(), 3u);
  // A stored delay of 0 is raised to 20 ms; otherwise the three frames would form a cycle of zero
  // length and never advance.
  for (const auto& f : zero->frames) EXPECT_FLOAT_EQ(f.delay, 0.02f);
  EXPECT_FLOAT_EQ(zero->total, 0.06f);
  EXPECT_EQ(zero->frames[0].texture->name, "avatar_5_0");
  EXPECT_EQ(zero->frames[2].texture->name, "avatar_5_2");
  EXPECT_EQ(zero->version, 1u);

  auto big = ui::avatar_textures(ui.ctx(), 6, file("d10_70.gif"), 2, messages::AvatarKind::Gif);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->frames.size(), 2u);
  // The 10 ms of the first frame is raised to the minimum, while the 70 ms of the second is kept.
  EXPECT_FLOAT_EQ(big->frames[0].delay, 0.02f);
  EXPECT_FLOAT_EQ(big->frames[1].delay, 0.07f);
  EXPECT_EQ(std::make_pair(big->frames[1].texture->width, big->frames[1].texture->height), std::make_pair(96, 48));
  // The second frame's pixels are green: frames are not copies of the first.
  const auto& up = ui.uploads().back();
  EXPECT_EQ(up.width, 96);
  EXPECT_LT(up.rgba[0], 10);
  EXPECT_GT(up.rgba[1], 245);
}

TEST_F(GifAvatars, RefusedOrFalseGifsGiveNothing) {
  arttest::TextureUi ui;
  EXPECT_FALSE(ui::avatar_textures(ui.ctx(), 1, file("wide_16001.gif"), 1, messages::AvatarKind::Gif));
  // Reported as a GIF but a PNG: not tried with the general decoder.
  EXPECT_FALSE(ui::avatar_textures(ui.ctx(), 1, file("p00.png"), 1, messages::AvatarKind::Gif));
  auto cut = file("zero.gif");
  // Removes the trailer and the end of the last frame. The earlier frames are intact, yet the
  // result is empty as a whole and not a shorter animation.
  cut.resize(cut.size() - 12);
  EXPECT_FALSE(avatar::decode_gif_frames(cut));
  EXPECT_FALSE(avatar::decode_gif_frames({}));
  // Has to come before the still picture below, which does upload.
  EXPECT_TRUE(ui.uploads().empty());
  // A GIF reported as a still picture shows its first frame alone.
  auto still = ui::avatar_textures(ui.ctx(), 2, file("zero.gif"), 1, messages::AvatarKind::Png);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->frames.size(), 1u);
  // A single picture has no frame number in its name, unlike the frames of an animation.
  EXPECT_EQ(still->frames[0].texture->name, "avatar_2");
  EXPECT_FLOAT_EQ(still->total, 0.0f);
}

// Decodes a GIF whose second frame covers only part of the canvas and compares one pixel on each
// side with what Pillow composed.
TEST_F(GifAvatars, ComposedFramesMatchPillow) {
  auto frames = avatar::decode_gif_frames(file("partial.gif"));
  ASSERT_TRUE(frames);
  std::ifstream in(path("partial_frames.txt"));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    int idx = 0, ms = 0;
    char left[64] = {}, right[64] = {};
    // Each line holds the frame index, its delay and two pixels. The pixels are joined by commas
    // without spaces, so %s reads one whole, and the limit of 63 leaves room for the terminator.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %63s %63s", &idx, &ms, left, right), 4) << line;
    ASSERT_LT(static_cast<std::size_t>(idx), frames->size());
    const auto& f = (*frames)[static_cast<std::size_t>(idx)];
    EXPECT_EQ(f.delay_ms, static_cast<std::uint32_t>(ms));
    // Writes a pixel in the same comma-separated form as the script. In a picture 40 wide, (35, 5)
    // starts at byte (5 * 40 + 35) * 4 = 940.
    auto px = [&](int x, int y) {
      const std::size_t o = (static_cast<std::size_t>(y) * f.image.width + static_cast<std::size_t>(x)) * 4;
      return std::to_string(f.image.pixels[o]) + "," + std::to_string(f.image.pixels[o + 1]) + "," +
             std::to_string(f.image.pixels[o + 2]) + "," + std::to_string(f.image.pixels[o + 3]);
    };
    EXPECT_EQ(px(5, 5), left) << "frame " << idx;
    EXPECT_EQ(px(35, 5), right) << "frame " << idx;
    ++n;
  }
  // Without this, a missing or empty reference file would skip the loop and the test would pass
  // unchecked.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(frames->size(), 2u);
}

TEST_F(GifAvatars, TheShownFrameFollowsTheInputTime) {
  arttest::TextureUi ui;
  ui::AvatarCache cache;
  auto st = state::make_shared_state();
  st->change_quietly([&](state::State& s) {
    s.avatars[3] = state::AvatarEntry{file("d100_200_300.gif"), messages::AvatarKind::Gif, 8};
  });
  // Returns the name of the texture shown at a given time. The request callback does nothing, as
  // the bytes are already in the state.
  auto at = [&](double t) {
    auto tex = ui::user_avatar_texture(ui.ctx(), cache, st, 3, true, 8, t, [](std::uint64_t) {});
    return tex ? tex->name : std::string("none");
  };
  EXPECT_EQ(at(6.05), "avatar_3_0");
  EXPECT_EQ(at(6.15), "avatar_3_1");
  EXPECT_EQ(at(6.35), "avatar_3_2");
  // The cycle lasts 0.6 seconds, so 6.65 wraps to 0.05 and the first frame is shown again.
  EXPECT_EQ(at(6.65), "avatar_3_0");
  EXPECT_EQ(ui.uploads().size(), 3u);  // built once
}

}  // namespace
