// art_scenario: a window that draws every embedded picture and every
// channel-theme icon through the real texture path (decode, upload on the
// GUI thread, OpenGL), on a fixed grid the window test knows:
//   cell k of the 77 pictures, then the 6 stills, then the 6 sheets, lies at
//   (kCell * (k % kColumns), kCell * (k / kColumns)), kCell × kCell points;
//   sheets show their frame 5, the other pictures whole (posters squeezed
//   into the square so every cell is filled).

#include "art/art.h"
#include "imgui.h"
#include "scenario/scenario.h"
#include "theme_icons/theme_icons.h"

namespace {

constexpr float kCell = 48;
constexpr int kColumns = 16;

void image_at(const uictx::TextureHandle& tex, int k, ImVec2 uv0, ImVec2 uv1) {
  if (!tex) return;
  const ImVec2 p(kCell * static_cast<float>(k % kColumns), kCell * static_cast<float>(k / kColumns));
  ImGui::GetWindowDrawList()->AddImage(tex->imgui_id(), p, ImVec2(p.x + kCell, p.y + kCell), uv0, uv1);
}

void draw_all(art::ArtCache& art_cache, theme_icons::ThemeIconCache& icon_cache, uictx::Context& ctx) {
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("art", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
  int k = 0;
  for (auto name : art::ART_NAMES) {
    const auto tex = art_cache.texture(ctx, name);
    if (art::is_sheet(name)) {
      const auto uv = art::sheet_frame_uv(5);
      image_at(tex, k, uv.min, uv.max);
    } else {
      image_at(tex, k, {0, 0}, {1, 1});
    }
    ++k;
  }
  for (bool anim : {false, true})
    for (std::uint8_t c = 0; c < theme_icons::kThemeCount; ++c, ++k) {
      const auto tex = icon_cache.texture(ctx, c, anim);
      if (anim) {
        const auto uv = art::sheet_frame_uv(5);
        image_at(tex, k, uv.min, uv.max);
      } else {
        image_at(tex, k, {0, 0}, {1, 1});
      }
    }
  // And a sticker through the drawing call the chat uses, below the grid.
  ImGui::SetCursorPos({0, kCell * 6});
  art::draw_sticker(ctx, art_cache, "stk_rocket", 96);
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace

int main(int argc, char** argv) {
  // The caches live as long as the run, as App's do in the program.
  art::ArtCache art_cache;
  theme_icons::ThemeIconCache icon_cache;
  scenario::register_scenario(scenario::Scenario{
      "art", [&](uictx::Context& ctx, int) { draw_all(art_cache, icon_cache, ctx); }, std::nullopt, {}, {}});
  return scenario::main_with_args(argc, argv);
}
