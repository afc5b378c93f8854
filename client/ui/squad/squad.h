#pragma once
// The squad block at the top of the members column: the leader vote, the
// drum roll and announcement of the leader with the roles countdown, and
// the idle row with the hold-to-draw-lots and board buttons. The decide is
// pure; the draw reports the announcement's phase moves as intents, which
// App carries into State (apply_squad_result_move, under the State lock and
// with the revision moved), and keeps the hold. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "ui/roles/roles.h"
#include "uictx/context.h"

namespace state {
struct State;
}
namespace art {
class ArtCache;
}

namespace ui {

inline constexpr double kDrumSeconds = 1.6;
inline constexpr std::uint64_t kIdleAfterRolesMs = 4'000;
inline constexpr std::uint32_t kDrumLastFrame = 15;
inline constexpr float kBoardButtonWidth = 78;

// Announced: a result not shown yet; Shown: its showing started; Idle: none.
enum class SquadPhase : unsigned char { Idle, Announced, Shown };
enum class SquadMode : unsigned char { Vote, Announce, Idle };

SquadPhase squad_phase(const std::optional<state::SquadResult>& result);
// Seconds of the vote countdown: the whole seconds left plus one, never below 1.
std::int64_t vote_seconds_left(std::uint64_t deadline_ms, std::uint64_t now_ms);
// The drum sheet's frame after `elapsed` seconds: one per 80 ms, stopping on 15.
std::uint32_t drum_frame(double elapsed);
// The gather label up to its first " (".
std::string gather_button_text(std::string_view label);

struct SquadInputs {
  double now = 0;            // GUI input time (s)
  std::uint64_t now_ms = 0;  // wall clock, Unix ms
  bool board_open = false;   // State::board_open, read under the lock
  bool hold_active = false;
  theme::Colour accent = theme::Palette::TEXT;
};

struct VoteButton {
  std::string text, label;
  net::NetCommand on_click;
};

struct SquadView {
  SquadMode mode = SquadMode::Idle;
  // Vote.
  std::string vote_title;   // glyph, title, " · {}с"
  std::string vote_prompt;  // "Выбери {}:"
  std::vector<VoteButton> candidates;  // "vote#<user id>", then "vote_auto"
  // Announcement.
  bool mark_shown = false;   // the result becomes Shown at `shown_at` this frame
  double shown_at = 0;
  double elapsed = 0;
  bool drum = false;         // the drum roll is running
  std::uint32_t frame = 0;   // drum sheet frame
  std::string running_line;  // during the drum
  std::string leader_line;   // after it
  std::optional<std::string> roles_line;  // "Выбор ролей · {}с"
  bool to_idle = false;      // the result is dropped this frame
  std::uint64_t result_deadline = 0;  // which result: its roles deadline
  // Idle.
  std::string gather_text, gather_hover;
  theme::Colour gather_fill = theme::Palette::TEXT;
  std::string board_text, board_hover;
  bool board_open = false;
  // Idle and announcement.
  RoleBarView role_bar;
  double repaint_after = 0;  // seconds; 0 asks for none
};

// A phase move of the announced result: marked shown at the GUI time
// `shown_at`, or dropped. Each names its result by the roles deadline, so a
// result replaced or dropped since the snapshot is left alone.
struct SquadResultMove {
  enum class Kind : std::uint8_t { MarkShown, Drop };
  Kind kind = Kind::MarkShown;
  std::uint64_t deadline = 0;
  double shown_at = 0;
  friend bool operator==(const SquadResultMove&, const SquadResultMove&) = default;
};

struct SquadIntents {
  std::vector<net::NetCommand> commands;
  std::vector<SquadResultMove> result_moves;  // for State, in order
};

// What one move changes in State; App calls it under the State lock.
void apply_squad_result_move(state::State& state, const SquadResultMove& move);

SquadView decide_squad(const state::StateSnapshot& snapshot, const SquadInputs& in);

// Draws the block; `hold_active` is the members column's flag, kept by the
// draw-lots button; `art` gives the drum sheet (none: no picture).
SquadIntents draw_squad(uictx::Context& ctx, const SquadView& view, bool& hold_active, art::ArtCache* art);
// The idle row: the draw-lots button then the board button; `w` the row's width.
// The gather and board buttons side by side in `w` points, `spacing`
// apart: the board button keeps its width while the gather button keeps
// its least; below that both narrow in proportion, ending within `w`.
inline constexpr float kGatherLeastWidth = 70;
struct BoardHintWidths {
  float gather;
  float board;
};
BoardHintWidths board_hint_widths(float w, float spacing);
void draw_board_hint(uictx::Context& ctx, float w, const SquadView& view, bool& hold_active, SquadIntents& out);

}  // namespace ui
