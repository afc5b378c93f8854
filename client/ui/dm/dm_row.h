#pragma once
// The two-line body of a direct-message list row: the partner's name, the
// unread pill and the last message's time, then the preview. GUI thread.

#include <cstdint>
#include <optional>
#include <string>

#include "messages/records.h"
#include "theme/palette.h"
#include "uictx/context.h"

namespace ui {

struct DmRowView {
  std::string nick;
  theme::Colour partner;                    // ACCENTS[acc & 7]
  std::optional<std::string> unread_count;  // the pill's number; none at 0
  std::string time;
  theme::Colour time_colour;
  std::string preview;  // may be empty: the line keeps its height
};

DmRowView decide_dm_row(const messages::DmPeer& peer, std::int64_t now_ms);

void dm_row_body(uictx::Context& ctx, const DmRowView& view);

}  // namespace ui
