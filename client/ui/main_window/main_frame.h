#pragma once
// The main window's frame: which screen fills the window (offline, login or
// the main layout), which panels the main layout has, what fills the centre,
// and the chat centre's per-channel bookkeeping. Pure; GUI thread.

#include <chrono>
#include <cstdint>
#include <optional>

#include "state/shared/snapshot.h"
#include "ui/main_window/main_window_state.h"

namespace ui {

// The side panels' width ranges (points) and the chat column's least width:
// below it a line holds a word or two and the composer's entry vanishes.
inline constexpr float kChannelsMinWidth = 230, kChannelsMaxWidth = 420;
inline constexpr float kMembersMinWidth = 220, kMembersMaxWidth = 460;
inline constexpr float kChatMinWidth = 320;
// How far a side panel may give way below its own minimum for the chat.
inline constexpr float kSidePanelFloor = 150;
// The wide layout holds both side panels at their least widths (where their
// names, tabs and headings still read whole) beside the chat's least width,
// with the window's paddings and the panels' separators; a narrower window
// uses the narrow layout, whose panels open one at a time.
inline constexpr float kWideLayoutMargins = 40;
inline constexpr float kNarrowBelow = kChannelsMinWidth + kMembersMinWidth + kChatMinWidth + kWideLayoutMargins;
inline constexpr double kNoticeSeconds = 25.0;      // how long App::notice stays
inline constexpr std::int64_t kTokenLoginSeconds = 8;  // a token login is shown as running this long

enum class MainScreen : unsigned char { Offline, Login, Main };
enum class MainCentre : unsigned char { DirectMessage, DirectList, Chat };

// What the frame needs beyond the snapshot and the window's state.
struct MainFrameInputs {
  float width = 0;        // the available width of the window's region (points)
  double now = 0;         // the GUI input time (s)
  bool picker_requested = false;  // App::session.picker_requested
  bool token_saved = false;       // a saved sign-in token exists
  // Monotonic time since the token login was sent (App::session.token_login_at); none when none was sent.
  std::optional<std::chrono::steady_clock::duration> token_login_elapsed;
};

struct MainFrame {
  MainScreen screen = MainScreen::Offline;
  // Offline: the update notice row on top, then the notice; compact start
  // (with the server picker) when the attempt failed or a picker was asked for.
  bool update_row = false;
  bool compact = false;
  // Login: a token login is running (under 8 whole seconds since it was sent).
  bool token_login_running = false;
  // The application notice: present this frame, or past its deadline and to be dropped.
  bool notice_present = false;
  bool notice_expired = false;
  // Main layout.
  int banner_count = 0;          // update offer, notice, return-in-progress name
  bool banner_stack = false;     // the "banner_stack" top panel exists
  bool returning = false;        // the return-in-progress name is present
  bool narrow = false;           // width below kNarrowBelow
  bool channels_panel = false;   // the channel side panel is drawn
  bool members_column = false;   // the "users" column is drawn
  MainCentre centre = MainCentre::Chat;
};

MainFrame decide_main_frame(const state::StateSnapshot& snapshot, const MainWindowPartsRead& parts, const MainFrameInputs& in);

// The width range each side panel gets this frame so that the chat column
// keeps kChatMinWidth of `available`: with room, a panel keeps its own range
// (its maximum lowered so a drag cannot squeeze the chat); without, both
// give way toward their minimums first, in proportion to what they have
// above them, then evenly below them down to kSidePanelFloor, and the range
// shrinks to that one width. `left` / `right`: the widths the panels keep
// (their remembered or default widths); a panel not shown is 0 and has no
// range.
struct SidePanelRange {
  float min = 0, max = 0;
};
struct SidePanelFit {
  SidePanelRange left, right;
};
SidePanelFit fit_side_panels(float available, float left, float right);

// The chat centre's channel switch, run once per frame with the snapshot's
// current channel or room: on a change the old channel keeps its composer
// text as a draft (dropped when only blanks), the new one gets its draft
// back, the edit and reply targets are cleared. True when the id changed.
bool switch_chat_channel(ChatState& chat, ComposerFields& composer, std::optional<std::uint32_t> current);

// The seen mark of the current channel follows the snapshot's newest mark, never going back.
void note_seen_mark(ChatState& chat, const state::StateSnapshot& snapshot);

}  // namespace ui
