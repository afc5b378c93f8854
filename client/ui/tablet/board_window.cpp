// The board window: its data from State, its header and tab row, and the
// window's declaration and body.

#include "ui/tablet/board_window.h"

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/tablet/board_keys.h"
#include "uictx/queries.h"
#include "uictx/repaint.h"

namespace ui::tablet {

// A roster entry of 0 counts as no account, so it can never match a channel's owner. The result is
// empty when neither source knows the account.
std::optional<std::uint64_t> own_account_of(const state::State& st) {
  if (st.own_account) return st.own_account;
  if (!st.own_user) return std::nullopt;
  const auto& roster = *st.roster_accounts;
  if (auto it = roster.find(*st.own_user); it != roster.end() && it->second != 0) return it->second;
  return std::nullopt;
}

// Copies all it needs, so the result can be used after State's lock is released. The order
// matters: the channel is resolved first, because the name, roles, maps, theme and ownership are
// all looked up by it.
BoardData board_data(const state::State& st) {
  BoardData d;
  if (st.current_channel) {
    std::uint32_t id = *st.current_channel;
    // Goes one step up at most. With current channel 12 listed as a room whose parent is 3, id
    // becomes 3 and the loop stops; without the break, the changed id would be compared with the
    // remaining rooms. An id that isn't in the room list is kept as it is.
    for (const auto& r : st.room_list)
      if (r.id == id) {
        id = r.parent;
        break;
      }
    d.channel = id;
  }
  // Points into State's own list, so it mustn't outlive this call. It stays null for a channel
  // that isn't listed, which leaves the name empty and rules out editing by ownership.
  const messages::ChannelInfo* channel = nullptr;
  if (d.channel)
    for (const auto& c : st.channel_list)
      if (c.id == *d.channel) {
        channel = &c;
        break;
      }
  if (channel) d.channel_name = channel->name;
  if (d.channel) {
    if (auto it = st.channel_roles.find(*d.channel); it != st.channel_roles.end()) d.roles = it->second;
    if (auto it = st.warehouse_maps.find(*d.channel); it != st.warehouse_maps.end()) d.maps = it->second;
    if (auto it = st.channel_themes.find(*d.channel); it != st.channel_themes.end()) d.theme = it->second;
  }
  d.participants.reserve(st.user_list.size());
  for (const auto& u : st.user_list)
    d.participants.push_back(ParticipantEntry{u.nickname, u.role, u.is_commander, u.freq, u.speaking});
  // The owner is an account number: it is compared with the own account,
  // never with the per-connection user id.
  const auto account = own_account_of(st);
  // Both sides must be present before they are compared: a channel without an owner, or an unknown
  // own account, gives no right here. The admin flag is then the other way in.
  if (channel && channel->owner && account && *channel->owner == *account) {
    d.can_edit = true;
  } else if (st.own_user) {
    for (const auto& u : st.user_list)
      if (u.user_id == *st.own_user && u.is_admin) {
        d.can_edit = true;
        break;
      }
  }
  // Limited to the maps of this channel's list; other files State holds are left out.
  for (const auto& m : d.maps)
    if (st.file_data.count(m.file_id)) d.held_maps.insert(m.file_id);
  return d;
}

// Turns raw stored values into ones the decide step can use without further checks: the tab is in
// range and the kNoId marker becomes an empty optional.
BoardMemory read_board_memory(const uictx::Context& ctx) {
  BoardMemory m;
  const auto& mem = ctx.memory();
  const std::uint8_t t = tab(ctx);
  // A stored byte above 2 names no tab, and the switch in draw_board would draw an empty body for
  // it, so it falls back to Photos.
  m.tab = t <= 2 ? static_cast<BoardTab>(t) : BoardTab::Photos;
  m.maps_req_ch = mem.get<std::uint32_t>("tablet_maps_req_ch");
  m.sel_map = selected_map(ctx);
  m.rename_id = rename_id(ctx);
  if (m.rename_id == kNoId) m.rename_id.reset();
  m.rename_buf = rename_buf(ctx);
  m.map_bad = map_bad_id(ctx);
  m.map_tex = current_map_texture(ctx);
  m.duty_edit = mem.get<std::uint64_t>(kDutyEditKey);
  // The memo tab ends an edit by storing kNoId rather than removing the key, so the marker has to
  // be read as no edit.
  if (m.duty_edit == kNoId) m.duty_edit.reset();
  m.duty_buf = mem.get<std::string>(kDutyBufKey).value_or(std::string());
  return m;
}

namespace {
struct TabSpec {
  BoardTab tab;
  std::string_view glyph;
  const char* text;
};
// The order here is the order of the buttons; the enum's number, not the position, goes into the
// item name and into "tablet_tab".
constexpr TabSpec kTabs[] = {{BoardTab::Photos, theme::icon::IMAGES.utf8, "Фото и схемы"},
                             {BoardTab::Participants, theme::icon::USERS_THREE.utf8, "Участники"},
                             {BoardTab::Memo, theme::icon::CLIPBOARD_TEXT.utf8, "Памятка"}};
}  // namespace

// Works from its arguments alone and touches neither State nor the UI memory. The views of all
// three tabs are built on every call, while draw_board shows just the selected one.
BoardView decide_board(const BoardData& data, const BoardMemory& memory, theme::Colour accent) {
  BoardView v;
  v.title = decide_board_title_tags(data.channel_name, accent);
  v.tab = memory.tab;
  for (const auto& t : kTabs)
    v.tabs.push_back(TabButtonView{t.tab, "tablet_tab#" + std::to_string(static_cast<int>(t.tab)),
                                   std::string(t.glyph) + "  " + t.text, t.tab == memory.tab});
  // No channel is remembered as 0. Opening channel 7 with nothing stored remembers 7 and asks for
  // its maps; the next frame finds 7 and asks nothing. Leaving the channel stores 0 without a
  // request, so a return to 7 asks again.
  const std::uint32_t value = data.channel.value_or(0);
  if (memory.maps_req_ch != value) {
    v.remember_req_ch = value;
    if (data.channel) v.request_maps = net::NetCommand{net::cmd::RequestWarehouseMaps{*data.channel}};
  }
  v.photos = decide_photos_tab(data, memory);
  v.participants = decide_participants_tab(data.participants, data.theme, accent);
  v.memo = decide_memo_tab(data.roles, data.can_edit, data.channel, memory.duty_edit, memory.duty_buf);
  return v;
}

namespace {

void board_header(uictx::Context& ctx, const BoardView& v) {
  ImGui::PushFont(theme::font(13, true));
  ImGui::TextColored(theme::im4(theme::accent()), "%s", kBoardHeading);
  ImGui::PopFont();
  uictx::register_item(ctx, "board_heading");
  // Right to left: the hint at the far right, the channel's tag before it.
  const ImGuiStyle& style = ImGui::GetStyle();
  // CalcTextSize measures with the current font, so the hint and the tag are measured in the size
  // 11 font.
  ImGui::PushFont(theme::font(11));
  const float hint_w = ImGui::CalcTextSize(v.title.hint.c_str()).x;
  ImGui::PopFont();
  float tag_w = 0;
  if (v.title.tag) {
    ImGui::PushFont(theme::font(11));
    // The pill takes 14 points beyond its text, and the item spacing is the gap that SameLine puts
    // after it.
    tag_w = ImGui::CalcTextSize(v.title.tag->text.c_str()).x + 14 + style.ItemSpacing.x;
    ImGui::PopFont();
  }
  const float right = ImGui::GetWindowContentRegionMax().x;
  // With the right edge at 580, a hint of 30 and a tag share of 72, the row goes on at 478. In a
  // narrow window the cursor's own position is larger and wins, so the tag doesn't run over the
  // heading.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - hint_w - tag_w));
  // The tag first (left), then the hint at the right edge.
  BoardTitleTagsView order = v.title;
  if (order.tag) {
    theme::tag_pill(ctx, order.tag->text, order.tag->colour);
    uictx::register_item(ctx, order.tag->item);
    ImGui::SameLine();
  }
  ImGui::PushFont(theme::font(11));
  // Centred on the row, as the pill is.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3);
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", order.hint.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "board_f11");
}

void tab_bar(uictx::Context& ctx, const BoardView& v) {
  bool first = true;
  for (const auto& t : v.tabs) {
    if (!first) ImGui::SameLine();
    first = false;
    ImGui::PushFont(theme::font(13, true));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(t.selected ? theme::accent() : theme::Palette::MUTED));
    // ImGui hides what follows "##" but still hashes it, so the item name sets the button's
    // identity without being shown.
    const std::string id = t.label + "##" + t.item;
    // The explicit width keeps the tab as wide as its label; with 0 a Selectable would fill the
    // rest of the row. It is measured while the bold font is still pushed.
    const bool clicked = ImGui::Selectable(id.c_str(), t.selected, 0, ImVec2(ImGui::CalcTextSize(t.label.c_str()).x, 0));
    ImGui::PopStyleColor();
    ImGui::PopFont();
    uictx::register_item(ctx, t.item);
    // Only the memory changes here. The view being drawn keeps its tab, so the body below switches
    // once the memory is read again.
    if (clicked) ctx.memory().set<std::uint8_t>("tablet_tab", static_cast<std::uint8_t>(t.tab));
  }
}

}  // namespace

BoardIntents draw_board(uictx::Context& ctx, const BoardView& v, double now) {
  BoardIntents out;
  // Stored in the same call that hands out the request; otherwise the next decide would see the
  // old value and ask for the maps again.
  if (v.remember_req_ch) ctx.memory().set<std::uint32_t>("tablet_maps_req_ch", *v.remember_req_ch);
  if (v.request_maps) out.commands.push_back(*v.request_maps);
  board_header(ctx, v);
  ImGui::Dummy(ImVec2(0, 4));
  tab_bar(ctx, v);
  ImGui::Dummy(ImVec2(0, 6));
  // A size of (0, 0) takes all the space left in the window. A child without a border has no
  // padding unless this flag asks for it. EndChild must follow whatever BeginChild returns.
  ImGui::BeginChild("##tablet_body", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  switch (v.tab) {
    case BoardTab::Photos: {
      auto p = draw_photos_tab(ctx, v.photos);
      for (auto& c : p.commands) out.commands.push_back(std::move(c));
      out.pick_map_file = p.pick_file;
      out.repaint_after = p.repaint_after;
      break;
    }
    case BoardTab::Participants:
      // While the tab's draw returns true, another frame is asked for in about 33 ms.
      if (draw_participants_tab(ctx, v.participants, now)) out.repaint_after = 1.0 / 30;
      break;
    case BoardTab::Memo: {
      auto m = draw_memo_tab(ctx, v.memo);
      for (auto& c : m.commands) out.commands.push_back(std::move(c));
      break;
    }
  }
  ImGui::EndChild();
  return out;
}

// The close is checked after the content is drawn, so commands from the closing frame are still
// returned with it.
BoardIntents board_viewport_ui(uictx::Context& ctx, const BoardView& v, double now) {
  BoardIntents out = draw_board(ctx, v, now);
  if (uictx::close_requested(ctx)) out.close = true;
  return out;
}

uictx::ViewportId board_viewport_id() { return uictx::named_viewport(kBoardViewportKey); }

uictx::ViewportDesc board_viewport_desc() {
  uictx::ViewportDesc d;
  d.title = kBoardTitle;
  d.inner_size = {600, 700};
  d.min_inner_size = {380, 340};
  d.always_on_top = true;
  d.skip_taskbar = true;
  return d;
}

void show_board_window(uictx::Context& ctx, uictx::ViewportBody body) {
  uictx::show_deferred_viewport(ctx, board_viewport_id(), board_viewport_desc(), std::move(body));
}

}  // namespace ui::tablet
