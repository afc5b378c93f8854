// The video grid as tables (columns, heights, the picture fitted into its
// cell, labels, the statistics line, the missing decoder's hint, what the
// own tile leaves out) and on the headless GUI (a click makes a tile full
// screen, the own tile's controls fade in and out and are gone below 0.01,
// another's tile offers its sound while hovered, the own-video body).

#include <gtest/gtest.h>

#include <array>

#include "headless_ui.h"
#include "imgui.h"
#include "layout_audit.h"
#include "theme/theme.h"
#include "ui/video/video_tiles.h"
#include "ui/video/video_texture.h"
#include "uictx/item_registry.h"

namespace {

uictx::TextureHandle texture(int w, int h) {
  auto t = std::make_shared<uictx::Texture>();
  t->id = 7;
  t->width = w;
  t->height = h;
  return t;
}

struct Grid {
  std::map<std::uint64_t, ui::VideoPicture> textures;
  ui::VideoGridInputs in;
  explicit Grid(std::size_t n, int w = 1280, int h = 720) {
    for (std::uint64_t id = 10; id < 10 + n; ++id) {
      textures[id] = ui::VideoPicture{texture(w, h), w, h};
      in.order.push_back(id);
    }
    in.textures = &textures;
  }
};

TEST(VideoTiles, ColumnsRowsAndHeightFollowTheCount) {
  struct Row {
    std::size_t n;
    int columns, rows;
  };
  const Row rows[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2}, {6, 3, 2}, {7, 4, 2}, {8, 4, 2}};
  for (const auto& r : rows) {
    Grid g(r.n);
    const auto v = ui::decide_video_grid(g.in, 800, 600);
    EXPECT_EQ(v.columns, r.columns) << r.n;
    EXPECT_EQ(v.rows, r.rows) << r.n;
    EXPECT_EQ(v.tiles.size(), r.n);
    EXPECT_EQ(v.width, 800);
  }
  EXPECT_FLOAT_EQ(ui::decide_video_grid(Grid(7).in, 800, 600).height, 400.0f);  // min(600·2/3, 450)
  EXPECT_FLOAT_EQ(ui::decide_video_grid(Grid(1).in, 800, 600).height, 300.0f);  // one row: half
  EXPECT_FLOAT_EQ(ui::decide_video_grid(Grid(3).in, 800, 600).height, 400.0f);
  // Three tiles: the fourth cell stays empty; tiles left to right, top to bottom.
  const auto three = ui::decide_video_grid(Grid(3).in, 800, 600);
  EXPECT_EQ(three.tiles[2].x0, 0);
  EXPECT_EQ(three.tiles[2].y0, 200);
  EXPECT_EQ(three.tiles[1].x0, 400);
  EXPECT_EQ(ui::decide_video_grid(Grid(0).in, 800, 600).height, 0);
}

TEST(VideoTiles, APictureIsFittedIntoItsCellAndCentred) {
  ui::VideoTileView t;
  t.x1 = 400;
  t.y1 = 300;
  t.picture = {texture(1920, 1080), 1920, 1080};
  ui::fit_tile_picture(t);
  EXPECT_FLOAT_EQ(t.img_w, 400);
  EXPECT_FLOAT_EQ(t.img_h, 225);
  EXPECT_FLOAT_EQ(t.img_y, 37.5f);
  EXPECT_FLOAT_EQ(t.img_x, 0);
  // Enlarged as well: a small picture fills the cell's height.
  t.picture = {texture(160, 120), 160, 120};
  ui::fit_tile_picture(t);
  EXPECT_FLOAT_EQ(t.img_w, 400);
  EXPECT_FLOAT_EQ(t.img_h, 300);
}

TEST(VideoTiles, LabelsNameTheMemberOrTheThemesNounAndTheOwnTile) {
  ui::VideoGridInputs in;
  in.member_names[5] = "Анна";
  EXPECT_EQ(ui::video_tile_label(in, 42, false), "участник #42");
  EXPECT_EQ(ui::video_tile_label(in, 5, false), "Анна");
  EXPECT_EQ(ui::video_tile_label(in, 5, true), "Анна (ты)");
  in.theme = 2;
  EXPECT_EQ(ui::video_tile_label(in, 42, false), "боец #42");
}

TEST(VideoTiles, StatisticsLineHintAndWhatTheOwnTileLeavesOut) {
  struct Row {
    const char* name;
    video::vdec::StreamRequest r;
    std::optional<std::string> stats;
    bool red = false;
    std::optional<std::string> hint;
  };
  video::vdec::StreamRequest a{1280, 720, 30, 10};
  video::vdec::StreamRequest b{1280, 720, 30, 11};
  video::vdec::StreamRequest h264{};
  h264.failed_codec = 1;
  video::vdec::StreamRequest hevc{};
  hevc.failed_codec = 2;
  const Row rows[] = {
      {"loss 10: grey", a, "1280×720 · 30 к/с"},
      {"loss 11: red with the loss", b, "1280×720 · 30 к/с · потери 11%", true},
      {"H.264 missing", h264, std::nullopt, false, "Нет декодера H.264\nнужен libavcodec с декодером H.264"},
      {"HEVC missing", hevc, std::nullopt, false, "Нет декодера HEVC\nнужен libavcodec с декодером HEVC"},
  };
  for (const auto& r : rows) {
    Grid g(1);
    g.in.requests[10] = r.r;
    const auto v = ui::decide_video_grid(g.in, 800, 600);
    ASSERT_EQ(v.tiles.size(), 1u);
    EXPECT_EQ(v.tiles[0].stats, r.stats) << r.name;
    if (r.stats) EXPECT_EQ(v.tiles[0].stats_colour == theme::Palette::DANGER, r.red) << r.name;
    EXPECT_EQ(v.tiles[0].hint, r.hint) << r.name;
    EXPECT_TRUE(v.tiles[0].sound) << r.name;
  }
  // The own tile: the own preview, never a line, a hint or the sound.
  Grid g(1);
  g.in.own_id = 10;
  g.in.requests[10] = b;
  g.in.requests[10].failed_codec = 2;
  g.in.own_preview = {texture(640, 480), 640, 480};
  const auto v = ui::decide_video_grid(g.in, 800, 600);
  ASSERT_EQ(v.tiles.size(), 1u);
  EXPECT_TRUE(v.tiles[0].own);
  EXPECT_EQ(v.tiles[0].picture.width, 640);
  EXPECT_FALSE(v.tiles[0].stats || v.tiles[0].hint || v.tiles[0].sound);
  EXPECT_EQ(v.tiles[0].label, "участник #10 (ты)");
  // Without the own preview the own id gets no tile; a sender without a texture neither.
  g.in.own_preview = {};
  g.in.order.push_back(99);
  EXPECT_TRUE(ui::decide_video_grid(g.in, 800, 600).tiles.empty());
}

TEST(VideoTiles, TextureForASenderIsTheOwnPreviewOrItsPaint) {
  const auto own_tex = texture(640, 480), paint = texture(1280, 720), stale_own = texture(32, 32);
  std::map<std::uint64_t, ui::VideoPicture> paints{
      {7, {paint, 1280, 720}}, {8, {nullptr, 0, 0}}, {5, {stale_own, 32, 32}}};
  const ui::VideoPicture preview{own_tex, 640, 480};
  struct Row {
    const char* name;
    std::uint64_t sender;
    std::optional<std::uint64_t> own_id;
    bool with_preview;
    const std::map<std::uint64_t, ui::VideoPicture>* textures;
    const uictx::Texture* want;
    int want_w;
  };
  const Row rows[] = {
      {"own id: the preview, not a paint under its id", 5, 5, true, &paints, own_tex.get(), 640},
      {"own id without a preview: nothing", 5, 5, false, &paints, nullptr, 0},
      {"another id with a paint", 7, 5, true, &paints, paint.get(), 1280},
      {"a paint before the own id is known", 7, std::nullopt, true, &paints, paint.get(), 1280},
      {"an id without a paint", 9, 5, true, &paints, nullptr, 0},
      {"a recorded entry without a texture", 8, 5, true, &paints, nullptr, 0},
      {"no table", 7, 5, true, nullptr, nullptr, 0},
  };
  for (const auto& r : rows) {
    const auto pic = ui::video_texture_for(r.sender, r.own_id, r.with_preview ? preview : ui::VideoPicture{}, r.textures);
    EXPECT_EQ(pic.texture.get(), r.want) << r.name;
    EXPECT_EQ(pic.width, r.want_w) << r.name;
  }
  EXPECT_EQ(ui::own_preview_picture(own_tex).height, 480);
  EXPECT_FALSE(ui::own_preview_picture(nullptr).texture);
}

class TilesOnScreen : public ::testing::Test {
 protected:
  void SetUp() override { theme::install(ui.ctx(), 0); }
  // The grid in a window over the whole display (in points), as drawn in one frame.
  ui::VideoGridIntents draw(const ui::VideoGridInputs& in) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const auto out = ui::draw_video_tiles(ui.ctx(), ui::decide_video_grid(in, avail.x, avail.y));
    ImGui::End();
    return out;
  }
  ui::VideoGridIntents frame(const ui::VideoGridInputs& in) {
    ui::VideoGridIntents out;
    ui.frame([&] { out = draw(in); });
    return out;
  }
  bool has(const std::string& label) { return ui.ctx().items().find(label).has_value(); }
  testui::HeadlessUi ui{800, 600};
};

TEST_F(TilesOnScreen, AClickMakesTheTileFullScreenAndAHoveredTileOffersItsSound) {
  Grid g(2);
  frame(g.in);
  ASSERT_TRUE(has("chat_video_tile#11"));
  ui::VideoGridIntents got;
  ASSERT_TRUE(ui.click("chat_video_tile#11", [&] {
    if (auto o = draw(g.in); o.fullscreen) got = o;
  }));
  EXPECT_EQ(got.fullscreen, 11u);
  ASSERT_TRUE(ui.hover("chat_video_tile#10", [&] { draw(g.in); }));
  EXPECT_TRUE(has("stream_sound#10"));
  EXPECT_FALSE(has("stream_sound#11"));
}

// Small tiles of a narrow column: a long name stops with "…" (keeping
// eight characters) before the statistics, or above them when both do not
// fit one line; nothing crosses the tile's edge or lies over another text,
// and the hovered tile tells the whole name.
TEST(TilesDrawnNarrow, ALongNameIsCutBeforeTheStatisticsAndHoverTellsIt) {
  for (const std::uint32_t loss : {10u, 11u}) {  // 11: the longer line with the loss
  SCOPED_TRACE(loss);
  testui::HeadlessUi ui{420, 600};
  theme::install(ui.ctx(), 0);
  const std::string name = "Владислав Длиннофамильный-Двойной";
  Grid g(4);
  for (std::uint64_t id = 10; id < 14; ++id) {
    g.in.member_names[id] = name;
    g.in.requests[id] = video::vdec::StreamRequest{1280, 720, 30, loss};
  }
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    (void)ui::draw_video_tiles(ui.ctx(), ui::decide_video_grid(g.in, avail.x, avail.y));
    ImGui::End();
  };
  ui.frame(draw);
  ui.ctx().make_current();
  const auto runs = testui::text_runs();
  const auto faults = testui::audit_text(runs, ui.ctx().items());
  EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
  const auto tile = ui.ctx().items().find("chat_video_tile#10");
  ASSERT_TRUE(tile);
  const testui::TextRun* label = nullptr;
  const testui::TextRun* stats = nullptr;
  for (const auto& r : runs) {
    if (r.rect.cx() < tile->x0 || r.rect.cx() > tile->x1 || r.rect.cy() < tile->y0 || r.rect.cy() > tile->y1) continue;
    if (r.text.rfind("Влад", 0) == 0) label = &r;
    if (r.text.find("к/с") != std::string::npos) stats = &r;
  }
  ASSERT_TRUE(label && stats);
  EXPECT_EQ(label->text.compare(label->text.size() - 3, 3, "…"), 0) << label->text;
  EXPECT_GE(testui::utf8_chars(label->text) - 1, 8u) << label->text;
  const bool apart = label->rect.x1 < stats->rect.x0 || label->rect.y1 <= stats->rect.y0;
  EXPECT_TRUE(apart) << label->text << " runs into " << stats->text;
  EXPECT_LE(stats->rect.x1, tile->x1);
  EXPECT_GE(stats->rect.x0, tile->x0);
  ASSERT_TRUE(ui.hover("chat_video_tile#10", draw));
  ui.frame(draw);
  ui.ctx().make_current();
  bool told = false;
  for (const auto& r : testui::text_runs())
    if (r.window.rfind("##Tooltip", 0) == 0 && r.text == name) told = true;
  EXPECT_TRUE(told) << "the hovered tile does not tell the whole name";
  }
}

TEST_F(TilesOnScreen, TheOwnTilesControlsFadeAndAreGoneBelowOnePercent) {
  Grid g(1);
  g.in.own_id = 10;
  g.in.own_preview = {texture(640, 480), 640, 480};
  frame(g.in);
  EXPECT_FALSE(has("own_tile_source"));  // not hovered: hidden
  ASSERT_TRUE(ui.hover("chat_video_tile#10", [&] { draw(g.in); }));
  for (int i = 0; i < 6; ++i) {
    ui.advance(0.02);
    frame(g.in);
  }
  EXPECT_TRUE(has("own_tile_source"));
  EXPECT_TRUE(has("own_tile_stop"));
  EXPECT_FALSE(has("stream_sound#10"));
  // The pointer leaves: 0.05 s later still fading, after 0.09 s gone.
  ui.move_pointer(2000, 2000);
  ui.advance(0.05);
  frame(g.in);
  EXPECT_TRUE(has("own_tile_source"));
  ui.advance(0.045);
  frame(g.in);
  EXPECT_FALSE(has("own_tile_source"));
}

// Each point of a cell is painted once: by the picture, or by the dark
// fill in its letterbox strips (never both: on a software GL the fill
// under an opaque picture costs a pass over the whole tile; never neither:
// a gap shows the chat through).
TEST_F(TilesOnScreen, ACellIsCoveredOnceByThePictureOrItsLetterbox) {
  struct Row {
    const char* name;
    int w, h;
  };
  const Row rows[] = {{"16:9 wider than the cell", 1280, 720},
                      {"turned, 9:16: strips left and right", 720, 1280},
                      {"4:3", 640, 480}};
  for (const auto& r : rows) {
    Grid g(3, r.w, r.h);
    ui::VideoGridView view;
    std::vector<ImDrawVert> vtx;
    std::vector<std::pair<ImTextureID, std::array<unsigned, 3>>> tris;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      view = ui::decide_video_grid(g.in, avail.x, avail.y);
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      for (auto& t : view.tiles) {
        t.x0 += origin.x, t.x1 += origin.x, t.y0 += origin.y, t.y1 += origin.y;
      }
      ui::draw_video_tiles(ui.ctx(), ui::decide_video_grid(g.in, avail.x, avail.y));
      const ImDrawList* dl = ImGui::GetWindowDrawList();
      vtx.assign(dl->VtxBuffer.begin(), dl->VtxBuffer.end());
      for (const auto& cmd : dl->CmdBuffer)
        for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
          const auto at = cmd.IdxOffset + i;
          tris.push_back({cmd.GetTexID(),
                          {cmd.VtxOffset + dl->IdxBuffer[at], cmd.VtxOffset + dl->IdxBuffer[at + 1],
                           cmd.VtxOffset + dl->IdxBuffer[at + 2]}});
        }
      ImGui::End();
    });
    ASSERT_EQ(view.tiles.size(), 3u) << r.name;
    const ImTextureID picture = texture(1, 1)->imgui_id();
    const ImU32 fill = IM_COL32(11, 13, 18, 255);
    auto inside = [&](const std::array<unsigned, 3>& t, float x, float y) {
      auto edge = [&](unsigned a, unsigned b) {
        const ImVec2 p = vtx[a].pos, q = vtx[b].pos;
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
      };
      const float e0 = edge(t[0], t[1]), e1 = edge(t[1], t[2]), e2 = edge(t[2], t[0]);
      return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
    };
    int points = 0, on_picture = 0;
    for (const auto& tile : view.tiles) {
      // Points off every edge (by a quarter pixel), so a shared edge is no question.
      for (float y = tile.y0 + 0.25f; y < tile.y1; y += 3.0f)
        for (float x = tile.x0 + 0.25f; x < tile.x1; x += 3.0f) {
          int covers = 0, pictures = 0;
          for (const auto& [tex, t] : tris) {
            const bool is_picture = tex == picture;
            if (!is_picture && vtx[t[0]].col != fill) continue;
            if (inside(t, x, y)) ++covers, pictures += is_picture;
          }
          ++points;
          on_picture += pictures;
          ASSERT_EQ(covers, 1) << r.name << " at " << x << "," << y;
        }
    }
    EXPECT_GT(points, 1000) << r.name;
    EXPECT_GT(on_picture, points / 4) << r.name;  // the pictures are there, not only the fill
  }
}

TEST_F(TilesOnScreen, TheOwnVideoBodyWaitsForAPictureAndSaysTheMicrophonesError) {
  ui.frame([&] {
    ImGui::Begin("own");
    ui::draw_own_video(ui.ctx(), {}, std::nullopt);
    ImGui::End();
  });
  EXPECT_TRUE(has("own_video_waiting"));
  EXPECT_FALSE(has("own_video_mic_error"));
  ui.frame([&] {
    ImGui::Begin("own");
    ui::draw_own_video(ui.ctx(), {texture(640, 480), 640, 480}, std::string("микрофон камеры недоступен"));
    ImGui::End();
  });
  EXPECT_TRUE(has("own_video_picture"));
  EXPECT_TRUE(has("own_video_mic_error"));
}

}  // namespace
