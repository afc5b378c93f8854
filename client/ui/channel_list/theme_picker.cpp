// theme_picker: six chips in a wrapping row, the selected one accent-filled.

#include "ui/channel_list/theme_picker.h"

#include <array>
#include <string>

#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/widgets.h"

namespace ui {

namespace {

struct ThemeText {
  std::string_view name, description;
};
constexpr std::array<ThemeText, 6> kThemes{{
    {"Обычный", "Универсальный канал без специальной терминологии."},
    {"Семейный", "Для семьи и близкого круга: тёплый тон и приватность по умолчанию."},
    {"Игровой", "Для команд, рейдов и совместной игры: отряд, роли и быстрый эфир."},
    {"Бизнес", "Для рабочих групп: нейтральная подача, команда и планёрки."},
    {"Друзья", "Для постоянной компании: общий чат, голос и медиатека."},
    {"Сообщество", "Для клубов и открытых групп: участники, модерация и секции."},
}};

}  // namespace

std::string_view channel_theme_text(std::uint8_t code) { return kThemes[code > 5 ? 0 : code].description; }
std::string_view channel_theme_name(std::uint8_t code) { return kThemes[code > 5 ? 0 : code].name; }

std::optional<std::uint8_t> channel_theme_description(uictx::Context& ctx, std::uint8_t current) {
  std::optional<std::uint8_t> picked;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 11);
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  for (std::uint8_t code = 0; code < 6; ++code) {
    const bool selected = code == current;
    const std::string label(kThemes[code].name);
    const float w = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
    if (code > 0) {
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + w > right) ImGui::NewLine();
    }
    ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(selected ? theme::accent() : theme::Palette::HOVER));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(selected ? theme::Palette::PANEL : theme::Palette::TEXT));
    ImGui::PushID(code);
    const bool clicked = ImGui::Button(label.c_str());
    ImGui::PopID();
    ImGui::PopStyleColor(2);
    uictx::register_item(ctx, "theme#" + std::to_string(code));
    if (clicked && !selected && !picked) picked = code;
  }
  ImGui::PopStyleVar(2);
  theme::hint(ctx, channel_theme_text(current));
  return picked;
}

}  // namespace ui
