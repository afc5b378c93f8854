// The channel header row: decide and draw.

#include "ui/channel_header/channel_header.h"

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/channel_list/server_host.h"
#include "ui/common/helpers.h"
#include "ui/common/text_field.h"
#include "ui/channel_header/menu_bodies.h"
#include "uictx/internals.h"

namespace ui {

namespace ic = theme::icon;
using theme::Palette;

// Builds the header row in three steps: a decide turns the snapshot, header state and inputs into
// a view, the draw renders it and collects intents, and apply_channel_header writes the accepted
// ones into the state. The draw changes the state directly only for the search text and its
// pending focus. Network commands from the pin button, the emblem and the title line gather in one
// list for the caller, who also handles the proxy, menu and server choices. This first helper maps
// a room to its parent channel, so that menu, pin and proxy act on the channel even while a room
// is current.
std::optional<std::uint32_t> resolve_header_channel(const state::StateSnapshot& s) {
  if (!s.current_channel) return std::nullopt;
  for (const auto& r : s.room_list)
    if (r.id == *s.current_channel) return r.parent;
  return *s.current_channel;
}

float server_box_width(float row_width) { return row_width < kServerBoxWideFrom ? kServerBoxNarrow : kServerBoxWide; }

std::string decide_server_name(const std::string& last_server, const std::string& norm,
                               const std::vector<KnownServer>& known, const std::string& web_domain,
                               float available_width) {
  std::string name;
  // Kept apart from the name so that a known server saved with an empty name is not replaced by
  // the host label. The first matching address wins.
  bool found = false;
  for (const auto& k : known)
    if (k.address == norm) {
      name = k.name;
      found = true;
      break;
    }
  if (!found) name = server_host_label(last_server, web_domain);
  // The box width passed in decides the limit: 10 characters below the narrow threshold, 16 from
  // it upwards.
  return truncate_chars(name, available_width < kServerNameNarrowBelow ? 10 : 16);
}

HeaderButton decide_dm_button(const state::StateSnapshot& s, theme::Colour accent) {
  std::uint64_t unread = 0;
  for (const auto& p : s.dm_peers) unread += p.unread;
  HeaderButton b{"header_dms", std::string(ic::CHAT_CIRCLE_TEXT.utf8), Palette::MUTED, "Личные сообщения"};
  // The count is added to the label itself, so button_width measures it too and the strip grows
  // with it. With peers at 2 and 3 unread the label ends in "  5".
  if (unread > 0) {
    b.label += "  " + std::to_string(unread);
    b.colour = accent;
  }
  return b;
}

ProxyGlobeView decide_proxy_globe(const state::StateSnapshot& s, std::optional<std::uint32_t> channel, bool running,
                                  theme::Colour accent) {
  ProxyGlobeView g;
  g.button.item = "header_proxy";
  g.button.label = std::string(ic::GLOBE.utf8);
  const messages::ProxyCfg* cfg = s.channel_proxy ? &s.channel_proxy->cfg : nullptr;
  // A host and a non-zero port make a proxy usable. A login without a password is judged
  // separately as incomplete, while no login at all is complete.
  const bool configured = cfg && !cfg->host.empty() && cfg->port != 0;
  const bool incomplete = cfg && !cfg->login.empty() && cfg->password.empty();
  if (!cfg) {
    g.button.colour = running ? accent : Palette::MUTED;
    g.button.hover = "Прокси канала: настроить";
    g.wants_on = !running;
  } else if (running) {
    g.button.colour = accent;
    g.button.hover = "Прокси включён (" + cfg->host + "). Нажми, чтобы выключить";
    g.wants_on = false;
  } else if (!configured) {
    g.button.colour = Palette::MUTED;
    g.button.hover = "Прокси канала не настроен — открыть настройки";
    g.wants_on = true;
  } else {
    g.button.colour = Palette::MUTED;
    g.button.hover = "Включить прокси канала (" + cfg->host + ")";
    g.wants_on = true;
  }
  // Switching on needs complete settings; otherwise the click opens the settings panel. A host and
  // port with a login but no password therefore lead to the panel, although the hover text offers
  // to switch on. Switching off skips this test. Without a resolved channel there is no panel to
  // open, and the click carries nothing.
  if (g.wants_on && (!configured || incomplete)) {
    if (channel) g.on_click.proxy_panel = *channel;
  } else {
    g.on_click.proxy_switch = g.wants_on;
  }
  return g;
}

ChannelHeaderView decide_channel_header(const state::StateSnapshot& s, const ChannelHeaderState& st,
                                        const EmblemVersions& emblems, const ChannelHeaderInputs& in) {
  ChannelHeaderView v;
  v.server_box = in.show_server_box;
  v.server_box_width = server_box_width(in.width);
  if (v.server_box) v.server_name = decide_server_name(in.last_server, in.last_server_normalized, in.known_servers, in.web_domain, v.server_box_width);

  // Text left in the field keeps it shown even when the open flag is off, so closing the search
  // has to clear both.
  v.search_field = st.search_open || !st.search_text.empty();
  v.search = v.search_field ? HeaderButton{"header_search_close", std::string(ic::X.utf8), Palette::TEXT, "Закрыть поиск"}
                            : HeaderButton{"header_search", std::string(ic::MAGNIFYING_GLASS.utf8), Palette::TEXT,
                                           "Поиск по переписке"};
  v.media = HeaderButton{"header_media", std::string(ic::IMAGES.utf8), Palette::TEXT, "Медиа канала: фото, файлы, ссылки"};
  v.dms = decide_dm_button(s, in.accent);

  // Two lookups follow: the channel by the resolved id, the room by the raw current id. In a room
  // both are found; in a plain channel only the first is.
  const auto resolved = resolve_header_channel(s);
  const messages::ChannelInfo* channel = nullptr;
  if (resolved)
    for (const auto& c : s.channel_list)
      if (c.id == *resolved) channel = &c;
  // Without a listed channel the id, menu, menu button and pin button all stay empty, and the draw
  // leaves those buttons out of both the measured width and the row.
  if (channel) {
    v.channel = channel->id;
    v.menu = channel_header_menu(s, *channel, in.prefs, in.last_server);
    v.menu_button = HeaderButton{"header_channel_menu", std::string(ic::DOTS_THREE_VERTICAL.utf8), Palette::TEXT,
                                 "Меню канала: роли, голосование, ссылка, выход"};
    v.pin_button = HeaderButton{"header_pin", std::string(ic::QR_CODE.utf8), Palette::TEXT,
                                "Пин и QR-код: позвать тимейтов без пароля"};
  }
  v.globe = decide_proxy_globe(s, resolved, in.proxy_running, in.accent);

  const messages::RoomInfo* room = nullptr;
  if (s.current_channel)
    for (const auto& r : s.room_list)
      if (r.id == *s.current_channel) room = &r;
  v.emblem = decide_channel_emblem_icon(s, st, emblems, room, in.override_text.has_value(), in.now);
  TitleLineInputs title;
  // The override text comes first, even when empty, then the room's name, then the channel's, and
  // an empty title if none applies.
  title.title = in.override_text ? *in.override_text : room ? room->name : channel ? channel->name : std::string();
  title.return_channel = in.return_channel;
  // These point into the snapshot's own lists, so the snapshot must stay alive and unchanged
  // through the call below.
  title.channel = channel;
  title.room = room;
  title.deafened = in.deafened;
  title.accent = in.accent;
  v.title = decide_channel_title_line(s, title);
  if (v.server_box) {
    v.servers = in.known_servers;
    v.current_server = in.last_server_normalized;
  }
  v.escape = in.escape;
  return v;
}

namespace {

constexpr float kIconSize = 15, kCrossSize = 13;

// Repeats what ImGui adds around a label: the text's width plus the frame padding on both sides.
// The font must be pushed first and have the size icon_button later uses, or the strip is measured
// wrong.
float button_width(const HeaderButton& b, float size) {
  ImGui::PushFont(theme::font(size));
  const float w = ImGui::CalcTextSize(b.label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  return w;
}

bool icon_button(uictx::Context& ctx, const HeaderButton& b, float size = kIconSize) {
  ImGui::PushFont(theme::font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(b.colour));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  // ImGui hides what follows "##" but counts it in the id, which keeps buttons with equal glyphs
  // apart.
  const std::string id = b.label + "##" + b.item;
  const bool clicked = ImGui::Button(id.c_str());
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
  // Registration and the hover test both refer to the last item, so no other item may come between
  // them and the button.
  uictx::register_item(ctx, b.item);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", b.hover.c_str());
  return clicked;
}

}  // namespace

void server_menu(uictx::Context& ctx, const ChannelHeaderView& v, ChannelHeaderIntents& out) {
  ImGui::PushFont(theme::font(17, true));
  ImGui::TextUnformatted("Ладакс");
  ImGui::PopFont();
  uictx::register_item(ctx, "header_product");
  ImGui::PushFont(theme::font(13));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(Palette::MUTED));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  const std::string label = std::string(ic::GLOBE.utf8) + "  " + v.server_name + "##server_menu";
  const bool open = ImGui::Button(label.c_str());
  // Button reacts to the left button only; the right click is read separately, while this button
  // is still the last item.
  const bool right = ImGui::IsItemClicked(ImGuiMouseButton_Right);
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
  uictx::register_item(ctx, "header_server");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Выбрать сервер");
  // OpenPopup and BeginPopup must run at the same level of ImGui's id stack, or the popup would
  // never be found open.
  if (open || right) ImGui::OpenPopup("server_menu_popup");
  if (ImGui::BeginPopup("server_menu_popup")) {
    if (auto pick = server_menu_list(ctx, v.servers, v.current_server)) out.pick_server = pick;
    // ImGui closes a plain popup only on a click outside; Escape closes it too.
    if (v.escape) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

void draw_channel_header_bar(uictx::Context& ctx, const ChannelHeaderView& v, ChannelHeaderState& st,
                             const HeaderPictures& pics, ChannelHeaderIntents& out) {
  // The strip is laid out right to left; ImGui lays out left to right, so
  // the strip's width is measured first and its buttons drawn in reverse.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // This sum has to mirror the drawing below: each button drawn there is counted here with its
  // font size and one spacing. A button added to only one of the two places would push the strip
  // past the edge or leave a gap.
  float strip = button_width(v.globe.button, kIconSize) + spacing;
  if (v.pin_button) strip += button_width(*v.pin_button, kIconSize) + spacing;
  if (v.menu_button) strip += button_width(*v.menu_button, kIconSize) + spacing;
  strip += button_width(v.dms, kIconSize) + spacing + button_width(v.media, kIconSize) + spacing;
  strip += button_width(v.search, v.search_field ? kCrossSize : kIconSize);
  if (v.search_field) strip += kSearchFieldWidth + spacing;
  const float avail = ImGui::GetContentRegionAvail().x;
  // One more spacing separates the block from the strip: 900 available with a strip of 300 and a
  // spacing of 8 leave 592. When the strip alone is too wide the block drops to 0, and the child
  // is given 1, because ImGui reads a zero size as "use the remaining space".
  const float block = std::max(0.0f, avail - strip - spacing);
  // Taken before the title block moves the cursor, so the buttons can be centred against the row's
  // top.
  const float top = ImGui::GetCursorPosY();

  // The title block: as wide as what the strip leaves, 48 points high.
  ImGui::BeginChild("header_title_block", ImVec2(std::max(1.0f, block), kHeaderRowHeight), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // Centres the 44-point picture in the row; with a row of 48 points it starts 2 points down.
  ImGui::SetCursorPosY(std::max(0.0f, (kHeaderRowHeight - kEmblemSide) / 2));
  out.emblem = draw_channel_emblem_icon(ctx, v.emblem, pics, v.title);
  ImGui::EndChild();

  ImGui::SameLine();
  const float button_h = ImGui::GetFrameHeight();
  // Set once for the first button; each SameLine after it returns to the same height, so the rest
  // of the strip follows.
  ImGui::SetCursorPosY(top + std::max(0.0f, (kHeaderRowHeight - button_h) / 2));
  if (icon_button(ctx, v.globe.button)) out.proxy = v.globe.on_click;
  if (v.pin_button) {
    ImGui::SameLine();
    // The click both names the channel for the pin dialog and queues the request for its pin, so
    // the two must use the same id.
    if (icon_button(ctx, *v.pin_button) && v.channel) {
      out.pin_dialog_channel = *v.channel;
      out.commands.push_back(net::cmd::RequestChannelPin{*v.channel, false});
    }
  }
  if (v.menu_button) {
    ImGui::SameLine();
    if (icon_button(ctx, *v.menu_button)) ImGui::OpenPopup("header_channel_menu_popup");
    // BeginPopup is tried each frame, not just on the click, since the popup lives on after it.
    // EndPopup belongs only to a BeginPopup that returned true.
    if (v.menu && ImGui::BeginPopup("header_channel_menu_popup")) {
      out.menu_action = draw_channel_menu(ctx, *v.menu);
      ImGui::EndPopup();
    }
  }
  ImGui::SameLine();
  if (icon_button(ctx, v.dms)) out.toggle_dm_list = true;
  ImGui::SameLine();
  if (icon_button(ctx, v.media)) out.open_media = true;
  if (v.search_field) {
    ImGui::SameLine();
    // The id is computed from the same string the field is given below, so the two must change
    // together, or the focus test stops matching.
    const ImGuiID field_id = ImGui::GetID("##chat_search");
    // Escape ends ImGui's edit inside InputText, so the focus is read before.
    const bool had_focus = uictx::active_item_id() == field_id;
    // The flag is cleared on use, so the focus is taken once after opening and not pulled back on
    // every frame. The call aims at the next item, hence its place before the field.
    if (st.search_focus_pending) {
      st.search_focus_pending = false;
      ImGui::SetKeyboardFocusHere();
    }
    ImGui::SetNextItemWidth(kSearchFieldWidth);
    const std::string hint = std::string(ic::MAGNIFYING_GLASS.utf8) + "  Поиск по загруженным…";
    text_field("##chat_search", hint.c_str(), st.search_text);
    uictx::register_item(ctx, "header_search_field");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Ищет по уже загруженным сообщениям — чтобы искать глубже, подгрузи раннюю историю");
    // On the frame Escape is pressed the field may already be inactive, so the focus read earlier
    // counts as well. Escape pressed with the focus elsewhere does not close the search.
    if ((had_focus || ImGui::IsItemActive()) && v.escape) out.close_search = true;
  }
  ImGui::SameLine();
  // One button plays both parts, cross or magnifying glass, and the view that chose its look also
  // decides which intent a click gives. Open and close thus never come out of the same frame.
  if (icon_button(ctx, v.search, v.search_field ? kCrossSize : kIconSize)) {
    if (v.search_field)
      out.close_search = true;
    else
      out.open_search = true;
  }
}

ChannelHeaderIntents draw_channel_header_row(uictx::Context& ctx, const state::StateSnapshot& s, ChannelHeaderState& st,
                                             const EmblemVersions& emblems, ChannelHeaderInputs in,
                                             const HeaderPictures& pics) {
  // A width of zero or less means the whole space at the cursor. It is filled in before deciding,
  // because the server box's width and the name's length depend on it.
  if (in.width <= 0) in.width = ImGui::GetContentRegionAvail().x;
  return draw_channel_header_row(ctx, decide_channel_header(s, st, emblems, in), st, pics);
}

// Draws the optional server box first, then the bar in what is left of the line. The bar measures
// the remaining space itself, so the box and separator must already be placed.
ChannelHeaderIntents draw_channel_header_row(uictx::Context& ctx, const ChannelHeaderView& v, ChannelHeaderState& st,
                                             const HeaderPictures& pics) {
  ChannelHeaderIntents out;
  if (v.server_box) {
    ImGui::BeginChild("server_box", ImVec2(v.server_box_width, kHeaderRowHeight), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    server_menu(ctx, v, out);
    ImGui::EndChild();
    ImGui::SameLine(0, 0);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x, at.y + kHeaderRowHeight), theme::im(Palette::HOVER));
    // The separator line is only painted; this one-point dummy gives it room in the layout.
    ImGui::Dummy(ImVec2(1, kHeaderRowHeight));
    ImGui::SameLine(0, 0);
  }
  draw_channel_header_bar(ctx, v, st, pics, out);
  // Only the command is copied out. The emblem version that goes with it stays in the intents, and
  // the caller has to apply it too, or the request repeats next frame.
  if (out.emblem.request) out.commands.push_back(*out.emblem.request);
  if (out.emblem.chip_click) out.commands.push_back(*out.emblem.chip_click);
  return out;
}

void apply_channel_header(ChannelHeaderState& st, EmblemVersions& emblems, bool& dm_list_open,
                          std::optional<std::uint64_t>& dm_peer, const ChannelHeaderIntents& in) {
  if (in.open_search) {
    // Opening the search leaves the direct messages: both the open peer and the list are closed,
    // and the focus is requested for the field's first frame.
    dm_peer.reset();
    dm_list_open = false;
    st.search_open = true;
    st.search_focus_pending = true;
  }
  if (in.close_search) {
    // Clearing the text is needed as well as the flag, because the view keeps the field open while
    // any text remains.
    st.search_text.clear();
    st.search_open = false;
  }
  if (in.toggle_dm_list) dm_list_open = !dm_list_open;
  if (in.open_media) st.media_view_open = true;
  apply_emblem_icon(st, emblems, in.emblem);
}

}  // namespace ui
