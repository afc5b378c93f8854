#pragma once
// Direct messages in the chat view: the conversation (day separators and
// one bubble per line: name, photo, sticker or words, time), the photo id
// memo and store step, the composer with its sticker and emoji panels and
// the photo button (chosen file read and compressed off the GUI thread),
// and the conversation's header. GUI thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat/chat_facts.h"
#include "deeplink/invite_link.h"
#include "messages/records.h"
#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/outgoing_card.h"
#include "ui/dm/dm_state.h"
#include "uictx/context.h"

namespace ui {

inline constexpr std::uint64_t kDmPhotoMaxFileBytes = 41'943'040;  // larger files are ignored unread
inline constexpr std::uint32_t kDmPhotoSide = 1'600;
inline constexpr std::uint64_t kDmPhotoBudget = 921'600;
inline constexpr float kDmPhotoMaxWidth = 240, kDmStickerSize = 128, kDmAvatar = 36;
inline constexpr const char* kDmEmptyText = "Здесь пока пусто — напиши первым";

// The DM panels offer the channel composer's emoji (kEmojiPanel) and still
// stickers (channel_sticker_names), declared in composer.h.

// A received photo to keep in the private store: the setting is on and it
// is not stored yet. App writes it through dm_store_step.
struct DmPhotoStore {
  std::uint64_t id = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const DmPhotoStore&, const DmPhotoStore&) = default;
};

// What the DM pieces report: commands for App::send, an invite to carry
// out, links for the browser, a photo to show full size and the photos to
// store.
struct DmIntents {
  std::vector<net::NetCommand> commands;
  std::optional<deeplink::InviteLink> invite;
  std::vector<std::string> open_links;
  std::optional<DmPhotoView> photo_full;
  std::vector<std::string> used_emoji;  // the emoji panel's picks, for the settings' recent list
  std::vector<DmPhotoStore> photo_stores;
  std::vector<AvatarWanted> wanted_avatars;  // authors drawn without their picture, each once
  std::vector<OutgoingIntent> outgoing;      // resend or delete of an undelivered own line, in order
  // The photo button: App opens the chooser, reads and compresses the
  // chosen file off the GUI thread and sends it to this partner with the
  // entry's text.
  std::optional<std::uint64_t> pick_photo;
};

// ---- decisions (pure, or touching only the memo they name)
// Own: from is the own account when that is known, else from is not the partner.
bool dm_line_own(const ChatFacts& s, const messages::DmLine& line, std::uint64_t partner);
inline bool dm_line_own(const state::StateSnapshot& s, const messages::DmLine& line, std::uint64_t partner) {
  return dm_line_own(ChatFacts(s), line, partner);
}
// Own lines: the own member's nickname, "Ты" when not listed; others: the partner's name.
std::string dm_author_name(const ChatFacts& s, bool own, const std::string& partner_name);
inline std::string dm_author_name(const state::StateSnapshot& s, bool own, const std::string& partner_name) {
  return dm_author_name(ChatFacts(s), own, partner_name);
}
// The line's photo id: the memo's, or the FNV-1a 64 of the bytes, remembered.
std::uint64_t dm_photo_id(DmState& st, std::uint64_t partner, const messages::DmLine& line);
// Writes the photo to the store while the setting is on and it is not yet
// stored; true when it is stored afterwards (App, with the intents' photos).
bool dm_store_step(DmState& st, std::uint64_t id, std::span<const std::uint8_t> bytes, bool encrypt,
                   const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& store);
// The still sticker a whole body names, or none.
std::optional<std::string_view> dm_body_sticker(std::string_view body);
bool dm_body_shown(std::string_view body);  // trimmed, not empty
// The own lines to `partner` on their way, as cards under the conversation:
// those written on the session's server only (a line kept from another
// server would be sent again to the wrong one).
std::vector<OutgoingCardView> decide_dm_outgoing(const ChatFacts& s, std::uint64_t partner);
// The text send of the composer: none for a blank text.
std::optional<net::cmd::SendDm> dm_text_send(std::string_view text, std::uint64_t to);
// A chosen file made ready to send: its size checked before anything is
// read (none over 40 MiB or when unknown), read, then compressed within
// 1,600 px and 921,600 bytes. Any thread.
std::optional<std::vector<std::uint8_t>> prepare_dm_photo(const std::filesystem::path& path);

// ---- drawing
// The conversation's scroll area (vertical, sticking to the end) with the conversation in it.
void dm_conversation_scroll(uictx::Context& ctx, const ChatFacts& s, DmState& st, const ChatInputs& in,
                            std::uint64_t partner, const std::string& partner_name, DmIntents& out);
void draw_dm_conversation(uictx::Context& ctx, const ChatFacts& s, DmState& st, const ChatInputs& in,
                          std::uint64_t partner, const std::string& partner_name, DmIntents& out);
// The same from a snapshot (the tables and scenarios that build one by hand).
inline void dm_conversation_scroll(uictx::Context& ctx, const state::StateSnapshot& s, DmState& st, const ChatInputs& in,
                                   std::uint64_t partner, const std::string& partner_name, DmIntents& out) {
  dm_conversation_scroll(ctx, ChatFacts(s), st, in, partner, partner_name, out);
}
inline void draw_dm_conversation(uictx::Context& ctx, const state::StateSnapshot& s, DmState& st, const ChatInputs& in,
                                 std::uint64_t partner, const std::string& partner_name, DmIntents& out) {
  draw_dm_conversation(ctx, ChatFacts(s), st, in, partner, partner_name, out);
}
// One line: avatar and bubble, on the right for own lines.
void draw_dm_row(uictx::Context& ctx, const ChatFacts& s, DmState& st, const ChatInputs& in,
                 const messages::DmLine& line, bool own, std::uint64_t partner, const std::string& partner_name,
                 float limit, DmIntents& out);
// The bubble's column: name, photo, body and time.
void dm_bubble_content(uictx::Context& ctx, float limit, const std::string& name, bool own,
                       const messages::DmLine& line, DmState& st, const ChatInputs& in, std::uint64_t partner,
                       DmIntents& out);
void draw_dm_body(uictx::Context& ctx, const ChatInputs& in, const std::string& body, const std::string& key,
                  float width, DmIntents& out);
void draw_dm_text_flow(uictx::Context& ctx, const std::string& body, const std::string& key, float width,
                       DmIntents& out);

// "dm_input_panel"'s body and its row.
void draw_dm_composer_area(uictx::Context& ctx, DmState& st, const ChatInputs& in, std::uint64_t partner,
                           std::string& text, DmIntents& out);
void draw_dm_composer(uictx::Context& ctx, DmState& st, const ChatInputs& in, std::uint64_t partner,
                      std::string& text, DmIntents& out);
void draw_sticker_grid(uictx::Context& ctx, art::ArtCache* art, std::uint64_t partner, bool& sticker_panel_open,
                       std::vector<net::NetCommand>& out);
void draw_dm_emoji_panel(uictx::Context& ctx, std::string& text, DmIntents& out);

// The conversation header: back (clears `stay`), avatar with its dot, name and presence.
void draw_dm_conversation_header(uictx::Context& ctx, bool& stay, const std::string& name, std::uint64_t partner,
                                 bool online, const std::string& presence, const uictx::TextureHandle& avatar);
void dm_peer_title(uictx::Context& ctx, const std::string& name, bool online, const std::string& presence);

}  // namespace ui
