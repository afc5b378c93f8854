#pragma once
// One role's block in the roles editor, edited in place: the title, the
// wave picker and the delete button on one line, the duty below; and the
// own role and wave combos of the members column. Nothing is sent from the
// editor's pieces (the editor saves the list). GUI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "theme/palette.h"
#include "ui/pieces/pickers.h"
#include "uictx/context.h"

namespace ui {

inline constexpr float kRoleTitleWidth = 150;
inline constexpr float kOwnComboWidth = 126;

// The test label of a row's widgets: "<what>#<index>".
std::string role_row_label(std::string_view what, std::size_t index);

void draw_role_fields(uictx::Context& ctx, std::string& title, std::uint8_t& wave, std::size_t index,
                      std::optional<std::size_t>& delete_mark);
void draw_role_row(uictx::Context& ctx, std::string& title, std::uint8_t& wave, std::string& duty, std::size_t index,
                   std::optional<std::size_t>& delete_mark);

// The own role combo ("my_role"): the role title or "—"; the popup is the role list.
std::optional<net::NetCommand> my_role_combo(uictx::Context& ctx, const std::optional<std::string>& own_role,
                                             const std::vector<PickRow>& roles, float width = kOwnComboWidth);
// The own wave combo ("my_freq"): the caller's text, strong, in its colour; the popup is the wave list.
std::optional<net::NetCommand> my_wave_combo(uictx::Context& ctx, const std::string& text, theme::Colour colour,
                                             const std::vector<PickRow>& waves, float width = kOwnComboWidth);

}  // namespace ui
