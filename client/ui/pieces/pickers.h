#pragma once
// The small pickers of the members column: the own wave list ("my_freq"),
// the roles editor's wave list ("role_freq"), the own status menu and the
// own role list ("my_role"). Pure decides give the rows and what a click
// sends; the draws are popup bodies. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "messages/records.h"
#include "state/shared/snapshot.h"
#include "uictx/context.h"

namespace ui {

inline constexpr float kStatusMenuMinWidth = 232;

struct PickRow {
  std::string text;
  bool selected = false;
  std::string label;        // test label
  net::NetCommand on_click;  // sent also when the row is already selected
};

struct WaveRow {
  std::string text;
  std::uint8_t value = 0;
  std::string label;
};

struct StatusMenuRow {
  std::string glyph, text;
  std::uint8_t value = 0;
  bool checked = false;  // the own current status: the check glyph at its end
  std::string label;
  net::NetCommand on_click;
};

struct StatusMenuView {
  std::string heading;  // "Мой статус"
  std::vector<StatusMenuRow> rows;
};

// A click in the status menu: the command, and App clears auto_away.
struct StatusMenuIntents {
  std::optional<net::NetCommand> command;
  bool clear_auto_away = false;
};

// The own wave list: "эфир (все)", F1..F10; each sends PickRole with the own role.
std::vector<PickRow> decide_pick_role_item(std::uint8_t current_wave, const std::optional<std::string>& own_role);
// The roles editor's list: "эфир", F1..F10.
std::vector<WaveRow> decide_role_wave_list();
// "эфир" for 0, else "F" and the number: the role editor's combo text.
std::string role_wave_text(std::uint8_t wave);
// The own status: the own user's entry in the channel's user list, 0 without one.
std::uint8_t own_status_of(const state::StateSnapshot& snapshot);
StatusMenuView decide_status_menu(const state::StateSnapshot& snapshot);
// One row per role in list order; selected when the own role is byte-equal.
std::vector<PickRow> decide_pick_role_list(const std::vector<messages::RoleDef>& roles,
                                           const std::optional<std::string>& own_role);

// Popup bodies.
std::optional<net::NetCommand> pick_role_item(uictx::Context& ctx, const std::vector<PickRow>& rows);
// Writes the chosen value into `wave`; true when a row was clicked.
bool role_wave_list(uictx::Context& ctx, std::uint8_t& wave);
StatusMenuIntents status_menu(uictx::Context& ctx, const StatusMenuView& view);
std::optional<net::NetCommand> pick_role_list(uictx::Context& ctx, const std::vector<PickRow>& rows);

}  // namespace ui
