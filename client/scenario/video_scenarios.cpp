// "video_tiles_1", "video_tiles_3", "video_tiles_7", "video_own_tile" and
// "video_hint": the video grid above a channel's messages with one, three
// and seven broadcasts (colour bars, a landscape-shaped and a turned
// picture among them), the own tile hovered with its "Источник" and "Стоп",
// and a tile whose codec this machine cannot decode.

#include <fmt/format.h>

#include <memory>

#include "imgui.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "ui/video/video_tiles.h"

namespace scenario {

namespace {

// Colour bars of `w` × `h`, the first bar tinted by `seed` so tiles differ.
std::vector<std::uint8_t> tile_bars(int w, int h, int seed) {
  static constexpr std::uint8_t kBars[7][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                               {235, 16, 235},  {235, 16, 16},  {16, 16, 235}};
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      const int bar = x * 7 / w;
      const auto& c = kBars[(bar + seed) % 7];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  return px;
}

struct TileGridDemo {
  std::size_t count = 1;
  bool own = false;      // the first tile is the user's own, hovered
  bool hint = false;     // the second sender's codec cannot be decoded
  std::map<std::uint64_t, ui::VideoPicture> textures;
  ui::VideoPicture own_preview;
};

void draw_tile_grid(uictx::Context& ctx, TileGridDemo& d) {
  if (d.textures.empty() && ctx.shared().textures) {
    for (std::size_t i = 0; i < d.count; ++i) {
      // Wide pictures, and one turned one (360 × 640) among seven.
      const int w = (d.count == 7 && i == 3) ? 360 : 640, h = (d.count == 7 && i == 3) ? 640 : 360;
      auto t = ctx.shared().textures->upload(fmt::format("tile_{}", i), tile_bars(w, h, static_cast<int>(i)), w, h);
      d.textures[40 + i] = ui::VideoPicture{t, w, h};
    }
    if (d.own) d.own_preview = d.textures[40];
  }
  ui::VideoGridInputs in;
  in.own_id = d.own ? std::optional<std::uint64_t>(40) : std::nullopt;
  in.member_names = {{40, "Анна"}, {41, "Борис"}, {42, "Вера"}, {44, "Дмитрий"}};
  for (const auto& [id, pic] : d.textures) in.order.push_back(id);
  in.textures = &d.textures;
  in.own_preview = d.own_preview;
  in.requests[41] = video::vdec::StreamRequest{1280, 720, 30, 4};
  in.requests[42] = video::vdec::StreamRequest{1920, 1080, 24, 14};
  if (d.hint) {
    in.requests[41] = {};
    in.requests[41].failed_codec = 2;
  }
  in.accent = theme::accent_colour(0);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("Главное окно", nullptr, ImGuiWindowFlags_NoDecoration);
  if (d.own) {
    // The pointer rests on the own tile.
    ImGui::GetIO().MousePos = ImVec2(ImGui::GetCursorScreenPos().x + 120, ImGui::GetCursorScreenPos().y + 90);
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  (void)ui::draw_video_tiles(ctx, ui::decide_video_grid(in, avail.x, avail.y));
  for (int i = 0; i < 12; ++i) ImGui::Text("Сообщение %d: встречаемся у моста в восемь", i);
  ImGui::End();
}

void add_tile_grid(const char* name, std::size_t count, bool own, bool hint) {
  auto d = std::make_shared<TileGridDemo>();
  d->count = count;
  d->own = own;
  d->hint = hint;
  register_scenario(Scenario{name, [d](uictx::Context& ctx, int) { draw_tile_grid(ctx, *d); }, std::nullopt, {}, {}});
}

}  // namespace

void register_video_scenarios() {
  add_tile_grid("video_tiles_1", 1, false, false);
  add_tile_grid("video_tiles_3", 3, false, false);
  add_tile_grid("video_tiles_7", 7, false, false);
  add_tile_grid("video_own_tile", 2, true, false);
  add_tile_grid("video_hint", 2, false, true);
}

}  // namespace scenario
