#pragma once
// Rec: one line of a chat-history file, and its compact JSON form. Pure
// functions, any thread.
//
// Written form: {"nick":…,"body":…,"ts":…,"reply":null|[nick,snippet]}, keys
// always present and in this order, no whitespace, raw UTF-8, the usual JSON
// escapes (\" \\ \b \t \n \f \r, other controls as \u00xx).
// Read form (strict): the object with "nick", "body" (strings) and "ts" (u64)
// required and "reply" (null or exactly two strings) optional; other keys are
// skipped whatever their values; a repeated one of the four keys, a wrong
// type or anything but whitespace after the value rejects the line. The same
// values as an array [nick, body, ts] or [nick, body, ts, reply] also read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/records.h"
#include "state/shared/chat_line.h"

namespace history {

struct Rec {
  std::string nick;
  std::string body;
  std::uint64_t ts = 0;
  std::optional<messages::ReplyTo> reply;

  static Rec from_line(const state::ChatLine& line) { return Rec{line.nick, line.body, line.ts, line.reply}; }
  // No attachment, not a system line.
  state::ChatLine to_line() const& { return state::ChatLine{nick, body, {}, reply, ts, false}; }
  state::ChatLine to_line() && {
    return state::ChatLine{std::move(nick), std::move(body), {}, std::move(reply), ts, false};
  }

  friend bool operator==(const Rec&, const Rec&) = default;
};

// The record's line without the final "\n". Strings that are not valid UTF-8
// are written with U+FFFD in place of the broken sequences.
std::string encode_rec(const Rec& rec);

// nullopt for an unparsable line.
std::optional<Rec> parse_rec(std::string_view line);

// A file's text as lines: each ends at "\n" (a "\r" before it is dropped);
// the text after the last "\n" is a line when it is not empty; empty lines
// in the middle count.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace history
