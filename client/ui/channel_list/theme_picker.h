#pragma once
// The channel theme picker: a chip per theme code 0-5 and the description
// of the current code under them. GUI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "theme/palette.h"
#include "theme_icons/theme_icons.h"

#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

// The theme's description; codes above 5 read code 0's.
std::string_view channel_theme_text(std::uint8_t code);
// The theme's display name ("Обычный" … "Сообщество"); above 5 code 0's.
std::string_view channel_theme_name(std::uint8_t code);

// One chip: its label, whether it is the selected one and has a picture,
// and its colours (accent fill with panel text when selected, else HOVER
// with TEXT).
struct ThemeChipView {
  std::uint8_t code = 0;
  std::string label;  // the name, at 11 points
  std::string item;   // "theme#<code>"
  bool selected = false;
  bool icon = false;  // the 18 × 18 picture comes before the name
  theme::Colour fill = theme::Palette::HOVER, text = theme::Palette::TEXT;
};
inline constexpr float kThemeChipIcon = 18, kThemeChipIconRounding = 6, kThemeChipRounding = 11;

// The six chips in code order; `has_icon[code]`: that theme's texture exists.
std::vector<ThemeChipView> decide_theme_chips(std::uint8_t current, const std::array<bool, 6>& has_icon, theme::Colour accent);

// Draws the chips ("theme#<code>") and the description of `current`; the
// code picked this frame, none when nothing or the selected chip was clicked.
// With `icons` (App's theme icon cache, read only), each chip whose still
// icon is made shows it before the name; the ones not made yet are added
// to `wanted` for App to make (the chip shows its name alone meanwhile).
std::optional<std::uint8_t> channel_theme_description(uictx::Context& ctx, std::uint8_t current,
                                                      const theme_icons::ThemeIconCache* icons = nullptr,
                                                      std::vector<theme_icons::IconWanted>* wanted = nullptr);

}  // namespace ui
