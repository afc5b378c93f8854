#pragma once
// The board's three small pieces: the pencil that starts editing a role's
// duty text (it writes the role and an edit buffer into UI memory), one
// participant's wave and role tags, and the F11 hint with the channel tag
// beside the board's title. Pure decide, thin draw; GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/records.h"
#include "theme/palette.h"
#include "uictx/context.h"

namespace ui {

inline constexpr const char* kDutyEditTooltip = "Изменить описание роли";

struct BoardTag {
  std::string item;  // the item the pill registers
  std::string text;
  theme::Colour colour;
  friend bool operator==(const BoardTag&, const BoardTag&) = default;
};

// What a click on the pencil writes: under the first key the role's id,
// under the second a copy of its duty, the form's edit buffer.
struct DutyEditWrite {
  std::uint64_t role_id = 0;
  std::string buffer;
  friend bool operator==(const DutyEditWrite&, const DutyEditWrite&) = default;
};
struct BoardDutyEditView {
  std::string item;     // "duty_edit#<role_id>"
  std::string glyph;    // pencil simple
  std::string tooltip;  // kDutyEditTooltip
  DutyEditWrite on_click;
};
BoardDutyEditView decide_board_duty_edit_button(std::uint64_t role_id, const messages::RoleDef& role);
// The pencil; on a click the two writes happen (one memory write) and true
// comes back. Nothing is sent.
bool board_duty_edit_button(uictx::Context& ctx, std::string_view edit_key, std::string_view buf_key,
                            const BoardDutyEditView& view);

// Wave 1-10: "F<n>" in the accent; a role title: the title in khaki.
// `accent` is the current accent (theme::accent()).
std::vector<BoardTag> decide_board_member_tags(std::uint8_t wave, const std::optional<std::string>& role_title,
                                               theme::Colour accent);
// The tags on the current line (items "board_wave", "board_role").
void board_member_tags(uictx::Context& ctx, const std::vector<BoardTag>& tags);

struct BoardTitleTagsView {
  std::string hint = "F11";        // 11 points, muted: the key that opens and closes the board
  std::optional<BoardTag> tag;     // the text in the accent; none when it is empty
};
BoardTitleTagsView decide_board_title_tags(std::string_view text, theme::Colour accent);
// Items "board_f11" and "board_title_tag".
void board_title_tags(uictx::Context& ctx, const BoardTitleTagsView& view);

}  // namespace ui
