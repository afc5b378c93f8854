// The crop dialog: its geometry in a table of the described cases, the cut
// against Pillow (crop box from the same rule restated in Python, then
// LANCZOS to 256 x 256), the window's gestures on a headless GUI, the fan
// in the draw data, and the hosting step.

#include "avatarcrop/avatarcrop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "art_test_support.h"
#include "headless_ui.h"
#include "textures/avatar/avatar.h"
#include "theme/theme.h"

namespace {

namespace fs = std::filesystem;
using avatarcrop::Cut;
using uictx::Vec2;

// Paints an opaque test picture: red ramps with x, green with y, and blue alternates between 30
// and 220 in a 25-pixel check, so a shifted or mirrored cut shows in the pixels. The Python photo
// in CropPillow follows the same formula. Both sides must be at least 2.
files::Image pattern(std::uint32_t w, std::uint32_t h) {
  files::Image im{w, h, files::PixelLayout::Rgba8, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = im.pixels.data() + (std::size_t{y} * w + x) * 4;
      // Dividing by w - 1 lets the last column reach 255 exactly: for w = 1000, 999 * 255 / 999. A
      // width of 1 would divide by zero.
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>(((x / 25) + (y / 25)) % 2 ? 220 : 30);
      p[3] = 255;
    }
  return im;
}

// Builds a state by hand, without avatarcrop::open and without an upload. Zoom and offset keep
// their defaults, and the non-ASCII path shows up again in the result's name.
avatarcrop::CropState state_of(std::uint32_t w, std::uint32_t h) {
  avatarcrop::CropState s;
  s.picture = pattern(w, h);
  s.texture = std::make_shared<uictx::Texture>(uictx::Texture{"avatar_crop", 7, static_cast<int>(w), static_cast<int>(h)});
  s.source_path = "/home/я/Фото/снимок.jpg";
  return s;
}

// Each row takes one state through the gestures, the scale, the pan limit, the cut and the
// finished PNG, so the numbers of a row must agree with one another.
TEST(CropGeometry, TheDescribedCases) {
  struct Case {
    const char* what;
    std::uint32_t w, h;
    float zoom;
    Vec2 offset;
    avatarcrop::CropIntents gesture;  // applied first
    float k;                          // cover scale after the gesture
    Vec2 limit;                       // clamp_offset of a far-away offset
    Vec2 offset_after;
    Cut cut;
  };
  avatarcrop::CropIntents none;
  avatarcrop::CropIntents far_right_down;
  // Far beyond the limits of any row, so what remains after the gesture is the limit itself.
  far_right_down.drag = {10'000, 10'000};
  avatarcrop::CropIntents wheel_up;
  wheel_up.wheel = 100;
  // The first row worked through: k = 320 / 500 = 0.64 shows the photo as 640 x 320 points, which
  // leaves (640 - 320) / 2 = 160 points of pan sideways and none vertically. The square covers 320
  // / 0.64 = 500 pixels, starting at (1000 - 500) / 2 = 250. In the wheel row k is 0.64 * 1.15 =
  // 0.736, and 320 / 0.736 = 434.8 rounds to 435.
  const Case cases[] = {
      {"1000x500 at zoom 1", 1000, 500, 1, {0, 0}, none, 0.64f, {160, 0}, {0, 0}, {250, 0, 500, 500}},
      {"1000x500 at zoom 6", 1000, 500, 6, {0, 0}, none, 3.84f, {1760, 800}, {0, 0}, {458, 208, 83, 83}},
      {"dragged far past the top-left edge", 1000, 500, 2, {0, 0}, far_right_down, 1.28f, {480, 160}, {480, 160}, {0, 0, 250, 250}},
      {"wheel up by 100 at zoom 1", 1000, 500, 1, {0, 0}, wheel_up, 0.736f, {208, 24}, {0, 0}, {283, 33, 435, 435}},
      {"200x200 enlarged", 200, 200, 1, {0, 0}, none, 1.6f, {0, 0}, {0, 0}, {0, 0, 200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = state_of(c.w, c.h);
    s.zoom = c.zoom;
    s.offset = c.offset;
    // The gesture comes before the checks because it may change both zoom and offset; the limits
    // below are those of the new zoom.
    avatarcrop::apply_gestures(s, c.gesture);
    EXPECT_NEAR(avatarcrop::cover_scale(c.w, c.h, s.zoom), c.k, 1e-4);
    const auto far = avatarcrop::clamp_offset({1e6f, 1e6f}, c.w, c.h, s.zoom);
    EXPECT_NEAR(far.x, c.limit.x, 1e-2);
    EXPECT_NEAR(far.y, c.limit.y, 1e-2);
    // The pan range is symmetric about the centre, so the opposite extreme gives the same limit
    // with its sign turned.
    const auto near_neg = avatarcrop::clamp_offset({-1e6f, -1e6f}, c.w, c.h, s.zoom);
    EXPECT_NEAR(near_neg.x, -c.limit.x, 1e-2);
    EXPECT_NEAR(s.offset.x, c.offset_after.x, 1e-2);
    EXPECT_NEAR(s.offset.y, c.offset_after.y, 1e-2);
    EXPECT_EQ(avatarcrop::cut_rect(c.w, c.h, s.offset, s.zoom), c.cut);
    const auto out = avatarcrop::apply(s);
    ASSERT_TRUE(out);
    auto decoded = avatar::decode_image(out->png);
    ASSERT_TRUE(decoded);
    // The output is 256 x 256 whatever the cut's size, whether 500 pixels are reduced or 83
    // enlarged.
    EXPECT_EQ(std::make_pair(decoded->width, decoded->height), std::make_pair(256u, 256u));
    // The suffix is appended to the whole source path; the old extension stays.
    EXPECT_EQ(out->name, "/home/я/Фото/снимок.jpg.png");
  }
  // The 1000 x 500 photo shows 640 x 320 points at zoom 1.
  const auto r = avatarcrop::photo_rect(1000, 500, {0, 0}, 1);
  EXPECT_NEAR(r.width, 640, 1e-3);
  EXPECT_NEAR(r.height, 320, 1e-3);
  // Dragged past the edge: the photo's edge on the square's.
  const auto edge = avatarcrop::photo_rect(1000, 500, {480, 160}, 2);
  EXPECT_NEAR(edge.left, 0, 1e-3);
  EXPECT_NEAR(edge.top, 0, 1e-3);
}

TEST(CropGeometry, ZoomNeverLeavesOneToSix) {
  // A wheel step of 100 multiplies the zoom by 1.15.
  EXPECT_NEAR(avatarcrop::zoom_after_wheel(1, 100), 1.15f, 1e-6);
  float z = 1;
  // A hundred large steps would run far past the bound, so the result shows that the clamp holds
  // when repeated. The exact comparison works because the clamp returns the bound itself.
  for (int i = 0; i < 100; ++i) z = avatarcrop::zoom_after_wheel(z, 400);
  EXPECT_EQ(z, 6.0f);
  for (int i = 0; i < 100; ++i) z = avatarcrop::zoom_after_wheel(z, -400);
  EXPECT_EQ(z, 1.0f);
  // No wheel movement must return the zoom unchanged, without rounding drift.
  EXPECT_EQ(avatarcrop::zoom_after_wheel(3, 0), 3.0f);
  auto s = state_of(1000, 500);
  // Three values lie outside the range and the last inside it. Their order matters: the check
  // after the loop expects 2.5 to have passed through unclamped.
  for (float slider : {7.0f, 0.5f, -1.0f, 2.5f}) {
    avatarcrop::CropIntents in;
    in.zoom = slider;
    avatarcrop::apply_gestures(s, in);
    EXPECT_GE(s.zoom, 1.0f);
    EXPECT_LE(s.zoom, 6.0f);
  }
  EXPECT_EQ(s.zoom, 2.5f);
  // A slider change is clamped in the same frame: zooming out pulls the pan in.
  s.offset = avatarcrop::clamp_offset({1000, 1000}, 1000, 500, 6);
  // At zoom 6 the limits are 1760 and 800, so the pan starts at (1000, 800). At zoom 1 they shrink
  // to 160 and 0, which is what must remain after the gesture.
  avatarcrop::CropIntents out;
  out.zoom = 1;
  avatarcrop::apply_gestures(s, out);
  EXPECT_NEAR(s.offset.x, 160, 1e-3);
  EXPECT_EQ(s.offset.y, 0);
}

TEST(CropGeometry, CutRoundsSaturatesAndStaysInside) {
  // No picture to show gives nothing (the cover scale keeps any real photo
  // at least 320 points on its shorter side).
  EXPECT_FALSE(avatarcrop::cut_rect(0, 10, {0, 0}, 1));
  // 4999.5 rounds away from zero.
  EXPECT_EQ(avatarcrop::cut_rect(10'000, 1, {0, 0}, 1), (Cut{5'000, 0, 1, 1}));
  // A tall photo: the cut is centred vertically.
  EXPECT_EQ(avatarcrop::cut_rect(500, 1000, {0, 0}, 1), (Cut{0, 250, 500, 500}));
  // A 1 x 1 photo: one pixel, enlarged.
  EXPECT_EQ(avatarcrop::cut_rect(1, 1, {0, 0}, 1), (Cut{0, 0, 1, 1}));
  // A one-pixel cut stands for the 1 x 1 photo here, since pattern would divide by zero on a side
  // of 1.
  const auto one = avatarcrop::cut_and_scale(pattern(2, 2), Cut{1, 1, 1, 1});
  EXPECT_EQ(one.width, 256u);
  // A cut that would reach past the picture is kept inside it.
  const auto edge = avatarcrop::cut_and_scale(pattern(10, 10), Cut{10, 10, 5, 5});
  EXPECT_EQ(edge.height, 256u);
}

TEST(CropFan, SeventyThreeRimPointsAlignedWithThePhoto) {
  const auto fan = avatarcrop::circle_fan(1000, 500, {0, 0}, 1);
  // One centre point and 73 rim points, the last repeating the first, so that the 72 triangles
  // close the circle.
  ASSERT_EQ(fan.size(), 74u);
  EXPECT_NEAR(fan[0].uv.x, 0.5, 1e-6);
  EXPECT_NEAR(fan[0].uv.y, 0.5, 1e-6);
  // j = 0 at (320, 160): on the photo, 480 of 640 points from its left.
  EXPECT_NEAR(fan[1].pos.x, 320, 1e-3);
  // The photo is 640 points wide and centred on x = 160, so its left edge is at -160 and x = 320
  // lies 480 points in.
  EXPECT_NEAR(fan[1].uv.x, 480.0 / 640.0, 1e-5);
  EXPECT_NEAR(fan[73].pos.x, fan[1].pos.x, 1e-3);  // the rim closes
  // The centre is recognised by its address, so the loop must take the vertices by reference; a
  // copy would never match fan[0].
  for (const auto& v : fan) EXPECT_NEAR(std::hypot(v.pos.x - 160, v.pos.y - 160), &v == &fan[0] ? 0 : 160, 1e-3);
}

class CropPillow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of one
    // another's files.
    dir_ = fs::temp_directory_path() / ("crop_pillow_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline fs::path dir_;
};

TEST_F(CropPillow, TheCutMatchesPillowsCropAndLanczosWithinTwo) {
  int rc = -1;
  // The photo is stored as PNG, which loses nothing, so Pillow and the dialog's code start from
  // the same pixels.
  auto out = arttest::run_python(R"(
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(5)
y, x = np.mgrid[0:500, 0:1000]
a = np.stack([x * 255 // 999, y * 255 // 499, ((x // 25 + y // 25) % 2) * 190 + 30], -1).astype(np.uint8)
Image.fromarray(a).save(sys.argv[1] + '/photo.png')
)",
                                 {dir_.string()}, &rc);
  ASSERT_EQ(rc, 0) << out;
  const auto path = dir_ / "photo.png";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  arttest::TextureUi ui;
  struct Case {
    float zoom;
    Vec2 offset;
  };
  // Centred, panned sideways, at the largest zoom, and at a fractional zoom and pan. In the second
  // the photo's left edge is at 160 - 123.4 - 320 = -283.4 points, and 283.4 / 0.64 = 442.8 puts
  // the cut at x = 443.
  for (const Case c : {Case{1, {0, 0}}, Case{1, {-123.4f, 0}}, Case{6, {700, -300}}, Case{2.37f, {55.5f, 21.25f}}}) {
    SCOPED_TRACE(c.zoom);
    auto s = avatarcrop::open(ui.ctx(), bytes, path.string());
    ASSERT_TRUE(s);
    s->zoom = c.zoom;
    // Setting the fields directly bypasses apply_gestures, so the offset is clamped here to keep
    // the photo covering the square.
    s->offset = avatarcrop::clamp_offset(c.offset, 1000, 500, c.zoom);
    const auto result = avatarcrop::apply(*s);
    ASSERT_TRUE(result);
    const auto ours = dir_ / "ours.png";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // Python opens the file.
    std::ofstream(ours, std::ios::binary).write(reinterpret_cast<const char*>(result->png.data()),
                                                static_cast<std::streamsize>(result->png.size()));
    // The script receives the clamped offset, not the one from the table, and rounds halves away
    // from zero. It prints the four numbers of its box and the largest channel difference on one
    // line.
    out = arttest::run_python(R"(
import sys, math
import numpy as np
from PIL import Image
src = Image.open(sys.argv[1]).convert('RGB'); W, H = src.size
zoom, ox, oy = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
k = max(320 / W, 320 / H) * zoom
left, top, dw, dh = 160 + ox - W * k / 2, 160 + oy - H * k / 2, W * k, H * k
rnd = lambda v: max(0, int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1))
x, y = rnd(max(0, -left * W / dw)), rnd(max(0, -top * H / dh))
w, h = rnd(320 * W / dw), rnd(320 * H / dh)
w, h = max(1, min(max(W - x, 0), w)), max(1, min(max(H - y, 0), h))
ref = src.crop((x, y, x + w, y + h)).resize((256, 256), Image.LANCZOS)
im = Image.open(sys.argv[2])
assert im.size == (256, 256), im.size
print(x, y, w, h, int(np.abs(np.asarray(im.convert('RGB'), np.int16) - np.asarray(ref, np.int16)).max()))
)",
                              {path.string(), ours.string(), std::to_string(c.zoom), std::to_string(s->offset.x),
                               std::to_string(s->offset.y)},
                              &rc);
    ASSERT_EQ(rc, 0) << out;
    const auto cut = avatarcrop::cut_rect(1000, 500, s->offset, s->zoom);
    ASSERT_TRUE(cut);
    std::istringstream words(out);
    std::uint32_t px, py, pw, ph;
    // If the output ends early, this value stays and fails the limit below.
    int worst = 99;
    words >> px >> py >> pw >> ph >> worst;
    // The box is compared apart from the pixels, so a failure tells a wrong cut from a different
    // resampling.
    EXPECT_EQ((Cut{px, py, pw, ph}), *cut) << out;
    EXPECT_LE(worst, 2) << out;
  }
  // Opening uploads the whole photo as "avatar_crop", RGBA.
  ASSERT_FALSE(ui.uploads().empty());
  EXPECT_EQ(ui.uploads().back().width, 1000);
  EXPECT_EQ(ui.uploads().back().rgba.size(), 1000u * 500u * 4u);
  // Opening the same bytes again starts from zoom 1 and no pan; nothing carries over from the
  // states above.
  auto again = avatarcrop::open(ui.ctx(), bytes, "p");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->texture->name, "avatar_crop");
  EXPECT_EQ(again->zoom, 1.0f);
  EXPECT_EQ(again->offset, (Vec2{0, 0}));
  // Bytes that are no picture give no state at all.
  EXPECT_FALSE(avatarcrop::open(ui.ctx(), std::vector<std::uint8_t>{'n', 'o'}, "x"));
}

class CropWindow : public ::testing::Test {
 protected:
  testui::HeadlessUi ui_;
  avatarcrop::CropState state_ = state_of(1000, 500);
  bool open_ = true;
  std::optional<avatarcrop::CropResult> result_;
  void draw() {
    auto r = avatarcrop::show_dialog(ui_.ctx(), state_, open_);
    // Only a real result is stored, so a later frame without one does not wipe out what a click
    // produced.
    if (r) result_ = std::move(r);
  }
  std::function<void()> drawer() {
    return [this] { draw(); };
  }
  // An auto-sized window settles its place in its second frame.
  void settle() {
    ui_.frame(drawer());
    ui_.frame(drawer());
  }
};

TEST_F(CropWindow, DragPansWithinTheEdgesAndTheWheelZooms) {
  settle();
  ASSERT_TRUE(ui_.ctx().items().find("crop_square"));
  // At zoom 1 the pan limits are 160 and 0: the 100 points sideways are kept and the 40 downwards
  // are dropped.
  ASSERT_TRUE(ui_.drag("crop_square", {-100, 40}, drawer()));
  EXPECT_NEAR(state_.offset.x, -100, 1e-3);
  EXPECT_EQ(state_.offset.y, 0) << "the photo exactly covers the square vertically";
  // The drags add up: -100 - 400 = -500, held at -160.
  ASSERT_TRUE(ui_.drag("crop_square", {-400, 0}, drawer()));
  EXPECT_NEAR(state_.offset.x, -160, 1e-3);
  // Wheel over the square.
  ASSERT_TRUE(ui_.hover("crop_square", drawer()));
  // The wheel is added between frames and takes effect in the next one, with the pointer already
  // over the square.
  ui_.ctx().add_wheel(100);
  ui_.frame(drawer());
  EXPECT_NEAR(state_.zoom, 1.15f, 1e-5);
  EXPECT_TRUE(open_);
  EXPECT_FALSE(result_);
}

TEST_F(CropWindow, TheFanIsDrawnWithThePhotosTextureAndTheCopyDimmed) {
  ui_.frame(drawer());
  ui_.frame(drawer());
  // ImGui's draw data is valid only until the next frame begins, so it is read straight after
  // drawing.
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_TRUE(data);
  std::size_t indices = 0;
  std::vector<ImU32> colours;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const auto& cmd : list->CmdBuffer) {
      // Skips what the window draws with other textures, such as its text.
      if (cmd.TextureId != state_.texture->imgui_id()) continue;
      indices += cmd.ElemCount;
      // Colours are collected per index, not per vertex: a fan vertex shared by two triangles
      // counts twice, so the totals below can be compared with the index counts.
      for (unsigned i = 0; i < cmd.ElemCount; ++i) colours.push_back(list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i]].col);
    }
  }
  // The dimmed quad (6 indices) and 72 triangles of the fan.
  EXPECT_EQ(indices, 6u + 72u * 3u);
  const ImU32 dim = theme::im(theme::Colour{90, 90, 90, 90});
  EXPECT_EQ(std::count(colours.begin(), colours.end(), dim), 6);
  // 6 dimmed and 216 white make up the 222 indices, so nothing else is drawn with the photo's
  // texture.
  EXPECT_EQ(std::count(colours.begin(), colours.end(), IM_COL32_WHITE), 72 * 3);
}

TEST_F(CropWindow, ApplyGivesThePngAndClosesCancelOnlyCloses) {
  // A click aims at the button's place, which must have stopped moving first.
  settle();
  ASSERT_TRUE(ui_.click("crop_apply", drawer()));
  ASSERT_TRUE(result_);
  EXPECT_FALSE(open_);
  EXPECT_EQ(result_->name, state_.source_path + ".png");
  auto png = avatar::decode_image(result_->png);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 256u);

  open_ = true;
  // Without the reset, the result of the apply click would still be there and the cancel check
  // would fail.
  result_.reset();
  ui_.frame(drawer());
  ASSERT_TRUE(ui_.click("crop_cancel", drawer()));
  EXPECT_FALSE(open_);
  EXPECT_FALSE(result_);
}

TEST(CropHost, TheResultGoesToSetAvatarAndTheStateIsDroppedOrKept) {
  testui::HeadlessUi ui;
  std::optional<avatarcrop::CropState> crop = state_of(640, 480);
  std::vector<std::pair<std::size_t, std::string>> calls;
  // Records the size of the PNG and its name, enough to show that the call came once and was not
  // empty.
  const avatarcrop::SetAvatar set = [&](std::vector<std::uint8_t> png, std::string name) {
    calls.emplace_back(png.size(), std::move(name));
  };
  auto frame = [&] { avatarcrop::host_dialog(ui.ctx(), crop, set); };
  ui.frame(frame);
  ui.frame(frame);
  EXPECT_TRUE(crop) << "kept while open";
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(ui.click("crop_apply", frame));
  // Applying hands the result over and empties the optional, so the caller needs no flag of its
  // own for the open dialog.
  EXPECT_FALSE(crop);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GT(calls[0].first, 0u);
  EXPECT_EQ(calls[0].second, "/home/я/Фото/снимок.jpg.png");

  // A new state in the same optional brings the dialog back after it was closed.
  crop = state_of(640, 480);
  ui.frame(frame);
  ASSERT_TRUE(ui.click("crop_cancel", frame));
  EXPECT_FALSE(crop);
  EXPECT_EQ(calls.size(), 1u) << "cancel sends nothing";
  // No state: nothing drawn.
  ui.frame(frame);
  EXPECT_FALSE(ui.ctx().items().find("crop_square"));
}

}  // namespace
