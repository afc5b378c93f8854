#pragma once
// Polls in the chat: the card inside a poll message (question, state, one
// bar per option, the total and "Завершить") and the "НОВОЕ ГОЛОСОВАНИЕ"
// dialog body. Decide is pure; the draws report the commands a click sends.
// GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/chat/chat_facts.h"
#include "messages/control_msg.h"
#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "ui/common/shared_state_bits.h"  // PollDraft
#include "uictx/context.h"

namespace ui {

inline constexpr float kPollCardWidth = 420, kPollBarWidth = 400, kPollBarHeight = 26;
inline constexpr std::size_t kPollMaxOptions = 8;
// A vote of 255 names no option: it takes the own vote back. Options from
// this index on cannot be voted for.
inline constexpr std::uint8_t kPollNoOption = 255;

struct PollOptionView {
  std::string text;        // the check mark and a space when it is the own vote, then the option
  std::string count_text;  // "{} · {}%", empty while nobody voted
  float share = 0;         // 0..1, the bar's filled part
  bool mine = false;
  theme::Colour fill{};    // the bar: the accent at 0.55 (own) or 0.28
  std::optional<net::NetCommand> on_click;  // none when closed, or past index 254
  std::string label;       // "poll#<ts>:<i>"
};

struct PollCardView {
  std::uint64_t poll_ts = 0;
  std::string title;       // glyph, a space, the question
  std::string state_line;  // "{author} · голосование идёт" / "… · завершён"
  bool closed = false;
  std::vector<PollOptionView> options;
  std::string total_text;  // "Всего голосов: {}"
  std::optional<net::NetCommand> close;  // "Завершить", for those who may close an open poll
};

// The sum of the server's counts.
std::uint32_t poll_total(const messages::PollState& poll);
// Admin, the author by nickname, or the owner (an account) of the current
// channel, a room counting as its parent channel.
bool may_close_poll(const ChatFacts& snapshot, const messages::PollState& poll);

PollCardView decide_poll_card(const ChatFacts& snapshot, const messages::PollState& poll,
                              std::uint32_t total, std::uint64_t poll_ts);
inline PollCardView decide_poll_card(const state::StateSnapshot& snapshot, const messages::PollState& poll,
                                     std::uint32_t total, std::uint64_t poll_ts) {
  return decide_poll_card(ChatFacts(snapshot), poll, total, poll_ts);
}
// Inside the message's frame; clicks go to `out`.
void draw_poll_card(uictx::Context& ctx, const PollCardView& view, std::vector<net::NetCommand>& out);
// The footer row: the total and, when allowed, "Завершить".
void poll_close_button(uictx::Context& ctx, const PollCardView& view, std::vector<net::NetCommand>& out);

// The dialog's rules: remove buttons from three options on, "+ вариант"
// up to seven, "Создать" with a question and two filled options.
bool poll_options_removable(std::size_t count);
bool poll_can_add_option(std::size_t count);
bool poll_can_create(const PollDraft& draft);

// The dialog body: question, option rows, "+ вариант" and the two buttons;
// `create` and `cancel` are set by their buttons for the host to act on.
void draw_poll_create_dialog(uictx::Context& ctx, PollDraft& draft, bool& create, bool& cancel);
// One option row; true when its remove button was clicked.
bool poll_option_row(uictx::Context& ctx, std::string& option, std::size_t index, bool removable);
void poll_dialog_buttons(uictx::Context& ctx, bool can_create, bool& create, bool& cancel);

}  // namespace ui
