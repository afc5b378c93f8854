// theme_gallery: the scenario runner with one scenario, "gallery", that draws
// every styled widget, every icon of the icon font, emoji, the wordmark and
// the speaking glow in one window. With --print-windows it also prints where
// each icon cell lies ("icon NAME X0 Y0 X1 Y1", window pixels, last frame).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "art/art.h"
#include "imgui.h"
#include "scenario/scenario.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "uictx/texture.h"

namespace {

struct Gallery {
  uictx::TextureHandle icon;
  std::unique_ptr<art::ArtCache> art = std::make_unique<art::ArtCache>();  // released with the icon
  bool sound = true, overlay = false;
  // Set at the end of the frame that prints, so the emoji, sticker and icon lines come out
  // together and only once.
  bool printed = false;
};

// A 12 x 12 picture for the icon pill: a green disc with a light rim.
uictx::TextureHandle make_icon(uictx::Context& ctx) {
  // Without a texture manager the handle stays empty, and draw then passes the pill a default
  // texture id.
  if (!ctx.shared().textures) return {};
  std::vector<std::uint8_t> px(12 * 12 * 4, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      // The centre lies between pixels 5 and 6, so the disc is symmetric. In row 5, x = 5 gives d2
      // = 0.5 and is green, x = 1 gives 20.5 and is rim, x = 0 gives 30.5 and keeps the zero alpha
      // the buffer began with.
      const float dx = x - 5.5f, dy = y - 5.5f, d2 = dx * dx + dy * dy;
      std::uint8_t* p = &px[(y * 12 + x) * 4];
      if (d2 <= 30) {
        const bool rim = d2 > 18;
        p[0] = rim ? 230 : 59;
        p[1] = rim ? 250 : 200;
        p[2] = rim ? 230 : 110;
        p[3] = 255;
      }
    }
  return ctx.shared().textures->upload("gallery_icon", px, 12, 12);
}

// Lays out one frame from top to bottom: header, three columns, icon grid. The frame where frame +
// 1 equals frames_hint also prints positions, so a hint of 30 prints when frame is 29; a hint that
// is never reached prints nothing.
void draw(Gallery& g, uictx::Context& ui, int frame, int frames_hint) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("Галерея", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  theme::wordmark(ui, 40, true);
  ImGui::SameLine(300);
  // The group keeps the title, emoji, hint and warning stacked beside the wordmark; without it
  // each new line would return to the left margin.
  ImGui::BeginGroup();
  ImGui::PushFont(theme::text_font(theme::TextStyle::Heading));
  ImGui::TextUnformatted("Галерея виджетов");
  ImGui::PopFont();
  {
    // Colour emoji, the last fallback of every UI font.
    const ImVec2 e0 = ImGui::GetCursorScreenPos();
    ImGui::PushFont(theme::text_font(theme::TextStyle::Heading));
    ImGui::TextUnformatted("😀 ❤️ 🎉 👍🏽 🔥");
    ImGui::PopFont();
    // Reads the box of the last submitted item, so no other item may come between the emoji text
    // and this call.
    const ImVec2 e1 = ImGui::GetItemRectMax();
    if (frame + 1 == frames_hint && !g.printed)
      std::printf("emoji %d %d %d %d\n", static_cast<int>(e0.x), static_cast<int>(e0.y), static_cast<int>(e1.x),
                  static_cast<int>(e1.y));
  }
  theme::hint(ui, "Подсказка мелким шрифтом");
  theme::warning_label(ui, "Предупреждение");
  ImGui::EndGroup();

  ImGui::Columns(3, "cols", false);
  theme::section_header(ui, "Метки");
  theme::accent_label(ui, "Метка акцента");
  theme::accent_label(ui, "Опасная метка", true);
  theme::divider(ui);
  theme::status_dot(ui, theme::Palette::ONLINE);
  ImGui::SameLine();
  theme::status_dot(ui, theme::Palette::DANGER);
  ImGui::SameLine();
  (void)theme::glyph_circle(ui, 32, theme::accent_colour(2), theme::icon::CROWN.utf8);
  ImGui::SameLine();
  (void)theme::glyph_circle(ui, 32, theme::accent_colour(5), "А");
  theme::tag_pill(ui, "админ", theme::accent());
  ImGui::SameLine();
  theme::tag_pill(ui, "бот", theme::accent_colour(3));
  theme::icon_pill(ui, g.icon ? g.icon->imgui_id() : ImTextureID{}, "в эфире", theme::Palette::ONLINE);
  ImGui::SameLine();
  const uictx::TextureHandle role = g.art->texture(ui, art::role_icon_name("Медик"));
  theme::icon_pill(ui, role ? role->imgui_id() : ImTextureID{}, "Медик", theme::accent_colour(7));
  (void)theme::icon_chip(ui, theme::icon::USERS.utf8, "12", theme::accent(), true);
  ImGui::SameLine();
  (void)theme::icon_chip(ui, theme::icon::MICROPHONE_SLASH.utf8, "выкл", theme::Palette::DANGER, false);

  ImGui::NextColumn();
  theme::section_header(ui, "Меню");
  (void)theme::menu_item(ui, theme::icon::COPY.utf8, "Копировать", false, "Ctrl+C");
  (void)theme::menu_item(ui, theme::icon::PUSH_PIN.utf8, "Закрепить", false);
  (void)theme::menu_item(ui, theme::icon::TRASH.utf8, "Удалить", true);
  (void)theme::toggle_row(ui, "Звук уведомлений", g.sound);
  (void)theme::toggle_row(ui, "Оверлей в играх", g.overlay);
  (void)theme::accent_button(ui, "Войти в канал");

  ImGui::NextColumn();
  theme::section_header(ui, "Свечение");
  const double t = 0.3;  // a fixed moment: the picture does not depend on the clock
  ImVec2 p = ImGui::GetCursorScreenPos();
  // Painting through the draw list does not move the cursor, so this reserves the 160 x 70 area
  // for both glow shapes. The first box spans offsets 10 to 50, matching a circle centred at 30
  // with radius 20.
  ImGui::Dummy(ImVec2(160, 70));
  const ImVec2 a0(p.x + 10, p.y + 10), a1(p.x + 50, p.y + 50);
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 30, p.y + 30), 20, theme::im(theme::accent_colour(1)));
  theme::paint_speaking_glow(ui, a0, a1, t);
  const ImVec2 b0(p.x + 70, p.y + 10), b1(p.x + 150, p.y + 55);
  ImGui::GetWindowDrawList()->AddRectFilled(b0, b1, theme::im(theme::Palette::PANEL), 9);
  theme::paint_speaking_glow(ui, b0, b1, t);
  theme::wordmark(ui, 24, false);
  // A sticker message: its text is the code, drawn as the still picture.
  const std::string code = art::sticker_code("stk_rocket");
  if (auto name = art::parse_sticker_code(code)) {
    const ImVec2 s0 = ImGui::GetCursorScreenPos();
    const bool drawn = art::draw_sticker(ui, *g.art, *name, 96);
    if (frame + 1 == frames_hint && !g.printed)
      std::printf("sticker %d %d %d %d %d\n", drawn ? 1 : 0, static_cast<int>(s0.x), static_cast<int>(s0.y),
                  static_cast<int>(s0.x + 96), static_cast<int>(s0.y + 96));
  }
  // Back to a single column, so the icon grid gets the full content width.
  ImGui::Columns(1);

  theme::section_header(ui, "Значки");
  const float cell = 34;
  // Truncated to whole cells: a width of 1240 gives 36 icons a row.
  const int per_row = static_cast<int>((ImGui::GetContentRegionAvail().x) / cell);
  ImFont* icons = theme::font(22);
  int i = 0;
  const bool print = frame + 1 == frames_hint && !g.printed;
  for (const auto& ic : theme::icon::ALL) {
    // Icons whose index is a multiple of per_row start a new line; the others join the row with no
    // gap, so cells sit exactly 34 apart.
    if (i % per_row != 0) ImGui::SameLine(0, 0);
    const ImVec2 c0 = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(cell, cell));
    // The offset of 6 centres the 22 high text in its 34 cell: (34 - 22) / 2. Passing the end
    // pointer means the text need not be null-terminated.
    ImGui::GetWindowDrawList()->AddText(icons, 22, ImVec2(c0.x + 6, c0.y + 6), theme::im(theme::Palette::TEXT),
                                        ic.utf8.data(), ic.utf8.data() + ic.utf8.size());
    if (print)
      std::printf("icon %.*s %d %d %d %d\n", static_cast<int>(ic.name.size()), ic.name.data(), static_cast<int>(c0.x),
                  static_cast<int>(c0.y), static_cast<int>(c0.x + cell), static_cast<int>(c0.y + cell));
    ++i;
  }
  if (print) {
    std::fflush(stdout);
    g.printed = true;
  }
  ImGui::End();
}

int frames_arg(int argc, char** argv) {
  // Stops before the last argument, so a trailing --frames with no value after it falls through to
  // 30.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--frames") return std::atoi(argv[i + 1]);
  return 30;
}

}  // namespace

int main(int argc, char** argv) {
  auto g = std::make_shared<Gallery>();
  const int frames = frames_arg(argc, argv);
  scenario::Scenario s;
  s.name = "gallery";
  s.setup = [g](uictx::Context& ctx) {
    theme::install(ctx, 0);
    g->icon = make_icon(ctx);
  };
  s.draw = [g, frames](uictx::Context& ctx, int frame) { draw(*g, ctx, frame, frames); };
  scenario::register_scenario(std::move(s));
  const int rc = scenario::main_with_args(argc, argv);
  // The scenario's callbacks hold their own copies of g, so the Gallery can outlive main's
  // pointer. Resetting its members drops the icon and the art cache here, after the runner
  // returns; draw dereferences art, so it must not run again.
  g->icon.reset();
  g->art.reset();
  return rc;
}
