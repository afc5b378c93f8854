#pragma once
// The content of the danger confirmation modal: the title, the explanation
// and the two buttons, 360 points wide. The answer goes into a one-byte
// cell the main window owns: 2 undecided, 1 confirmed, 0 cancelled; the
// frame's Escape cancels even when a button was clicked in that frame.
// GUI thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "uictx/context.h"

namespace ui {

inline constexpr float kConfirmWidth = 360;
inline constexpr std::uint8_t kConfirmCancelled = 0, kConfirmConfirmed = 1, kConfirmUndecided = 2;

void confirm_dialog_body(uictx::Context& ctx, std::string title, std::string body, std::string_view action_label,
                         std::uint8_t& result, bool escape);

}  // namespace ui
