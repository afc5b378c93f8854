#pragma once
// The direct-message areas of the main window's centre: the open
// conversation (its name, presence and header, messages and composer) and
// the list of conversations, plus the full-size photo. Decide is pure; the
// draw says when the core's record of the conversation in view changes
// (an intent App writes into State). GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messages/records.h"
#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "ui/dm/dm_conversation.h"
#include "ui/dm/dm_row.h"
#include "ui/dm/dm_state.h"
#include "uictx/context.h"

namespace ui {

inline constexpr float kDmAvatarSize = 34;

struct DmListRowView {
  std::uint64_t acc = 0;
  std::string nick;       // as shown: never empty
  std::string open_nick;  // the name a click remembers: empty when none is known
  std::string initial;
  theme::Colour circle = theme::Palette::HOVER;
  bool online = false;
  DmRowView body;
  std::string label;  // "dm_peer#<account>"
};

struct DmCentreView {
  bool conversation = false;  // a conversation is open
  bool list = false;          // the list of conversations is shown
  // Conversation.
  std::uint64_t account = 0;
  std::string name;
  bool online = false;
  std::string presence;
  std::optional<messages::DmPeer> peer;
  state::SharedBox<state::DmThreadMap> threads;
  // List.
  std::optional<std::string> empty_text;  // when there are no conversations
  std::vector<DmListRowView> rows;
  // The full-size photo: shown, or closed by this frame's Escape.
  bool photo_shown = false;
  bool photo_close = false;
  // What the conversation's pieces read: the frame's own facts, members
  // and threads (the snapshot's shared boxes, not copies), the partner's
  // member entry and the chat column's inputs (stickers, photo textures and
  // store, the file chooser, the pictures ready), set by the main window.
  ChatFacts data;
  std::optional<messages::UserInfo> member;
  ChatInputs chat;
};

// The core reads which conversation is in view (State::dm_open): the
// account to record, or none when no conversation is.
struct DmViewedMark {
  std::optional<std::uint64_t> account;
  friend bool operator==(const DmViewedMark&, const DmViewedMark&) = default;
};

struct DmCentreIntents {
  std::vector<net::NetCommand> commands;
  std::optional<DmViewedMark> viewed;  // told on a change only
  std::vector<DmPhotoStore> photo_stores;  // photos to keep in the private store
  std::optional<deeplink::InviteLink> invite;  // a clicked invite in a message
  std::vector<std::string> open_links;
  std::vector<std::string> used_emoji;  // for the settings' recent list (the channel composer's too)
  std::vector<AvatarWanted> wanted_avatars;  // authors drawn without their picture, each once
  std::vector<OutgoingIntent> outgoing;      // resend or delete of an undelivered own line, in order
  std::optional<std::uint64_t> pick_photo;   // the photo button, for this partner (DmIntents::pick_photo)
};

// The partner's name when one is known: the peer's nick, else the member's
// name, else the name remembered when it was opened.
std::optional<std::string> dm_known_name(const state::StateSnapshot& snapshot, const DmState& state, std::uint64_t account);
// The conversation's name: the peer's nick, else the member's name, else the
// name remembered when it was opened, else the theme's word for a member.
std::string dm_display_name(const state::StateSnapshot& snapshot, const DmState& state, std::uint64_t account);
// Online: true when the account is present in the channel; else the peer's flag.
bool dm_online(const state::StateSnapshot& snapshot, std::uint64_t account);

// `escape_pressed`: this frame's Escape, which closes the photo only while
// no confirmation is pending (`confirm_pending`, the main window's).
DmCentreView decide_dm_centre(const state::StateSnapshot& snapshot, const DmState& state, bool escape_pressed,
                              bool confirm_pending, std::uint64_t now_ms);

DmCentreIntents draw_dm_centre(uictx::Context& ctx, const DmCentreView& view, DmState& state);
// Opens the conversation with `account`: nothing when it is already open
// (and the list is not shown); else remembers a non-blank nickname, hides
// the list, empties the draft and asks for the history, then marks it read.
// A click in the members column asks for it in its intents; App calls it.
void open_dm(DmState& state, std::uint64_t account, std::string_view nickname, std::vector<net::NetCommand>& out);
// Outside the conversation: the viewed-conversation mark is cleared once
// (the mark to write, none when it is clear already).
std::optional<DmViewedMark> leave_dm_view(DmState& state);

// The centre's bodies (dm_bodies.cpp): the conversation header with its
// back button, the list header, the composer and the messages.
// The partner's picture not ready goes to `wanted`.
void draw_dm_view(uictx::Context& ctx, bool& keep_open, const DmCentreView& view, std::vector<AvatarWanted>& wanted);
void draw_dm_header(uictx::Context& ctx, bool& list_open);
void draw_dm_composer(uictx::Context& ctx, const DmCentreView& view, DmState& state, DmIntents& out);
void draw_dm_messages(uictx::Context& ctx, const DmCentreView& view, DmState& state, DmIntents& out);
// The photo over the whole window, fitted to it (never enlarged) and
// centred, with the hint "клик или Esc — закрыть"; a primary click anywhere
// on it clears `open` (Escape is the centre's, before this is drawn).
void draw_lightbox_small(uictx::Context& ctx, const DmPhotoView& photo, bool& open);
// The photo's size in the lightbox: scaled by the smaller of the two
// window-to-photo ratios, at most 1.
std::pair<float, float> lightbox_fit(float photo_w, float photo_h, float area_w, float area_h);
inline constexpr const char* kLightboxHint = "клик или Esc — закрыть";

}  // namespace ui
