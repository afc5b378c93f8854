#pragma once
// The channel theme picker: a chip per theme code 0-5 and the description
// of the current code under them. GUI thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "uictx/context.h"

namespace ui {

// The theme's description; codes above 5 read code 0's.
std::string_view channel_theme_text(std::uint8_t code);
// The theme's display name ("Обычный" … "Сообщество"); above 5 code 0's.
std::string_view channel_theme_name(std::uint8_t code);
// Draws the chips ("theme#<code>") and the description of `current`; the
// code picked this frame, none when nothing or the selected chip was clicked.
std::optional<std::uint8_t> channel_theme_description(uictx::Context& ctx, std::uint8_t current);

}  // namespace ui
