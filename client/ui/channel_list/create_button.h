#pragma once
// The plus button beside the "КАНАЛЫ" title and what its click does to the
// create dialog: open it with every field fresh, even when it is already
// open. Nothing is sent; the dialog itself creates the channel or room.
// Pure rule, thin draw; GUI thread.

#include <string>

#include "ui/channel_list/channel_list_state.h"
#include "uictx/context.h"

namespace ui {

inline constexpr const char* kCreateButtonTooltip = "Создать канал или комнату";

struct CreateButtonView {
  std::string item = "create_channel";
  std::string glyph;  // plus, strong
  std::string tooltip = kCreateButtonTooltip;
};
CreateButtonView decide_create_channel_or_room_button();

// The click's effect: the open flag set; the channel name and the room
// name emptied, privacy off, theme 0, the picked emblem released.
void open_create_dialog(bool& open, ChannelFormFields& fields);

// Draws the button at the cursor, `width` wide (0: its label's width);
// true when clicked this frame.
bool create_channel_or_room_button(uictx::Context& ctx, const CreateButtonView& view, float width = 0);

// The "КАНАЛЫ" section title with the button on its line, at the right
// end; true when the button was clicked this frame.
bool channels_header_with_create_button(uictx::Context& ctx);

}  // namespace ui
