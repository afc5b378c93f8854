#pragma once
// Two small pieces of the banner stack and the pinned list: the update
// notice's "Обновить и перезапустить" and one pinned message's row (the
// unpin cross when allowed, then the snippet on one line). Pure decide,
// thin draw; GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/commands/net_command.h"
#include "uictx/context.h"

namespace ui {

inline constexpr const char* kUpdateRestartLabel = "Обновить и перезапустить";
inline constexpr const char* kUnpinTooltip = "Открепить";

// What the update button sends: the download, check, install and restart
// of the offered build.
net::NetCommand update_restart_command();
// The accent button; its command when clicked this frame. Item `item`.
std::optional<net::NetCommand> update_restart_button(uictx::Context& ctx, const std::string& item);

struct PinnedItemView {
  std::string label;    // "unpin#<msg_ts>": the cross's item
  std::string snippet;  // 13 points, one line, cut with "…" to fit
  std::optional<net::NetCommand> unpin;  // PinMessage{msg_ts, false}; none: no cross
};
PinnedItemView decide_pinned_item(std::uint64_t msg_ts, std::string_view snippet, bool may_unpin);
// The row into the current line; the unpin command when the cross was clicked.
std::optional<net::NetCommand> pinned_item_row(uictx::Context& ctx, const PinnedItemView& view);

// `text` cut at code points with "…" so that it fits `limit`; whole when
// it fits. `width` measures a text (the draw's font).
template <class Measure>
std::string fit_one_line(std::string_view text, float limit, Measure&& width) {
  if (width(text) <= limit) return std::string(text);
  std::string cut(text);
  while (!cut.empty()) {
    // One code point off the end: its continuation bytes, then its lead.
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty()) cut.pop_back();
    if (width(cut + "…") <= limit) return cut + "…";
  }
  return "…";
}

}  // namespace ui
