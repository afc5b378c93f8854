// The full-window views and their boxes: the viewer's zoom, pan and fit,
// its worker (one decode per opening, a failure kept, the texture made on a
// later frame), its close rules; the video view's statistics line, fill
// and controls; the own tile's buttons and opacity; the drop hint.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "app/file_picks.h"
#include "files/png_codec.h"
#include "headless_ui.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "theme/theme.h"
#include "ui/views/views.h"

namespace {

using ui::ViewRect;

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) {
  files::Image img;
  img.width = w;
  img.height = h;
  img.layout = files::PixelLayout::Rgba8;
  img.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0x80);
  return files::encode_png(img).value();
}

TEST(PhotoViewer, ZoomOneShowsASmallPhotoAtItsPixelSizeAndFitsALargeOne) {
  struct Case {
    const char* name;
    int w, h;
    ViewRect expect;
  };
  const float no_pan[2] = {0, 0};
  const ViewRect window{0, 0, 1000, 800};
  const Case cases[] = {
      {"small: its pixels", 400, 300, {300, 250, 400, 300}},
      {"wide: fitted to the width", 4000, 1000, {0, 275, 1000, 250}},
      {"tall: fitted to the height", 1000, 4000, {400, 0, 200, 800}},
      {"exactly the window", 1000, 800, {0, 0, 1000, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::photo_rect(c.w, c.h, window, 1.0f, no_pan), c.expect);
  }
}

TEST(PhotoViewer, TheWheelStaysWithinItsRangeAndZoomsAroundThePhotosCentre) {
  struct Case {
    const char* name;
    float zoom, dy, expect;
  };
  const Case cases[] = {
      {"no turn", 1.0f, 0, 1.0f},
      {"50 points up", 1.0f, 50, 1.05f},
      {"100 points down", 2.0f, -100, 1.8f},
      {"far down stops at 0.2", 1.0f, -5000, 0.2f},
      {"far up stops at 8", 1.0f, 1e6f, 8.0f},
      {"at 8 further up", 8.0f, 500, 8.0f},
      {"at 0.2 further down", 0.2f, -999, 0.2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ui::photo_wheel_zoom(c.zoom, c.dy), c.expect, 1e-5);
  }
  // Many turns either way never leave the range.
  float z = 1.0f;
  for (int i = 0; i < 200; ++i) z = ui::photo_wheel_zoom(z, 300);
  EXPECT_EQ(z, 8.0f);
  for (int i = 0; i < 200; ++i) z = ui::photo_wheel_zoom(z, -300);
  EXPECT_EQ(z, 0.2f);
  // The centre (window centre plus pan) stays where it is at any zoom.
  const float pan[2] = {120, -40};
  for (float zoom : {0.2f, 1.0f, 3.5f, 8.0f}) {
    const ViewRect r = ui::photo_rect(800, 600, {0, 0, 1000, 800}, zoom, pan);
    EXPECT_NEAR(r.x + r.width / 2, 500 + 120, 1e-3);
    EXPECT_NEAR(r.y + r.height / 2, 400 - 40, 1e-3);
    EXPECT_NEAR(r.width, 800 * zoom, 1e-3);
  }
}

TEST(PhotoViewer, PanningIsNotLimited) {
  const float far[2] = {-5000, 9000};
  const ViewRect r = ui::photo_rect(400, 300, {0, 0, 1000, 800}, 1.0f, far);
  EXPECT_EQ(r, (ViewRect{300 - 5000, 250 + 9000, 400, 300}));  // wholly out of the window, still there
}

// The viewer's fields as the main window holds them.
struct Viewer {
  float zoom = 1.0f;
  float pan[2] = {0, 0};
  uictx::TextureHandle texture;
  std::optional<std::uint64_t> texture_id;
  std::set<std::uint64_t> failed;
  std::shared_ptr<ui::PhotoJob> job;
  ui::PhotoViewerFields fields() { return {zoom, pan, texture, texture_id, failed, job}; }
};

struct ViewerRig {
  testui::HeadlessUi ui{1000, 800, true};
  Viewer v;
  std::atomic<int> decodes{0};
  std::optional<std::vector<std::uint8_t>> bytes;  // offered while the viewer asks for them
  std::uint64_t id = 9;
  ui::PhotoViewerIntents last;
  ui::PhotoDecoder counting() {
    return [this](std::span<const std::uint8_t> b) {
      ++decodes;
      return avatar_decode(b);
    };
  }
  static std::optional<files::Image> avatar_decode(std::span<const std::uint8_t> b) {
    auto r = files::decode_image(b, files::PixelLayout::Rgba8);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  std::function<void()> draw() {
    return [this] {
      std::optional<std::vector<std::uint8_t>> give;
      if (ui::photo_viewer_needs_bytes(id, v.texture, v.texture_id, v.failed, v.job)) give = bytes;
      auto out = ui::draw_photo_viewer(ui.ctx(), {0, 0, 1000, 800}, v.fields(), give, id);
      last.close |= out.close;
      // The decode is App's (app::apply_picks): asked for, the job goes into the fields.
      if (out.decode) {
        EXPECT_EQ(out.decode->photo_id, id);
        EXPECT_FALSE(v.job) << "the draw started no worker of its own";
        v.job = app::start_photo_job(out.decode->photo_id, std::move(out.decode->bytes), counting());
      }
    };
  }
  // Frames until the worker's outcome is taken (bounded: 10 s).
  void settle() {
    for (int i = 0; i < 1000; ++i) {
      ui.frame(draw());
      if (!v.job && (v.texture || !v.failed.empty())) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the worker did not finish";
  }
  bool shows(const char* label) { return ui.ctx().items().find(label).has_value(); }
};

// The viewer's hint is read over any photo: its text against its backing
// laid over a white picture and over a black one keeps a contrast of at
// least 4.5:1 (the grey text alone had about 2:1 on a light photo).
TEST(PhotoViewerDraw, TheHintReadsOverLightAndDarkPhotos) {
  auto linear = [](double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](double r, double g, double b) { return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b); };
  const auto t = ui::kPhotoHintText, k = ui::kPhotoHintBacking;  // premultiplied
  for (const double photo : {255.0, 200.0, 0.0}) {
    SCOPED_TRACE(photo);
    const double keep = 1.0 - k.a / 255.0;
    const double bg = luminance(k.r + photo * keep, k.g + photo * keep, k.b + photo * keep);
    const double fg = luminance(t.r, t.g, t.b);
    EXPECT_GE((std::max(fg, bg) + 0.05) / (std::min(fg, bg) + 0.05), 4.5);
  }
  ViewerRig r;
  r.ui.frame(r.draw());
  const auto hint = r.ui.ctx().items().find("photo_hint");
  ASSERT_TRUE(hint);
  EXPECT_GT(hint->y0, 700);  // along the bottom
}

TEST(PhotoViewerDraw, WithoutBytesItSaysItIsLoading) {
  ViewerRig r;
  r.ui.frame(r.draw());
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.shows("photo_loading"));
  EXPECT_FALSE(r.v.job);
  EXPECT_EQ(r.decodes, 0);
  EXPECT_FALSE(r.v.texture);
}

TEST(PhotoViewerDraw, APhotoIsDecodedOnceOnItsWorkerAndUploadedInALaterFrame) {
  ViewerRig r;
  r.bytes = png_of(5000, 100);
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.v.job);  // the frame handed the bytes over and did not wait
  r.settle();
  ASSERT_TRUE(r.v.texture);
  EXPECT_EQ(r.v.texture_id, 9u);
  EXPECT_EQ(r.v.texture->name, "photo_9");
  EXPECT_EQ(r.v.texture->width, 4096);  // the longer side fitted to 4,096
  EXPECT_EQ(r.v.texture->height, 82);
  EXPECT_FALSE(r.shows("photo_loading") || r.shows("photo_failed"));
  for (int i = 0; i < 5; ++i) r.ui.frame(r.draw());
  EXPECT_EQ(r.decodes, 1);
}

TEST(PhotoViewerDraw, UndecodableBytesFailOnceAndSaySo) {
  ViewerRig r;
  r.bytes = std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  r.settle();
  EXPECT_TRUE(r.v.failed.contains(9));
  EXPECT_FALSE(r.v.texture);
  for (int i = 0; i < 5; ++i) r.ui.frame(r.draw());
  EXPECT_EQ(r.decodes, 1);  // never tried again
  EXPECT_TRUE(r.shows("photo_failed"));
  EXPECT_EQ(ui::photo_viewer_message(9, false, r.v.failed), std::optional<std::string>("Не удалось открыть фото"));
  EXPECT_EQ(ui::photo_viewer_message(9, false, {}), std::optional<std::string>("Загружаю фото…"));
  EXPECT_EQ(ui::photo_viewer_message(9, true, {}), std::nullopt);
  // An emptied failure set (the connection's reset) lets it be tried again.
  r.v.failed.clear();
  r.settle();
  EXPECT_EQ(r.decodes, 2);
}

TEST(PhotoViewerDraw, TheWheelZoomsADragPansASingleClickKeepsADoubleClickCloses) {
  ViewerRig r;
  r.bytes = png_of(400, 300);
  r.settle();
  ASSERT_TRUE(r.v.texture);
  ASSERT_TRUE(r.ui.wheel("photo_view", 2, r.draw()));  // two notches: 100 points
  EXPECT_NEAR(r.v.zoom, 1.1f, 1e-5);
  ASSERT_TRUE(r.ui.drag("photo_view", {40, 20}, r.draw()));
  EXPECT_EQ(r.v.pan[0], 40.0f);
  EXPECT_EQ(r.v.pan[1], 20.0f);
  r.ui.advance(1.0);  // the drag's press is no first half of a double click
  ASSERT_TRUE(r.ui.click("photo_view", r.draw()));
  EXPECT_FALSE(r.last.close);
  r.ui.advance(1.0);  // no double click with the click before
  ASSERT_TRUE(r.ui.double_click("photo_view", r.draw()));
  EXPECT_TRUE(r.last.close);
}

TEST(Lightbox, TheStatisticsLineByLossAndWidth) {
  struct Case {
    const char* name;
    std::optional<ui::StreamStats> stats;
    std::optional<std::string> text;
    theme::Colour colour;
  };
  const Case cases[] = {
      {"loss 10: short and muted", ui::StreamStats{1280, 720, 30, 10}, "1280×720 · 30 к/с", theme::Palette::MUTED},
      {"loss 11: long and red", ui::StreamStats{1920, 1080, 24, 11}, "1920×1080 · 24 к/с · потери 11%",
       theme::Palette::DANGER},
      {"loss 0", ui::StreamStats{640, 360, 0, 0}, "640×360 · 0 к/с", theme::Palette::MUTED},
      {"width 0: no line", ui::StreamStats{0, 720, 30, 50}, std::nullopt, {}},
      {"no statistics", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = ui::stream_stats_line(c.stats);
    ASSERT_EQ(line.has_value(), c.text.has_value());
    if (!line) continue;
    EXPECT_EQ(line->text, *c.text);
    EXPECT_EQ(line->colour, c.colour);
  }
}

TEST(Lightbox, ThePictureFillsTheWindowEnlargedWithoutLimit) {
  EXPECT_EQ(ui::lightbox_rect(160, 90, {0, 0, 1920, 1080}), (ViewRect{0, 0, 1920, 1080}));  // × 12
  EXPECT_EQ(ui::lightbox_rect(100, 100, {0, 0, 1000, 800}), (ViewRect{100, 0, 800, 800}));
  EXPECT_EQ(ui::lightbox_rect(3840, 1080, {0, 0, 1280, 800}), (ViewRect{0, 220, 1280, 360}));
  EXPECT_EQ(ui::lightbox_rect(0, 100, {0, 0, 1000, 800}).width, 0);
}

TEST(Lightbox, TheOwnBroadcastHasNeitherStatisticsNorSoundControls) {
  const ui::StreamStats s{1280, 720, 30, 2};
  const auto own = ui::decide_lightbox({}, 1280, 720, 1, 1, s, {}, {});
  EXPECT_TRUE(own.own);
  EXPECT_FALSE(own.stats);
  EXPECT_FALSE(own.sound);
  const auto other = ui::decide_lightbox({}, 1280, 720, 4, 1, s, {4}, {});
  EXPECT_FALSE(other.own);
  ASSERT_TRUE(other.stats);
  ASSERT_TRUE(other.sound);
  EXPECT_TRUE(other.sound->sound_off);
}

TEST(LightboxDraw, AClickClosesButTheSoundControlsAreTheirs) {
  testui::HeadlessUi ui(1000, 800);
  const auto view = ui::decide_lightbox({}, 1280, 720, 4, 1, ui::StreamStats{1280, 720, 30, 2}, {}, {});
  ui::LightboxIntents got;
  auto draw = [&] {
    const auto out = ui::draw_lightbox(ui.ctx(), {0, 0, 1000, 800}, view);
    got.close |= out.close;
    if (out.sound && out.sound->toggle_sound) got.sound = out.sound;
  };
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_TRUE(ui.ctx().items().find("video_stats"));
  const auto stats = *ui.ctx().items().find("video_stats");
  EXPECT_NEAR(stats.x0, 14, 1);
  EXPECT_NEAR(stats.y0, 12, 1);
  const auto button = ui.ctx().items().find("stream_sound#4");
  ASSERT_TRUE(button);
  EXPECT_GE(button->x0, 1000 - 160 - 1);
  EXPECT_LE(button->y1, 36 + 1);
  ASSERT_TRUE(ui.click("stream_sound#4", draw));
  EXPECT_TRUE(got.sound);
  EXPECT_FALSE(got.close);
  ASSERT_TRUE(ui.click("video_fullscreen", draw));
  EXPECT_TRUE(got.close);
}

// The full-screen video's close hint lies on the photo viewer's dark plate
// in its light text (grey alone is lost on a light picture).
TEST(LightboxDraw, TheCloseHintLiesOnADarkPlate) {
  testui::HeadlessUi ui(1000, 800);
  const auto view = ui::decide_lightbox({}, 1280, 720, 4, 1, ui::StreamStats{1280, 720, 30, 2}, {}, {});
  auto draw = [&] { (void)ui::draw_lightbox(ui.ctx(), {0, 0, 1000, 800}, view); };
  ui.frame(draw);
  ui.frame(draw);
  const auto hint = ui.ctx().items().find("video_hint");
  ASSERT_TRUE(hint);
  EXPECT_GT(hint->y0, 700);  // along the bottom
  ui.ctx().make_current();
  bool plate = false, text = false;
  const ImU32 plate_col = theme::im(ui::kPhotoHintBacking), text_col = theme::im(ui::kPhotoHintText);
  for (const ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active || !w->DrawList) continue;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
      const bool near = v.pos.x >= hint->x0 - 12 && v.pos.x <= hint->x1 + 12 && v.pos.y >= hint->y0 - 6 && v.pos.y <= hint->y1 + 6;
      if (!near) continue;
      plate = plate || v.col == plate_col;
      text = text || v.col == text_col;
    }
  }
  EXPECT_TRUE(plate) << "no plate under the hint";
  EXPECT_TRUE(text) << "the hint is not in the plate's text colour";
}

TEST(OwnTile, OpacityIsClampedAndANonFiniteOneIsOpaque) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {{0.5f, 0.5f}, {1.7f, 1.0f}, {-0.3f, 0.0f}, {0.0f, 0.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                        {std::numeric_limits<float>::infinity(), 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ui::tile_box_opacity(c.in), c.out);
  }
}

TEST(OwnTile, EachButtonSetsItsFlagForTheFrameOfItsClick) {
  testui::HeadlessUi ui(1000, 800);
  bool source = false, stop = false;
  int sources = 0, stops = 0;
  auto draw = [&] {
    ui::show_tile_area_alt(ui.ctx(), {100, 100}, 1.0f, source, stop);
    sources += source;
    stops += stop;
  };
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_EQ(sources + stops, 0);
  ASSERT_TRUE(ui.click("own_tile_stop", draw));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(sources, 0);
  ui.frame(draw);
  EXPECT_FALSE(stop);  // false again in the next frame
  ASSERT_TRUE(ui.click("own_tile_source", draw));
  EXPECT_EQ(sources, 1);
  EXPECT_EQ(stops, 1);
}

TEST(FileDropHint, TheTextByChannelAndTheLabelInTheCurrentAccent) {
  EXPECT_EQ(ui::file_drop_hint_text(true), "Отпусти — подписать и отправить в канал");
  EXPECT_EQ(ui::file_drop_hint_text(false), "Войди в канал, чтобы отправить файл");
  testui::HeadlessUi ui(1000, 800);
  // The label's glyphs carry the accent of the frame they are drawn in.
  auto accent_drawn = [&](std::uint8_t index) {
    theme::set_accent(ui.ctx(), index);
    bool found = false;
    ui.frame([&] {
      ui::show_overlay_area(ui.ctx(), {500, 400}, ui::file_drop_hint_text(true));
      ImGuiWindow* w = ImGui::FindWindowByName("file_drop_overlay");
      ASSERT_NE(w, nullptr);
      const ImU32 want = theme::im(theme::accent());
      for (const auto& v : w->DrawList->VtxBuffer) found |= v.col == want;
    });
    return found;
  };
  EXPECT_TRUE(accent_drawn(1));
  EXPECT_TRUE(accent_drawn(4));
  EXPECT_NE(theme::accent_colour(1), theme::accent_colour(4));
  const auto hint = ui.ctx().items().find("file_drop_hint");
  ASSERT_TRUE(hint);
  EXPECT_NEAR((hint->x0 + hint->x1) / 2, 500, 8);  // the box is centred where it was placed
}

}  // namespace
