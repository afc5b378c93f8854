#pragma once
// The channel composer: the "chat_input_panel" band's body (returning
// notice, sticker and emoji panels, recent emoji, edit and reply bars, the
// composer row) and its rules (sending, the typing notice, the recent
// emoji list), the rules pure so they are tested as tables. GUI thread.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/commands/net_command.h"
#include "state/settings/settings.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/composer_state.h"
#include "ui/common/wrap_field.h"
#include "uictx/context.h"

namespace ui {

inline constexpr std::size_t kRecentEmojiMax = 8;
inline constexpr std::chrono::seconds kTypingEvery{2};
inline constexpr std::size_t kReturningNameMax = 24;

// Leading and trailing white space (ASCII space, tab, line breaks) removed.
std::string_view trim_space(std::string_view text);

// The send rules: with a non-blank text, the command it sends (an edit
// when an edit target is set, leaving the reply; else a reply, taking the
// target; else plain text), the text emptied and focus kept. A blank text
// sends nothing and stays as it is.
std::optional<net::NetCommand> take_send(ComposerFields& c);

// Whether a typing notice may go now: none sent yet, or at least 2 whole
// seconds (the elapsed time truncated to seconds) since the last.
bool typing_due(const std::optional<std::chrono::steady_clock::time_point>& last,
                std::chrono::steady_clock::time_point now);

// Any code point of the private-use area U+E000..U+F8FF (an icon glyph).
bool has_icon_glyph(std::string_view text);
// The list's rule: the emoji to the front, no copies, no icon glyphs, at
// most 8.
void remember_recent_emoji(std::vector<std::string>& recent, const std::string& emoji);
// The same on the settings' "recent_emoji", then settings.json saved at once.
void remember_recent_emoji(state::Settings& settings, const std::string& emoji);

// "Возвращаемся в «{}» — …" with the name cut to 24 characters (23 and "…").
std::string returning_notice_text(std::string_view channel_name);

// The panels' contents: the still stickers of the embedded table, in its
// order, and the 60 emoji.
std::vector<std::string_view> channel_sticker_names();
// The still stickers as 52-pt cells in wrapped rows (items "<id_prefix><name>";
// a picture that does not decode is left out); the one clicked, if any.
std::optional<std::string_view> draw_sticker_cells(uictx::Context& ctx, art::ArtCache* art, float width,
                                                   std::string_view id_prefix);
extern const std::array<std::string_view, 60> kEmojiPanel;

// The sticker toggle and the emoji toggle: flip their own panel, close the
// other on opening.
void toggle_sticker_panel(ComposerFields& c);
void toggle_emoji_panel(ComposerFields& c);

// The band's body, with the snapshot's returning channel name.
void draw_composer_area(uictx::Context& ctx, ComposerFields& c, const std::optional<std::string>& return_channel_name,
                        const ChatInputs& in, ChatIntents& out);
void draw_composer(uictx::Context& ctx, ComposerFields& c, const ChatInputs& in, ChatIntents& out);
void draw_reply_bar(uictx::Context& ctx, const std::string& nick, const std::string& snippet,
                    std::optional<std::uint64_t>& reply_target);
void draw_edit_bar(uictx::Context& ctx, std::string& composer_text, std::optional<std::uint64_t>& edit_target);
void draw_returning_notice(uictx::Context& ctx, const std::string& channel_name);
void draw_recent_emoji_row(uictx::Context& ctx, ComposerFields& c, const std::vector<std::string>& recent,
                           ChatIntents& out);
void draw_channel_sticker_grid(uictx::Context& ctx, ComposerFields& c, const ChatInputs& in, ChatIntents& out);
void draw_emoji_panel(uictx::Context& ctx, ComposerFields& c, ChatIntents& out);

}  // namespace ui
