// theme_picker: six chips in a wrapping row, the selected one accent-filled.

#include "ui/channel_list/theme_picker.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>

#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/widgets.h"

namespace ui {

namespace {

// Holds the names and descriptions of the six channel themes and draws them as chips to choose
// from. The theme code is the index into the texts, the icon flags and the pictures alike. Drawing
// first collects the icons, then lets decide_theme_chips fix each chip's text and colours, and
// lays the chips out with wrapping. A pick is only returned: the caller has to pass it back as
// `current` for the selection to move.
struct ThemeText {
  std::string_view name, description;
};
// The position is the theme code, so reordering entries would change what existing codes show.
constexpr std::array<ThemeText, 6> kThemes{{
    {"Обычный", "Универсальный канал без специальной терминологии."},
    {"Семейный", "Для семьи и близкого круга: тёплый тон и приватность по умолчанию."},
    {"Игровой", "Для команд, рейдов и совместной игры: отряд, роли и быстрый эфир."},
    {"Бизнес", "Для рабочих групп: нейтральная подача, команда и планёрки."},
    {"Друзья", "Для постоянной компании: общий чат, голос и медиатека."},
    {"Сообщество", "Для клубов и открытых групп: участники, модерация и секции."},
}};

}  // namespace

// A code above 5 falls back to entry 0, so 9 reads as 0. The view points at a string literal and
// never dangles.
std::string_view channel_theme_text(std::uint8_t code) { return kThemes[code > 5 ? 0 : code].description; }
std::string_view channel_theme_name(std::uint8_t code) { return kThemes[code > 5 ? 0 : code].name; }

std::vector<ThemeChipView> decide_theme_chips(std::uint8_t current, const std::array<bool, 6>& has_icon, theme::Colour accent) {
  std::vector<ThemeChipView> chips;
  for (std::uint8_t code = 0; code < 6; ++code) {
    ThemeChipView c;
    c.code = code;
    c.label = std::string(kThemes[code].name);
    c.item = "theme#" + std::to_string(code);
    // With a `current` above 5 no chip is selected, though the description shown is that of theme
    // 0.
    c.selected = code == current;
    c.icon = has_icon[code];
    c.fill = c.selected ? accent : theme::Palette::HOVER;
    c.text = c.selected ? theme::Palette::PANEL : theme::Palette::TEXT;
    chips.push_back(std::move(c));
  }
  return chips;
}

std::optional<std::uint8_t> channel_theme_description(uictx::Context& ctx, std::uint8_t current,
                                                      const theme_icons::ThemeIconCache* icons,
                                                      std::vector<theme_icons::IconWanted>* wanted) {
  std::array<uictx::TextureHandle, 6> pictures;
  std::array<bool, 6> has_icon{};
  // Without a cache the loop does not run and the chips show text only.
  for (std::uint8_t code = 0; code < 6 && icons; ++code) {
    const auto found = icons->find(code, false);
    pictures[code] = found.texture;
    // Taken from the handle itself, so a chip with `icon` set has a picture to dereference when
    // painted.
    has_icon[code] = pictures[code] != nullptr;
    if (found.wanted && wanted) theme_icons::want_icon(*wanted, {code, false});
  }
  std::optional<std::uint8_t> picked;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kThemeChipRounding);
  // Measured once before the first chip, as the fixed screen edge that each later chip is tested
  // against.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  ImFont* font = theme::font(11);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  for (const ThemeChipView& c : decide_theme_chips(current, has_icon, theme::accent())) {
    // Same font and size as the AddText below, so the measured width fits the painted name.
    const ImVec2 text = font->CalcTextSizeA(11, FLT_MAX, 0, c.label.c_str());
    const float lead = c.icon ? kThemeChipIcon + 4 : 0;
    // A name 50 wide with padding 6 and no icon gives 62; an icon adds its size and a gap of 4.
    const float w = lead + text.x + pad.x * 2;
    const float h = std::max(text.y, c.icon ? kThemeChipIcon : 0.0f) + pad.y * 2;
    if (c.code > 0) {
      ImGui::SameLine();
      // SameLine has put the cursor after the previous chip; if this one would cross the edge,
      // NewLine takes it to the next row.
      if (ImGui::GetCursorScreenPos().x + w > right) ImGui::NewLine();
    }
    ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(c.fill));
    // The buttons share the label "##chip", so the code is what keeps their ids apart.
    ImGui::PushID(c.code);
    // The button carries the fill, hover and click; picture and name are
    // painted over it.
    const bool clicked = ImGui::Button("##chip", ImVec2(w, h));
    ImGui::PopID();
    ImGui::PopStyleColor();
    uictx::register_item(ctx, c.item);
    const ImVec2 mn = ImGui::GetItemRectMin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x = mn.x + pad.x;
    if (c.icon) {
      const float y = mn.y + (h - kThemeChipIcon) / 2;
      dl->AddImageRounded(pictures[c.code]->imgui_id(), ImVec2(x, y), ImVec2(x + kThemeChipIcon, y + kThemeChipIcon), ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32_WHITE, kThemeChipIconRounding);
      x += lead;
    }
    dl->AddText(font, 11, ImVec2(x, mn.y + (h - text.y) / 2), theme::im(c.text), c.label.c_str());
    // A click on the selected chip reports nothing, so a returned code differs from `current`.
    if (clicked && !c.selected && !picked) picked = c.code;
  }
  // Pops both style vars before the hint, which is thus drawn with the normal spacing.
  ImGui::PopStyleVar(2);
  theme::hint(ctx, channel_theme_text(current));
  return picked;
}

}  // namespace ui
