#pragma once
// The board's third tab, "Памятка": every role of the channel with its wave
// and duty; the owner or an admin edits a duty in place, and a save sends
// the channel's whole role list. The editor's row and text live in UI
// memory ("tablet_duty_edit", "tablet_duty_buf"). Pure decide, thin draw.
// GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/records.h"
#include "net/commands/net_command.h"
#include "ui/pieces/board_tags.h"
#include "uictx/context.h"

namespace ui::tablet {

inline constexpr const char* kNoRolesText = "Роли пока не заданы. Владелец канала: ПКМ по каналу → «Роли канала…».";
inline constexpr const char* kNoDutyText = "описание не заполнено";
inline constexpr const char* kReadOnlyNotice = "Памятку и состав ролей меняет владелец канала (или админ).";
inline constexpr const char* kDutyHint = "Что делает участник на этой роли…";
inline constexpr std::size_t kDutyMaxChars = 500;

struct RoleRowView {
  std::string name;
  std::optional<std::string> wave;  // "волна F<n>" for waves 1–10
  std::optional<BoardDutyEditView> edit;  // the pencil (can_edit, not the row being edited)
  bool editing = false;                   // the editor is in this row
  std::string duty;                       // empty: kNoDutyText
};
struct MemoView {
  std::vector<RoleRowView> rows;  // empty: kNoRolesText alone
  bool read_only_notice = false;
  std::string editor_text;        // the editor's text (tablet_duty_buf)
  std::optional<std::uint32_t> channel;
  std::vector<messages::RoleDef> roles;  // for the save
};
MemoView decide_memo_tab(const std::vector<messages::RoleDef>& roles, bool can_edit, std::optional<std::uint32_t> channel,
                         std::optional<std::uint64_t> editing, std::string_view editor_text);

// "Сохранить" on row `row`: the whole list with that row's duty replaced by
// the trimmed text; none without a channel (the editor ends either way).
std::optional<net::NetCommand> save_duty_command(const std::vector<messages::RoleDef>& roles, std::optional<std::uint32_t> channel,
                                                 std::size_t row, std::string_view text);

struct MemoIntents {
  std::vector<net::NetCommand> commands;
};
MemoIntents draw_memo_tab(uictx::Context& ctx, const MemoView& view);

}  // namespace ui::tablet
