#pragma once
// The channel's roles on the client: the once-per-channel request, the own
// role and wave bar of the members column, and the roles editor window's
// body (at most 12 drafts, saved as one list). Pure decides, thin draws.
// GUI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/records.h"
#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "ui/pieces/pickers.h"
#include "uictx/context.h"

namespace ui {

inline constexpr std::size_t kMaxRoleDrafts = 12;
inline constexpr float kRolesListMaxHeight = 360;

// The current channel with a room replaced by its parent; none without one.
std::optional<std::uint32_t> roles_channel(const state::StateSnapshot& snapshot);

// The channel to ask for roles this frame: the resolved channel when the
// snapshot has no roles for it and it is not the one last asked for.
std::optional<std::uint32_t> decide_roles_request(const state::StateSnapshot& snapshot,
                                                  const std::optional<std::uint32_t>& requested);
// The same, remembered in `requested`, as the command to send.
std::optional<net::NetCommand> roles_request(const state::StateSnapshot& snapshot, std::optional<std::uint32_t>& requested);

struct RoleBarView {
  bool shown = false;  // the channel has at least one role
  std::optional<std::string> own_role;
  std::vector<PickRow> roles;  // "my_role#<i>"
  std::string wave_text;       // "F3" or "эфир"
  theme::Colour wave_colour = theme::Palette::MUTED;
  std::vector<PickRow> waves;  // "my_freq#<n>"
};

RoleBarView decide_my_role_bar(const state::StateSnapshot& snapshot, theme::Colour accent);
// The two rows; the pick made this frame. `width` > 0: the rows end that
// far right of where they start (inside a frame), else at the content's edge.
std::optional<net::NetCommand> draw_my_role_bar(uictx::Context& ctx, const RoleBarView& view, float width = 0);

struct RolesEditorIntents {
  std::vector<net::NetCommand> commands;
  bool close = false;  // saved: the window closes
};

// The new draft "Новая роль" (wave 0, no duty) unless 12 exist; true when added.
bool add_role_draft(std::vector<messages::RoleDef>& drafts);

// The window's body: the hint, the drafts (edited in place; a delete is
// applied after the list), the add and save buttons ("role_add",
// "roles_save").
RolesEditorIntents draw_roles_editor(uictx::Context& ctx, std::vector<messages::RoleDef>& drafts,
                                     std::uint32_t channel);
void draw_new_role_form(uictx::Context& ctx, std::vector<messages::RoleDef>& drafts, std::uint32_t channel,
                        RolesEditorIntents& out);

}  // namespace ui
