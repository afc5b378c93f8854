// The channel header's, the channel row's and the server chooser's menu bodies.

#include "ui/channel_header/menu_bodies.h"

#include "imgui.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/channel_header/channel_header.h"

namespace ui {

ChannelMenuView channel_header_menu(const state::StateSnapshot& s, const messages::ChannelInfo& c,
                                    const ChannelPrefsView& prefs, const std::string& last_server) {
  // Compares the raw current id, so an id that names a room does not count as being in its parent
  // channel here. The highlighted flag is passed as true regardless.
  const bool current = s.current_channel && *s.current_channel == c.id;
  return decide_channel_menu(s, c, current, true, prefs, last_server);
}

// Unlike the header's menu, both flags come from the caller, so being in the channel and being
// highlighted can differ.
ChannelMenuView channel_row_menu(const state::StateSnapshot& s, const messages::ChannelInfo& c, bool in_channel,
                                 bool highlighted_current, const ChannelPrefsView& prefs, const std::string& last_server) {
  return decide_channel_menu(s, c, in_channel, highlighted_current, prefs, last_server);
}

std::optional<std::string> server_menu_list(uictx::Context& ctx, const std::vector<KnownServer>& servers,
                                            const std::string& current) {
  std::optional<std::string> out;
  ImGui::Dummy(ImVec2(kServerMenuMinWidth, 0));  // the menu's least width
  theme::section_header(ctx, "СЕРВЕРЫ");
  if (servers.empty()) {
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "Других серверов пока нет");
    uictx::register_item(ctx, "servers_empty");
  }
  for (const auto& srv : servers) {
    // ImGui shows only the part before "##" but builds the widget's id from the whole label, so
    // two servers with the same name stay separate rows. A server without a name shows its
    // address.
    const std::string label = (srv.name.empty() ? srv.address : srv.name) + "##" + srv.address;
    if (ImGui::Selectable(label.c_str(), srv.address == current, 0, ImVec2(kServerMenuMinWidth, 0))) {
      // Picking the current server returns its address too. The loop carries on, so the remaining
      // rows are still drawn and registered in this frame.
      out = srv.address;
      ImGui::CloseCurrentPopup();
    }
    uictx::register_item(ctx, "server:" + srv.address);
  }
  return out;
}

}  // namespace ui
