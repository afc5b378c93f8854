#pragma once
// The channel chat column: its four bands ("chat_header", "voice_off_bar",
// "pinned_bar", "chat_input_panel") and the central message list, in the
// screen shape: decide_chat_panel (pure) makes the view, draw_chat_panel
// renders it with the column's ChatState and reports what the user did.
// GUI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "art/art.h"
#include "deeplink/invite_link.h"
#include "ui/chat/outgoing_card.h"
#include "linkcard/link_card.h"
#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "textures/textures.h"
#include "ui/chat/chat_facts.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/chat_words.h"
#include "ui/chat/file_card.h"
#include "ui/chat/memo.h"
#include "ui/chat/composer_state.h"
#include "ui/confirm/confirm.h"
#include "uictx/colour.h"
#include "uictx/context.h"

namespace ui {

struct DmPhotoCache;

inline constexpr float kChatHeaderHeight = 64, kVoiceOffBarHeight = 30, kPinnedBarHeight = 34;
inline constexpr double kHistoryThrottleS = 1.5;
// The one older-history throttle of the message list and the media gallery:
// true, and the next 1.5 s taken, when no request is in flight at `now`.
inline bool claim_history_request(ChatState& st, double now) {
  if (st.history_request_at > now) return false;
  st.history_request_at = now + kHistoryThrottleS;
  return true;
}
inline constexpr double kLoadingRepaintS = 0.2;
inline constexpr double kSpokeRepaintS = 0.12;
inline constexpr std::uint64_t kRecentlySpokeMs = 2'500;

// The room the column left at the top of its centre for the video grid, in
// screen points: where it starts and the centre's size there, from which
// the grid decides its height as the column did (video_grid_height).
struct VideoGridSlot {
  float x = 0, y = 0, avail_w = 0, avail_h = 0;
  friend bool operator==(const VideoGridSlot&, const VideoGridSlot&) = default;
};

// The link cards as the card service holds them this frame, read only: the
// card of a link, none while it has no entry. A look-up starts nothing;
// the fetches are asked for in the intents (ChatIntents::card_requests).
class LinkCardShelf {
 public:
  virtual ~LinkCardShelf() = default;
  virtual std::optional<linkcard::LinkCard> card(const std::string& link) const = 0;
};

// What the column needs of the application each frame beyond the snapshot.
struct ChatInputs {
  // The tiles of the video grid, which the main window draws at the top of
  // the chat's centre above the message list (0: no grid): the column
  // leaves their room and says where (ChatIntents::video_slot).
  std::size_t video_tiles = 0;
  double now = 0;              // UI input time, s
  std::int64_t wall_ms = 0;    // wall clock, Unix ms (today, the recent-speech rule)
  std::uint64_t spoke_off_air_ms = 0;  // the voice engine's last own speech while off air; 0 never
  std::optional<std::uint16_t> local_proxy_port;  // while the channel's local proxy runs
  std::string search_query;    // as typed in the header
  bool show_header = true;
  // The link-card service: recognition (a pure parse of a word), and the
  // cards it holds; fetches are asked for as intents.
  RecognizeFn recognize;
  std::shared_ptr<const LinkCardShelf> cards;
  // The members' pictures ready this frame; the authors drawn without one
  // come back in ChatIntents::wanted_avatars.
  AvatarPictures avatars;
  art::ArtCache* art = nullptr;  // stickers and posters
  // Rows far from the visible part are measured, not drawn; false draws
  // them all (the benchmark's baseline).
  bool cull = true;
  FileCardInputs files;  // the file cards' settings, voice clip, transcripts, thumbnails
  MemoButtonView memo;   // the composer's voice-memo button: recording, its samples, the hint
  // The composer's: the typing notice's monotonic clock and the settings'
  // recent emoji, newest first.
  std::chrono::steady_clock::time_point steady_now{};
  std::vector<std::string> recent_emoji;
  // Direct messages: the photo textures, whether received photos are kept
  // in the private store (asked for as intents), and whether a photo the
  // button asked for is still being chosen or read (App's).
  DmPhotoCache* dm_photos = nullptr;
  bool dm_encrypt_files = true;
  bool dm_photo_busy = false;
};

struct VoiceOffView {
  bool spoke_recently = false;
  std::string text;  // "{} {}" with the glyph
  double repaint_after = 0;  // the warning's pulse; 0 asks for no frame
};

struct PinnedBarView {
  std::string nick_text;  // "{}: "
  std::string snippet;    // cut to 96 characters
  std::optional<std::string> count;  // more than one pin
};

struct ChatPanelView {
  std::string header_title;
  std::string welcome_title;
  std::string own_nick;
  bool header = true;
  std::optional<VoiceOffView> voice_off;
  std::optional<PinnedBarView> pinned;
  std::string search_key;  // trimmed, lower-cased query
  std::int32_t today = 0;
  std::optional<std::string> card_proxy;  // "127.0.0.1:{port}"
  std::optional<std::string> return_channel_name;  // while going back into a channel
  // What the list and the bodies read of the frame: the snapshot's shared
  // boxes (lines, reactions, accounts) and the few small values, copied.
  ChatFacts data;
  // The own lines of this channel not yet given back by the server.
  std::vector<OutgoingCardView> outgoing;
};

// A link card in view: its fetch is made sure of (started when absent, with
// the local proxy's address when given) and it is kept from eviction.
struct LinkCardRequest {
  linkcard::LinkTarget target;
  std::optional<std::string> proxy;
  friend bool operator==(const LinkCardRequest&, const LinkCardRequest&) = default;
};

struct ChatIntents {
  std::vector<net::NetCommand> commands;  // for App::send, in order
  // The link-card service: emptied first (the list shows another channel
  // or query), then the cards drawn this frame asked for.
  bool clear_cards = false;
  std::vector<LinkCardRequest> card_requests;
  std::optional<deeplink::InviteLink> invite;  // becomes App.pending_invite
  std::vector<std::string> open_links;    // http/https only, for the browser
  bool memo_held = false;                 // the voice-memo button is pressed and still down
  bool show_all_pinned = false;
  FileActions files;  // what the file cards asked for, in order
  // The composer's and the message menus' requests of the application.
  std::vector<std::string> used_emoji;  // remember_recent_emoji each, in order
  bool choose_files = false;            // the multi-file chooser, for the drafts
  bool paste_image = false;             // a picture from the clipboard, for a draft
  std::optional<ConfirmKind> confirm;   // replaces the pending confirmation
  std::vector<AvatarWanted> wanted_avatars;  // authors drawn without their picture, each once
  std::vector<ThumbWanted> wanted_thumbs;    // photos drawn without their thumbnail, each once
  std::vector<OutgoingIntent> outgoing;      // resend or delete of an undelivered own line, in order
  std::optional<VideoGridSlot> video_slot;   // the grid's room, while ChatInputs::video_tiles asked for one
};

// Titles (the header's and the welcome block's).
std::string chat_header_title(const state::StateSnapshot& s);
std::string welcome_title(const state::StateSnapshot& s);
std::string own_nickname(const state::StateSnapshot& s);
std::string own_nickname(const ChatFacts& s);
bool spoke_recently(std::int64_t wall_ms, std::uint64_t spoke_off_air_ms);
// The pulse of the speaking warning at UI time t: premultiplied danger red.
uictx::Rgba8 voice_warning_colour(double t);
PinnedBarView decide_pinned_bar(const std::vector<messages::PinnedMsg>& pinned);

ChatPanelView decide_chat_panel(const state::StateSnapshot& s, const ChatInputs& in);

// The whole column inside the current region (the main window's centre).
ChatIntents draw_chat_panel(uictx::Context& ctx, const ChatPanelView& view, ChatState& state, const ChatInputs& in);
// Whether these commands put a new line of the user's in the chat (a text,
// a sticker, a reply): the list then follows it down.
bool sends_a_line(const std::vector<net::NetCommand>& commands);
// The same with the composer in the "chat_input_panel" band and the message
// menus editing `composer`.
ChatIntents draw_chat_panel(uictx::Context& ctx, const ChatPanelView& view, ChatState& state, ComposerFields& composer,
                            const ChatInputs& in);

// The "chat_header" band's content for now: the title. One function, so
// the channel header bar can take its place.
void draw_chat_header_title(uictx::Context& ctx, const std::string& title);

// The central list, inside the column's scroll area (item "chat_list").
void draw_message_list(uictx::Context& ctx, const ChatPanelView& view, ChatState& state, const ChatInputs& in,
                       ChatIntents& out);
// One text message's card content.
void draw_message_body(uictx::Context& ctx, const ChatPanelView& view, const ChatFacts& s, ChatState& state,
                       const ChatInputs& in, const state::ChatLine& line, bool own, const std::string& key,
                       ChatIntents& out);
// The words of a message in a wrapping row.
void draw_message_words(uictx::Context& ctx, const state::ChatLine& line, const std::string& own_nick,
                        const BodyLinks& links, float width, const std::string& key, ChatIntents& out);
void draw_pinned_bar(uictx::Context& ctx, const PinnedBarView& view, ChatIntents& out);
void draw_voice_off_bar(uictx::Context& ctx, const VoiceOffView& view, ChatIntents& out);
void draw_welcome(uictx::Context& ctx, const std::string& name, std::uint8_t theme);
void draw_day_separator(uictx::Context& ctx, const std::string& text);

}  // namespace ui
