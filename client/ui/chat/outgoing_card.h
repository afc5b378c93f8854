#pragma once
// The user's own lines on their way, under the list they were written to
// (a channel or room, a comment thread, a direct conversation): the text,
// and while its session ended first "Не доставлено — повторить" with resend
// and delete. Decide is pure; the draw returns what was clicked, and App
// takes the line out of the State under its lock before anything is sent,
// so one line is written again at most once per click.

#include <cstdint>
#include <string>
#include <vector>

#include "state/shared/outgoing_line.h"

namespace uictx {
class Context;
}

namespace ui {

inline constexpr const char* kOutgoingPendingText = "Отправляется…";
inline constexpr const char* kOutgoingUndeliveredText = "Не доставлено — повторить";
inline constexpr const char* kOutgoingDeleteText = "Удалить";

// Which list the cards go under.
struct OutgoingPlace {
  state::OutgoingLine::Kind kind = state::OutgoingLine::Kind::Channel;
  std::uint32_t channel_id = 0;  // Channel, Comment
  std::uint64_t msg_ts = 0;      // Comment
  std::uint64_t to = 0;          // Dm: the partner's account
};

struct OutgoingCardView {
  std::uint64_t id = 0;
  std::string text;           // the line as written
  std::string status;         // kOutgoingPendingText or kOutgoingUndeliveredText
  bool undelivered = false;   // resend and delete offered
  std::string label;          // "outgoing#<id>": the card
  std::string resend_label;   // "resend#<id>": the status as a button
  std::string delete_label;   // "drop#<id>"
  friend bool operator==(const OutgoingCardView&, const OutgoingCardView&) = default;
};

struct OutgoingIntent {
  enum class Action : std::uint8_t { Resend, Delete };
  Action action = Action::Resend;
  std::uint64_t id = 0;
  friend bool operator==(const OutgoingIntent&, const OutgoingIntent&) = default;
};

// The cards of `place` on `server` (the session's address), oldest first. A
// line written to another server is not offered here: sent again it would
// go to the wrong one.
std::vector<OutgoingCardView> decide_outgoing_cards(const state::OutgoingLines& lines, const std::string& server,
                                                    const OutgoingPlace& place);

// `own_side_right`: the cards stand at the right edge, where a list that
// puts the own lines on the right (the direct conversation, the comments)
// has them; the chat column keeps them at the left like its lines.
void draw_outgoing_cards(uictx::Context& ctx, const std::vector<OutgoingCardView>& cards, std::vector<OutgoingIntent>& out,
                         bool own_side_right = false);

}  // namespace ui
