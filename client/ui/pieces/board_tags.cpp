// The board's duty pencil, member tags and title tags.

#include "ui/pieces/board_tags.h"

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"

namespace ui {

// Decides and draws three small board pieces. Each decide function turns plain values into a view,
// and the matching draw function puts that view on screen through ImGui and registers its items.
// Only the pencil changes anything: on a click it copies the role id and duty text held in its
// view into UI memory under the two keys the caller passes.
BoardDutyEditView decide_board_duty_edit_button(std::uint64_t role_id, const messages::RoleDef& role) {
  BoardDutyEditView v;
  v.item = "duty_edit#" + std::to_string(role_id);
  v.glyph = std::string(theme::icon::PENCIL_SIMPLE.utf8);
  v.tooltip = kDutyEditTooltip;
  v.on_click = DutyEditWrite{role_id, role.duty};
  return v;
}

bool board_duty_edit_button(uictx::Context& ctx, std::string_view edit_key, std::string_view buf_key,
                            const BoardDutyEditView& v) {
  // The pushed id holds the role id, so pencils with the same glyph in one window stay separate
  // buttons to ImGui.
  ImGui::PushID(v.item.c_str());
  const bool clicked = ImGui::Button(v.glyph.c_str());
  ImGui::PopID();
  uictx::register_item(ctx, v.item);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.tooltip.c_str());
  if (clicked) {
    // Both keys in one write: the form never sees the role without its buffer.
    ctx.memory().write([&](uictx::UiMemory::Writer& w) {
      w.set<std::uint64_t>(uictx::memory_id(edit_key), v.on_click.role_id);
      w.set<std::string>(uictx::memory_id(buf_key), v.on_click.buffer);
    });
  }
  return clicked;
}

std::vector<BoardTag> decide_board_member_tags(std::uint8_t wave, const std::optional<std::string>& role_title,
                                               theme::Colour accent) {
  std::vector<BoardTag> tags;
  // Waves 0 and 11 upwards get no pill; wave 10 still gives "F10".
  if (wave >= 1 && wave <= 10) tags.push_back({"board_wave", "F" + std::to_string(wave), accent});
  if (role_title) tags.push_back({"board_role", *role_title, theme::Palette::WARN});
  return tags;
}

void board_member_tags(uictx::Context& ctx, const std::vector<BoardTag>& tags) {
  bool first = true;
  for (const auto& t : tags) {
    // SameLine goes before every pill but the first, so whatever follows the row starts on a new
    // line.
    if (!first) ImGui::SameLine();
    first = false;
    theme::tag_pill(ctx, t.text, t.colour);
    uictx::register_item(ctx, t.item);
  }
}

BoardTitleTagsView decide_board_title_tags(std::string_view text, theme::Colour accent) {
  BoardTitleTagsView v;
  // An empty text leaves the tag unset, and then only the key hint is drawn.
  if (!text.empty()) v.tag = BoardTag{"board_title_tag", std::string(text), accent};
  return v;
}

void board_title_tags(uictx::Context& ctx, const BoardTitleTagsView& v) {
  ImGui::PushFont(theme::font(11));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", v.hint.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "board_f11");
  if (v.tag) {
    ImGui::SameLine();
    theme::tag_pill(ctx, v.tag->text, v.tag->colour);
    uictx::register_item(ctx, v.tag->item);
  }
}

}  // namespace ui
