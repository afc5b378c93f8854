// The memo tab: the roles with their waves and duties, and the duty editor.

#include "ui/tablet/memo_tab.h"

#include <algorithm>

#include "imgui.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/common/text_field.h"
#include "ui/common/wrap_field.h"
#include "ui/tablet/board_keys.h"
#include "ui/tablet/row_frame.h"

namespace ui::tablet {

// Rows keep the order and the indexes of `roles`: row i is role i for the edit marker, the item
// names and the save. The full role list and the channel travel along in the view because a save
// sends the whole list.
MemoView decide_memo_tab(const std::vector<messages::RoleDef>& roles, bool can_edit, std::optional<std::uint32_t> channel,
                         std::optional<std::uint64_t> editing, std::string_view editor_text) {
  MemoView v;
  v.channel = channel;
  v.roles = roles;
  v.editor_text = std::string(editor_text);
  v.read_only_notice = !roles.empty() && !can_edit;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    const auto& role = roles[i];
    RoleRowView r;
    r.name = role.name;
    // Only waves 1 to 10 get a tag; a role with 0 or 11 is shown without one.
    if (role.freq >= 1 && role.freq <= 10) r.wave = "волна F" + std::to_string(role.freq);
    // An empty `editing` equals no index, so without an edit no row opens. The row being edited
    // gets no pencil.
    r.editing = editing == i;
    if (can_edit && !r.editing) r.edit = decide_board_duty_edit_button(i, role);
    r.duty = role.duty;
    v.rows.push_back(std::move(r));
  }
  return v;
}

// The command replaces the channel's whole role list, so a copy is sent with one duty changed and
// the other roles as the view had them. Without a channel, or with a row past the end, there is
// nothing to send.
std::optional<net::NetCommand> save_duty_command(const std::vector<messages::RoleDef>& roles, std::optional<std::uint32_t> channel,
                                                 std::size_t row, std::string_view text) {
  if (!channel || row >= roles.size()) return std::nullopt;
  auto list = roles;
  list[row].duty = std::string(trim_ascii_space(text));
  return net::NetCommand{net::cmd::SetChannelRoles{std::move(list), *channel}};
}

namespace {

// The role's name, its wave, and the pencil at the right for those who may edit.
void role_header(uictx::Context& ctx, const RoleRowView& r, std::size_t i, ImVec2 top, float width) {
  ImGui::PushFont(theme::font(15, true));
  ImGui::TextColored(theme::im4(theme::accent()), "%s", r.name.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "role#" + std::to_string(i));
  if (r.wave) {
    ImGui::SameLine();
    theme::tag_pill(ctx, *r.wave, theme::accent());
    uictx::register_item(ctx, "role_wave#" + std::to_string(i));
  }
  if (r.edit) {
    const float button_w = ImGui::CalcTextSize(r.edit->glyph.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
    // Inside the group SameLine's offset counts from the group: place it on screen.
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // With the row starting at 100, a width of 400 and a button of 24, the pencil sits at 466, ten
    // points from the right edge. After a long name the cursor is further right and wins, so the
    // pencil doesn't cover the name.
    ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, top.x + width - 10 - button_w), at.y));
    board_duty_edit_button(ctx, kDutyEditKey, kDutyBufKey, *r.edit);
  }
}

// "Сохранить" and "Отмена" under the editor; either ends the editing.
void role_edit_form(uictx::Context& ctx, const MemoView& v, std::size_t i, const std::string& text, MemoIntents& out) {
  const auto save = theme::accent_button(ctx, "Сохранить");
  uictx::register_item(ctx, "duty_save#" + std::to_string(i));
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Отмена");
  uictx::register_item(ctx, "duty_cancel#" + std::to_string(i));
  if (save.clicked) {
    // Uses the text as edited in this frame, not the view's older copy. The editing ends even when
    // no command could be built.
    if (auto c = save_duty_command(v.roles, v.channel, i, text)) out.commands.push_back(std::move(*c));
    ctx.memory().set<std::uint64_t>(kDutyEditKey, kNoId);
  } else if (cancel) {
    // Cancel leaves the buffer as it is; only the marker changes, and no command is sent.
    ctx.memory().set<std::uint64_t>(kDutyEditKey, kNoId);
  }
}

// One role's frame: the header, then the editor or the duty.
void role_row(uictx::Context& ctx, const MemoView& v, std::size_t i, MemoIntents& out) {
  const auto& r = v.rows[i];
  // Labels such as "##duty" are the same for each role, so the row index keeps their ImGui ids
  // apart.
  ImGui::PushID(static_cast<int>(i));
  RowFrame frame(10, 8);
  const ImVec2 top = frame.top;
  const float width = frame.width;
  role_header(ctx, r, i, top, width);
  const float inner = width - 20;
  if (r.editing) {
    // The view is const, so the field edits a copy, which goes back into the UI memory below and
    // reaches the next frame's view from there.
    std::string text = v.editor_text;
    wrapped_text_area(ctx, "##duty", text, ImVec2(inner, ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2));
    // A UTF-8 code point takes at most four bytes, so this cut can't lose any of the allowed
    // characters, and it bounds the loop below.
    if (text.size() > kDutyMaxChars * 4) text.resize(kDutyMaxChars * 4);
    // At most 500 characters (UTF-8 code points).
    std::size_t chars = 0, cut = text.size();
    for (std::size_t k = 0; k < text.size(); ++k)
      if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 && ++chars > kDutyMaxChars) {
        cut = k;
        break;
      }
    text.resize(cut);
    uictx::register_item(ctx, "duty_editor#" + std::to_string(i));
    if (text.empty() && !ImGui::IsItemActive()) {
      // The hint inside the empty field (a multi-line field has none of its own).
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      const ImVec2 at = ImGui::GetItemRectMin();
      // Painted straight onto the draw list, so the hint never becomes part of the text and adds
      // no item to the layout.
      ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), theme::im(theme::Palette::MUTED), kDutyHint);
    }
    ctx.memory().set<std::string>(kDutyBufKey, text);
    role_edit_form(ctx, v, i, text, out);
  } else if (!r.duty.empty()) {
    ImGui::PushFont(theme::font(13));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
    ImGui::TextUnformatted(r.duty.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
  } else {
    ImGui::PushFont(theme::italic_font(13));
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kNoDutyText);
    ImGui::PopFont();
  }
  frame.close();
  ImGui::PopID();
}

}  // namespace

MemoIntents draw_memo_tab(uictx::Context& ctx, const MemoView& v) {
  MemoIntents out;
  // With no roles, the read-only notice isn't needed either: decide_memo_tab sets it only for a
  // list that has roles.
  if (v.rows.empty()) {
    ImGui::PushFont(theme::italic_font(13));
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kNoRolesText);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    return out;
  }
  // All rows add to the same intents, so a save from any row comes back in the one command list.
  for (std::size_t i = 0; i < v.rows.size(); ++i) role_row(ctx, v, i, out);
  if (v.read_only_notice) {
    ImGui::PushFont(theme::font(11));
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kReadOnlyNotice);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    uictx::register_item(ctx, "memo_read_only");
  }
  return out;
}

}  // namespace ui::tablet
