#pragma once
// The channel board: a window of its own ("talvorin-tablet") shown while
// State::board_open is set, with the header, the tab row and the body of
// the selected tab (photos_tab.h, participants_tab.h, memo_tab.h). The App
// builds BoardData from State under one lock per board frame, reads the
// board's UI memory, decides the view and draws it; what the user did comes
// back as BoardIntents (commands, closing, the file chooser, a repaint),
// which the App carries out. GUI thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messages/records.h"
#include "net/commands/net_command.h"
#include "state/shared/state.h"
#include "theme/palette.h"
#include "ui/pieces/board_tags.h"
#include "ui/tablet/memo_tab.h"
#include "ui/tablet/participants_tab.h"
#include "ui/tablet/photos_tab.h"
#include "uictx/context.h"
#include "uictx/texture.h"
#include "uictx/viewports.h"

namespace ui::tablet {

inline constexpr const char* kBoardViewportKey = "talvorin-tablet";
inline constexpr const char* kBoardTitle = "ЛАДАКС — ДОСКА КАНАЛА";
inline constexpr const char* kBoardHeading = "ДОСКА КАНАЛА";

enum class BoardTab : std::uint8_t { Photos = 0, Participants = 1, Memo = 2 };

struct ParticipantEntry {
  std::string nickname;
  std::optional<std::string> role;
  bool is_commander = false;
  std::uint8_t freq = 0;
  bool speaking = false;
  friend bool operator==(const ParticipantEntry&, const ParticipantEntry&) = default;
};

// What one board frame takes from State, in one locked step.
struct BoardData {
  std::optional<std::uint32_t> channel;  // a room resolved to its parent
  std::string channel_name;
  std::vector<messages::RoleDef> roles;
  std::vector<ParticipantEntry> participants;
  std::vector<messages::MapInfo> maps;
  bool can_edit = false;
  std::uint8_t theme = 0;
  std::set<std::uint64_t> held_maps;  // maps of the list whose bytes State holds
};
// Call under State's lock. can_edit: the channel's owner is the own
// account (not the per-connection user id), or the own member is an admin.
BoardData board_data(const state::State& st);
// The own account: State::own_account, else the roster's entry of the own user.
std::optional<std::uint64_t> own_account_of(const state::State& st);

// The board's UI memory, read once per frame.
struct BoardMemory {
  BoardTab tab = BoardTab::Photos;
  std::optional<std::uint32_t> maps_req_ch;
  std::optional<std::uint64_t> sel_map, rename_id, map_bad;
  std::optional<std::string> rename_buf;
  std::optional<std::pair<std::uint64_t, uictx::TextureHandle>> map_tex;
  std::optional<std::uint64_t> duty_edit;
  std::string duty_buf;
};
BoardMemory read_board_memory(const uictx::Context& ctx);

struct TabButtonView {
  BoardTab tab = BoardTab::Photos;
  std::string item;   // "tablet_tab#<n>"
  std::string label;  // glyph, two spaces, text
  bool selected = false;
};

struct BoardView {
  BoardTitleTagsView title;  // "F11" and the channel's tag
  std::vector<TabButtonView> tabs;
  BoardTab tab = BoardTab::Photos;
  // The map list's request: the value to remember under tablet_maps_req_ch
  // and, with a channel, RequestWarehouseMaps; none when already asked.
  std::optional<std::uint32_t> remember_req_ch;
  std::optional<net::NetCommand> request_maps;
  PhotosView photos;
  ParticipantsView participants;
  MemoView memo;
};
BoardView decide_board(const BoardData& data, const BoardMemory& memory, theme::Colour accent);

struct BoardIntents {
  std::vector<net::NetCommand> commands;  // in order
  bool close = false;          // the window's close button: board_open goes false
  bool pick_map_file = false;  // "＋ Добавить"
  std::optional<double> repaint_after;  // seconds
};
// The content: header, tabs, the selected tab in a scroll area.
BoardIntents draw_board(uictx::Context& ctx, const BoardView& view, double now);
// The window's body: the content over the whole window, then its close.
BoardIntents board_viewport_ui(uictx::Context& ctx, const BoardView& view, double now);

uictx::ViewportId board_viewport_id();
uictx::ViewportDesc board_viewport_desc();
// Declares the board's window for this main frame with `body`.
void show_board_window(uictx::Context& ctx, uictx::ViewportBody body);

}  // namespace ui::tablet
