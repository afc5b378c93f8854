// The update button and the pinned message row.

#include "ui/pieces/pinned_update.h"

#include <algorithm>
#include <cfloat>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/widgets.h"

namespace ui {

net::NetCommand update_restart_command() { return net::cmd::InstallUpdate{}; }

std::optional<net::NetCommand> update_restart_button(uictx::Context& ctx, const std::string& item) {
  const bool clicked = theme::accent_button(ctx, kUpdateRestartLabel).clicked;
  uictx::register_item(ctx, item);
  if (clicked) return update_restart_command();
  return std::nullopt;
}

PinnedItemView decide_pinned_item(std::uint64_t msg_ts, std::string_view snippet, bool may_unpin) {
  PinnedItemView v;
  v.label = "unpin#" + std::to_string(msg_ts);
  v.snippet = std::string(snippet);
  if (may_unpin) v.unpin = net::cmd::PinMessage{msg_ts, false};
  return v;
}

std::optional<net::NetCommand> pinned_item_row(uictx::Context& ctx, const PinnedItemView& v) {
  std::optional<net::NetCommand> out;
  if (v.unpin) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::DANGER));
    // Every cross shows the same glyph, so the label with the message's timestamp gives each
    // button its own id.
    const bool clicked = ImGui::SmallButton((std::string(theme::icon::X.utf8) + "##" + v.label).c_str());
    // Popped before the tooltip, whose text would otherwise be drawn in the danger colour too.
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kUnpinTooltip);
    uictx::register_item(ctx, v.label);
    if (clicked) out = *v.unpin;
    ImGui::SameLine();
  }
  ImFont* f = theme::font(13);
  // Measured after SameLine, so it is the width left beside the cross. With no room the limit is 0
  // and a non-empty snippet shrinks to "…".
  const float limit = std::max(0.0f, ImGui::GetContentRegionAvail().x);
  // The font is not pushed yet, so it is measured directly, at the size it is drawn with. FLT_MAX
  // and 0 turn off the width limit and wrapping, and the end pointer is needed because a view has
  // no terminator.
  const std::string shown =
      fit_one_line(v.snippet, limit, [f](std::string_view t) { return f->CalcTextSizeA(13, FLT_MAX, 0, t.data(), t.data() + t.size()).x; });
  ImGui::PushFont(f);
  ImGui::TextUnformatted(shown.c_str());
  ImGui::PopFont();
  return out;
}

}  // namespace ui
