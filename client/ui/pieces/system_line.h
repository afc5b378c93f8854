#pragma once
// A system line of the chat: the text framed by em dashes, italic, 13
// points, muted. Pure text, thin draw; GUI thread.

#include <string>
#include <string_view>

#include "uictx/context.h"

namespace ui {

// "— {text} —".
std::string chat_system_line_text(std::string_view text);
void chat_system_line(uictx::Context& ctx, std::string_view text);

}  // namespace ui
