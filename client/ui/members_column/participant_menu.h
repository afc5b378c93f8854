#pragma once
// The right-click menu of another member's row: the direct conversation,
// the commander's role and wave pick, the member's video in the grid, the
// member muted or made louder for the user alone, and an admin's server
// mute, kick and ban. Decide is pure (the member, the snapshot and the
// frame's copies of the voice settings and video fields in, every row out);
// the draw renders the rows and returns what was clicked; App applies it
// (the local mute and gain into the shared voice settings, each under one
// short lock; the video fields; kick and ban only as a pending
// confirmation). GUI thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/confirm/confirm.h"
#include "uictx/context.h"

namespace ui {

// The frame's values of the menu beyond the snapshot.
struct ParticipantMenuInputs {
  bool has_video = false;       // a received picture of the member exists
  bool video_hidden = false;    // the member is in the hidden videos
  bool locally_muted = false;   // VoicePrefs::muted_users holds the member
  float gain = 1.0f;            // VoicePrefs::user_volumes, 1.0 when absent
};

enum class ParticipantRowKind : unsigned char { Divider, Label, Item, Volume };
enum class ParticipantEffect : unsigned char {
  None,
  OpenDm,
  Send,             // `command`
  Fullscreen,       // full screen, and out of the hidden videos
  HideVideo,        // into the hidden videos, every occurrence out of the grid order
  ShowVideo,        // out of the hidden videos
  ToggleLocalMute,  // stays open
  SetGain,          // the slider; stays open
  Kick,             // pending confirmation
  Ban,              // pending confirmation
};

struct ParticipantMenuRow {
  ParticipantRowKind kind = ParticipantRowKind::Item;
  std::string glyph;  // UTF-8 icon (items)
  std::string text;   // item or label text; the slider's caption
  bool danger = false;
  std::optional<std::string> hint;  // items: "F3", "выкл"; the slider: "100%"
  std::string label;                // the registered test label ("pm:<text>", "pm:role:<name>", "pm:volume", "pm_dm#<id>")
  ParticipantEffect effect = ParticipantEffect::None;
  std::optional<net::NetCommand> command;
  bool stays_open = false;
};

struct ParticipantMenuView {
  std::uint64_t user_id = 0;
  std::string nickname;  // the heading, and the confirmations' name
  float gain = 1.0f;     // the slider's value
  std::vector<ParticipantMenuRow> rows;  // after the heading, in order
};

// The gain as the slider reads it: ⌊gain × 100⌋ followed by "%".
std::string gain_percent_text(float gain);

ParticipantMenuView decide_participant_menu(const state::StateSnapshot& snapshot, const messages::UserInfo& target,
                                            const ParticipantMenuInputs& in);

struct ParticipantMenuIntents {
  std::vector<net::NetCommand> commands;
  bool open_dm = false;                         // the row's decided click
  std::optional<std::uint64_t> fullscreen_video;
  std::optional<std::uint64_t> hide_video;
  std::optional<std::uint64_t> show_video;
  std::optional<std::uint64_t> toggle_local_mute;
  std::optional<std::pair<std::uint64_t, float>> set_gain;
  std::optional<ConfirmKind> confirm;
  bool closed = false;  // the click closed the menu
};

// A clicked row (the slider's new value for SetGain) into the intents.
void apply_participant_row(const ParticipantMenuView& view, const ParticipantMenuRow& row, float gain,
                           ParticipantMenuIntents& out);

// Draws the menu body into the open popup.
ParticipantMenuIntents draw_participant_menu(uictx::Context& ctx, const ParticipantMenuView& view);

// The video fields' change for a hidden member: into `hidden`, and every
// occurrence out of `order`.
void hide_member_video(std::uint64_t user_id, std::set<std::uint64_t>& hidden, std::vector<std::uint64_t>& order);

}  // namespace ui
