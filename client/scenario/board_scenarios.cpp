// "board_photos", "board_participants", "board_memo": the channel board's
// three tabs over a demo channel, drawn with the board's own decide and
// draw; the photos tab shows a scheme decoded through the map path.

#include <cmath>
#include <memory>
#include <string>

#include "files/png_codec.h"
#include "imgui.h"
#include "scenario/demo_scenarios.h"
#include "scenario/scenario.h"
#include "theme/palette.h"
#include "ui/tablet/board_keys.h"
#include "ui/tablet/board_window.h"
#include "uictx/texture.h"

namespace scenario {

namespace {

// Builds the same data for all three tabs. The ids tie it to setup_tab: channel 7 is the one
// marked there as requested, and map 5001 is listed, held and selected.
ui::tablet::BoardData demo_board() {
  ui::tablet::BoardData d;
  d.channel = 7;
  d.channel_name = "Штаб рейда";
  d.can_edit = true;
  d.theme = 2;
  d.maps = {{5001, "Схема высоты 312", 1'288'490}, {5002, "Скрин точки сбора", 734'003}, {5003, "Маршрут", 912}};
  d.held_maps = {5001};
  // Order matters: setup_tab stores 2 to open the editor on "Связист", which sits at zero-based
  // position 2 and has the empty text.
  d.roles = {{"Командир", 1, "Ведёт отряд, выбирает цели и следит за временем."},
             {"Медик", 2, "Держится за штурмом, поднимает раненых и докладывает о потерях."},
             {"Связист", 5, ""},
             {"Разведчик", 0, "Идёт первым, метит противника на карте."}};
  // Role names repeat those in d.roles exactly. The rows also cover a missing role and an empty
  // name.
  d.participants = {{"Ястреб", std::string("Командир"), true, 1, true},
                    {"ёлка", std::string("Медик"), false, 2, false},
                    {"Grom", std::nullopt, false, 4, true},
                    {"", std::nullopt, false, 0, false},
                    {"Сова", std::string("Разведчик"), false, 11, false}};
  return d;
}

// A scheme: a dark field with a grid, a route and three marks.
files::Image demo_scheme() {
  files::Image img;
  img.width = 1600;
  img.height = 1000;
  img.layout = files::PixelLayout::Rgba8;
  img.pixels.resize(std::size_t(img.width) * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 4];
      const bool grid = x % 100 < 3 || y % 100 < 3;
      // The sine makes this a double subtraction, so rows above the curve don't wrap around as
      // unsigned values would. At x = 0 the curve is at y = 500, and the test below colours rows
      // 492 to 508.
      const double route = std::abs(y - (500 + 300 * std::sin(x / 260.0)));
      const double mark = std::min({std::hypot(x - 300.0, y - 620.0), std::hypot(x - 900.0, y - 260.0), std::hypot(x - 1350.0, y - 760.0)});
      std::uint8_t r = 34, g = 58, b = 44;
      // Later tests overwrite earlier ones, so a ring covers the route and the route covers the
      // grid.
      if (grid) r = 60, g = 92, b = 70;
      if (route < 9) r = 242, g = 169, b = 0;
      if (mark < 40 && mark > 28) r = 255, g = 77, b = 94;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  return img;
}

void setup_tab(uictx::Context& ctx, std::uint8_t tab) {
  ctx.memory().set<std::uint8_t>("tablet_tab", tab);
  ctx.memory().set<std::uint32_t>("tablet_maps_req_ch", 7);  // the list is there already
  // The memo with the editor open on the role without a duty.
  if (tab == 2) ctx.memory().set<std::uint64_t>(ui::tablet::kDutyEditKey, 2);
  // The other tabs need only the memory values above; the picture work below is for the photos
  // tab.
  if (tab != 0) return;
  ctx.memory().set<std::uint64_t>("tablet_sel_map", 5001);
  const auto png = files::encode_png(demo_scheme());
  // If encoding, decoding or upload fails, or there is no texture store, setup ends early with map
  // 5001 selected but no texture set for it.
  if (!png || !ctx.shared().textures) return;
  auto picture = ui::tablet::decode_map(*png);
  if (!picture) return;
  auto tex = ctx.shared().textures->upload(ui::tablet::map_texture_name(5001), picture->pixels,
                                           static_cast<int>(picture->width), static_cast<int>(picture->height));
  if (tex) ui::tablet::set_current_map_texture(ctx, 5001, std::move(tex));
}

void draw_board_frame(uictx::Context& ctx, int frame) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("board", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  // Data and view are rebuilt each frame, so what setup_tab chose reaches the board through the
  // context's memory.
  const auto view = ui::tablet::decide_board(demo_board(), ui::tablet::read_board_memory(ctx), theme::accent());
  (void)ui::tablet::board_viewport_ui(ctx, view, frame / 30.0);
  ImGui::End();
}

}  // namespace

void register_board_scenarios() {
  const std::pair<const char*, std::uint8_t> tabs[] = {{"board_photos", 0}, {"board_participants", 1}, {"board_memo", 2}};
  for (const auto& [name, tab] : tabs) {
    // A plain copy for the lambda to capture by value, so it doesn't depend on the local array
    // once this function returns.
    const std::uint8_t t = tab;
    register_scenario(Scenario{name, draw_board_frame, std::nullopt, {}, [t](uictx::Context& ctx) { setup_tab(ctx, t); }});
  }
}

}  // namespace scenario
