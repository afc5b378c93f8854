#pragma once
// ComposerFields: the channel composer's text, its edit and reply targets,
// the panel toggles and the typing-notice clock, held by App as `composer`
// and edited by the chat column. GUI thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/records.h"

namespace ui {

// The chat composer's fields (the chat column owns their editing).
struct ComposerFields {
  std::string composer_text;
  std::optional<std::uint64_t> edit_target;   // the message being edited
  std::optional<std::uint64_t> reply_target;  // the message being answered
  // The quote of the answered message (nick and snippet); meaningful while
  // reply_target is set, so clearing reply_target alone drops the reply.
  messages::ReplyTo reply_quote;
  bool sticker_panel_open = false;
  bool emoji_panel_open = false;
  // When the last typing notice went out (monotonic clock).
  std::optional<std::chrono::steady_clock::time_point> last_typing_sent;
  // The entry takes the keyboard focus in the next frame, its cursor at the
  // end of its text (after a send, "Изменить", "Ответить").
  bool keep_focus = false;
  // Set while that focus is on its way: the entry's cursor goes to the end
  // of its text once it has it.
  bool cursor_to_end = false;
  // What the entry shows: composer_text with the blanks where a line wraps
  // turned into line breaks (same length, so every position is the same
  // in both), and those positions. composer_text never holds them.
  std::string entry_shown;
  std::vector<std::size_t> soft_breaks;
};

}  // namespace ui
