#pragma once
// The board's second tab, "Участники": who is in the channel, the
// commander's star, who speaks, each one's role and wave. Display only.
// Pure decide, thin draw. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "theme/palette.h"
#include "ui/pieces/board_tags.h"
#include "uictx/context.h"

namespace ui::tablet {

struct ParticipantEntry;

inline constexpr const char* kNobodyText = "никого";
inline constexpr const char* kStar = "\u2605";

struct ParticipantRowView {
  std::string item;     // "participant#<i>"
  std::string initial;  // upper case, "?" for an empty name
  theme::Colour disc;   // accent for the commander, else RGB(25,28,35)
  theme::Colour ink;    // the initial: dark on the accent, light on the dark fill
  bool speaking = false;
  std::string nickname;
  std::optional<theme::Colour> star;  // the commander's star colour
  std::string star_tooltip;           // the theme's leader title
  std::vector<BoardTag> tags;         // right to left: the wave first, then the role
};
struct ParticipantsView {
  std::vector<ParticipantRowView> rows;  // empty: kNobodyText
};
// The star's colour: each channel min(c, 221) + 34.
theme::Colour star_colour(theme::Colour accent);
ParticipantsView decide_participants_tab(const std::vector<ParticipantEntry>& people, std::uint8_t theme_code,
                                         theme::Colour accent);
// Returns true while someone speaks (the halo animates: the board repaints).
bool draw_participants_tab(uictx::Context& ctx, const ParticipantsView& view, double now);

}  // namespace ui::tablet
