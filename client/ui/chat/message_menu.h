#pragma once
// The message menus and the reactions: what a user may do with a channel
// message (facts decided from the snapshot), the menu's items and what a
// click on each does, the quick-reaction row and the reactions bar under a
// message. Decisions pure and tested as tables; the draws run on the GUI
// thread inside an open popup (menus) or a message card (the bar).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat/chat_facts.h"
#include "messages/records.h"
#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/composer_state.h"
#include "uictx/context.h"

namespace art {
class ArtCache;
}

namespace ui {

inline constexpr std::size_t kReplySnippetScalars = 120;
inline constexpr float kMessageMenuMinWidth = 232;
// The quick reactions, in order (the heart with U+FE0F).
inline constexpr std::array<std::string_view, 8> kQuickReactions = {"👍", "❤️", "😂", "😮", "😢", "🔥", "💯", "🫡"};

struct MessageFacts {
  bool own = false;        // the own user's nickname equals the author byte for byte
  bool moderator = false;  // admin, or owner (by account) of the channel (a room's parent)
  bool editable = false;   // own, not a file line, text not blank
  bool pinned = false;
  std::uint32_t comment_count = 0;
  friend bool operator==(const MessageFacts&, const MessageFacts&) = default;
};
MessageFacts message_facts(const ChatFacts& s, std::uint64_t ts, std::string_view author,
                           std::string_view text);
inline MessageFacts message_facts(const state::StateSnapshot& s, std::uint64_t ts, std::string_view author,
                                  std::string_view text) {
  return message_facts(ChatFacts(s), ts, author, text);
}

enum class MenuAction : std::uint8_t { Reply, Comments, Pin, Copy, Edit, Delete };

struct MessageMenuItem {
  MenuAction action;
  char32_t icon = 0;
  std::string label;
  std::optional<std::string> hint;
  bool danger = false;
  bool divider_before = false;
  friend bool operator==(const MessageMenuItem&, const MessageMenuItem&) = default;
};
// The items shown for these facts, in order (a hidden item is absent).
std::vector<MessageMenuItem> message_menu_entries(const MessageFacts& f);

// The first 120 Unicode scalar values of the text (never a cut character).
std::string reply_snippet(std::string_view text);

// What a click on `action` does to the composer and which command or copy
// it asks for; `copied` receives the text for the clipboard.
void apply_menu_action(MenuAction action, const MessageFacts& f, const MessageMenuTarget& target, ComposerFields& c,
                       ChatIntents& out, std::optional<std::string>* copied = nullptr);
// "Удалить файл": the delete-file confirmation, replacing one pending.
void request_file_delete(std::uint64_t file_id, const std::string& name, ChatIntents& out);

// One chip of the quick-reaction row or of the bar.
struct ReactionChip {
  std::string emoji;
  std::string label;  // the bar: "{emoji} {count}"; the picker: the emoji
  // The embedded picture of one of the eight reactions, drawn in place of
  // the emoji when its texture is there; none for any other emoji.
  std::optional<std::string_view> picture;
  std::uint32_t count = 0;
  bool mine = false;
  std::string tooltip;  // "Снять реакцию" / "Поставить реакцию"
  net::NetCommand on_click;
};
std::vector<ReactionChip> quick_reaction_chips(const messages::MsgMeta* meta, std::uint64_t ts);
struct ReactionsBarView {
  std::vector<ReactionChip> chips;
  std::optional<std::string> comments;  // "{icon} {count}" when above 0
  net::NetCommand comments_click;
};
// None when the message has neither reactions nor comments.
std::optional<ReactionsBarView> decide_reactions_bar(const messages::MsgMeta* meta, std::uint64_t ts);

// Draws. The picker returns true when a chip was clicked (the menu closes);
// the bar closes nothing. A reaction with a picture is drawn with it when
// `art` gives its texture, else as its emoji.
bool reaction_picker_menu(uictx::Context& ctx, const messages::MsgMeta* meta, std::uint64_t ts, ChatIntents& out,
                          art::ArtCache* art = nullptr);
void draw_reactions_bar(uictx::Context& ctx, const messages::MsgMeta* meta, std::uint64_t ts, const std::string& key,
                        ChatIntents& out, art::ArtCache* art = nullptr);
// The message menu inside an open popup; true when an item was used.
bool message_menu_body(uictx::Context& ctx, const ChatFacts& s, const MessageMenuTarget& target,
                       ComposerFields& c, ChatIntents& out, art::ArtCache* art = nullptr);
// The message text menu: the message menu, or only "Копировать текст" for
// a line without a message id.
bool message_menu_items(uictx::Context& ctx, const ChatFacts& s, const MessageMenuTarget& target,
                        ComposerFields& c, ChatIntents& out, art::ArtCache* art = nullptr);
inline bool message_menu_items(uictx::Context& ctx, const state::StateSnapshot& s, const MessageMenuTarget& target,
                               ComposerFields& c, ChatIntents& out, art::ArtCache* art = nullptr) {
  return message_menu_items(ctx, ChatFacts(s), target, c, out, art);
}
bool file_message_menu(uictx::Context& ctx, std::uint64_t file_id, const std::string& name, ChatIntents& out);
// Opens the popup the list's secondary click asked for and draws it.
void draw_message_menu_popup(uictx::Context& ctx, const ChatFacts& s, ChatState& st, ComposerFields& c,
                             ChatIntents& out, art::ArtCache* art = nullptr);

}  // namespace ui
