#pragma once
// The pieces a members-column row is drawn from: the voice-state icons and
// tags, the name with its badges, the roster count, the last-seen line, the
// commander drum frame and the own role/wave combos' shown texts. Each is a
// pure decide plus a thin draw. GUI thread.

#include <cfloat>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messages/records.h"
#include "state/shared/snapshot.h"
#include "art/art.h"
#include "imgui.h"
#include "theme/palette.h"
#include "uictx/context.h"

namespace ui {

struct RowIcon {
  std::string glyph;  // UTF-8 of the icon
  theme::Colour colour;
  std::string hover;
  friend bool operator==(const RowIcon&, const RowIcon&) = default;
};

struct RowPill {
  std::string text;
  theme::Colour colour;
  std::string icon_name;  // a role icon to show in an icon pill; empty for a tag pill
  friend bool operator==(const RowPill&, const RowPill&) = default;
};

// What the caller hands every row piece for one frame.
struct MemberRowContext {
  std::string_view name;
  bool own_row = false;
  const state::StateSnapshot* snapshot = nullptr;
  const messages::UserInfo* user = nullptr;
  bool locally_muted = false;
  theme::Colour name_colour = theme::Palette::TEXT;
  theme::Colour accent = theme::Palette::TEXT;  // the current accent (theme::accent())
};

struct MemberBadgesView {
  std::optional<RowIcon> crown;
  std::string name;
  theme::Colour name_colour;
  std::optional<RowIcon> dm;  // the envelope badge, 13 points
};

struct MemberVoiceStateView {
  std::vector<RowIcon> icons;   // voice state first, then server, self, local mutes
  std::optional<RowPill> wave;  // "F1".."F10"
  std::optional<RowPill> role;  // the leader title, or the cut role title
  MemberBadgesView badges;
};

// The user is silenced for this client alone (VoicePrefs::muted_users).
bool locally_muted(const std::set<std::uint64_t>& muted_users, std::uint64_t user_id);
// "F1".."F10" for waves 1-10, none otherwise.
std::optional<std::string> wave_tag(std::uint8_t freq);

MemberVoiceStateView decide_member_voice_state(const MemberRowContext& row);
MemberBadgesView decide_member_badges(const MemberRowContext& row);
// The users glyph, a space and the number of users of the current channel.
std::string roster_count_text(const state::StateSnapshot& snapshot);
// The offline line: "был(а) …" or "не в сети" when the time is unknown (0).
std::string member_last_seen_text(const messages::MemberInfo& member, std::int64_t now_ms);

// Texture coordinates of one drum frame; frames past 15 show the last cell.
art::UvRect commander_drum_cell(std::uint32_t frame);
// The own role combo's shown text: the role title or "—".
std::string my_role_combo_text(const std::optional<std::string>& own_role);

// Thin draws. Role icons come from `art` (a tag pill without one).
void member_voice_state_text(uictx::Context& ctx, const MemberVoiceStateView& view, art::ArtCache* art);
// The name is cut with "…" (its whole text on hover) so that the name and
// its dm mark end by the screen x `right`.
void member_badges(uictx::Context& ctx, const MemberBadgesView& view, float right = FLT_MAX);
void roster_count_label(uictx::Context& ctx, const state::StateSnapshot& snapshot);
void group_heading_rule(uictx::Context& ctx, theme::Colour heading);
void member_last_seen_line(uictx::Context& ctx, const messages::MemberInfo& member);
void commander_drum_frame(uictx::Context& ctx, ImTextureID drum, std::uint32_t frame);

}  // namespace ui
