#pragma once
// The emblem choice of the create form and the emblem editor of the edit
// form. Neither waits for the file chooser: a click asks App to start the
// pick (imagepick::ImagePick), the button shows "…" while it runs, and the
// picture arrives on a later frame. GUI thread.

#include <cstdint>
#include <optional>

#include "net/commands/net_command.h"
#include "uictx/context.h"

namespace ui {

struct EmblemPickerIntents {
  bool pick = false;   // start the chooser for the create form's emblem
  bool clear = false;  // the cross: no emblem
};

// "Эмблема канала" ("emblem_pick"), then the hint, or "выбрана" with the
// cross ("emblem_clear") when `chosen`.
EmblemPickerIntents draw_emblem_picker(uictx::Context& ctx, bool chosen, bool busy);

struct EmblemEditorIntents {
  bool pick = false;  // start the chooser; the picture is uploaded as it comes
  std::optional<net::NetCommand> remove;  // RemoveChannelEmblem
};

// "Загрузить / сменить" ("emblem_upload"); "Убрать" ("emblem_remove") only
// when the channel has an emblem.
EmblemEditorIntents draw_channel_emblem_editor(uictx::Context& ctx, std::uint32_t channel_id, bool has_emblem,
                                               bool busy);

// The pick button's text: the image glyph, or "…" while a pick runs.
std::string emblem_button_text(std::string_view label, bool busy);

}  // namespace ui
