// The channel message list: older-history row, empty states, search,
// cache validation, culling, day separators and one row per line; then a
// text message's body: header, quote, sticker, words, link cards and the
// reactions footer.

#include <algorithm>
#include <cmath>

#include "fmt/format.h"
#include "imgui.h"
#include "textures/textures.h"
#include "theme/icons.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/chat_panel.h"
#include "ui/common/memory_keys.h"
#include "uictx/flow.h"
#include "uictx/item_registry.h"
#include "uictx/queries.h"
#include "uictx/repaint.h"
#include "uictx/spinner.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

namespace {

// The side space is the avatar's 36 pixels plus a gap of 8 before the card.
constexpr float kAvatar = 36, kSide = 44;
constexpr char kHeart[] = "❤️";

// Red goes in the highest byte and alpha in the lowest: 0x12, 0x34, 0x56 with alpha 0xFF gives
// 0x123456FF. ImGui's own packed colours keep alpha in the top byte, so the two forms cannot be
// exchanged.
std::uint32_t packed(theme::Colour c) {
  return (std::uint32_t{c.r} << 24) | (std::uint32_t{c.g} << 16) | (std::uint32_t{c.b} << 8) | c.a;
}

// Sends the opposite of the present state: an own heart is taken back, otherwise one is added. A
// message with no metadata yet counts as having none.
std::optional<net::NetCommand> heart_toggle(const ChatFacts& s, std::uint64_t ts) {
  bool mine = false;
  if (auto it = s.msg_meta->find(ts); it != s.msg_meta->end())
    for (const auto& r : it->second.reactions)
      if (r.emoji == kHeart && r.mine) mine = true;
  return net::cmd::React{kHeart, ts, !mine};
}

// The own bubble: the accent × 0.13, alpha 33 (premultiplied).
theme::Colour own_fill() {
  // A channel of 200 becomes 26. The alpha of 33 is 0.13 of 255, so colour and alpha are scaled by
  // the same factor.
  const theme::Colour a = theme::accent();
  auto m = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.13)); };
  return theme::Colour{m(a.r), m(a.g), m(a.b), 33};
}

void draw_history_row(uictx::Context& ctx, const ChatFacts& s, ChatState& st, const ChatInputs& in,
                      ChatIntents& out) {
  const double now = in.now;
  // Asks for older lines without a click once the list stands at its top. The claim is tested
  // last, so the state it works on is left alone when the scroll position or the frame count rules
  // the request out.
  if (ImGui::GetScrollY() <= 0.5f && st.frames_since_switch >= 2 && claim_history_request(st, now))
    out.commands.emplace_back(net::cmd::RequestChatHistoryBefore{});
  (void)s;
  // A time still in the future means that a request is being waited for, so the spinner row takes
  // the button's place until that time has passed.
  if (st.history_request_at <= now) {
    FontScope f(13);
    ImGui::PushStyleColor(ImGuiCol_Button, theme::im(theme::Palette::RAISED));
    const std::string label = fmt::format("{}  {}", glyph(theme::icon::ARROW_UP.cp), "Показать более ранние…");
    if (ImGui::Button(label.c_str(), ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), 26)) &&
        claim_history_request(st, now))
      out.commands.emplace_back(net::cmd::RequestChatHistoryBefore{});
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "history_more");
  } else {
    FontScope f(13);
    ImGui::Dummy(ImVec2(6, 1));
    ImGui::SameLine(0, 0);
    uictx::spinner(ctx, 6.5f, packed(theme::Palette::MUTED));
    ImGui::SameLine();
    chat_draw::text("Загружаю более ранние…", theme::Palette::MUTED);
    uictx::register_item(ctx, "history_loading");
    // The change back to the button depends on time alone, so a repaint is scheduled in case no
    // input arrives.
    ctx.repaint().request_repaint_after(ctx.viewport(), kLoadingRepaintS);
  }
}

void draw_empty_channel(uictx::Context& ctx, const ChatPanelView& v, const ChatFacts& s, const ChatInputs& in) {
  const double switched = chat_switch_at(ctx).value_or(0);
  ImGui::Dummy(ImVec2(1, 24));
  // For 1.2 seconds after a switch an empty channel is shown as loading: switched at 10.5, it
  // still shows the spinner at 11.5 and the welcome at 12. The repaint lets that time run out
  // without input.
  if (in.now - switched < 1.2) {
    ctx.repaint().request_repaint_after(ctx.viewport(), 0.15);
    FontScope f(13);
    const char* text = "Загружаю историю…";
    // The 22 and 6 are the spinner's width and the gap before the text. They must follow the
    // values used in the calls below or the line is no longer centred.
    const float w = 22 + 6 + ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) / 2));
    uictx::spinner(ctx, 11, packed(theme::Palette::MUTED));
    ImGui::SameLine(0, 6);
    chat_draw::text(text, theme::Palette::MUTED);
    uictx::register_item(ctx, "history_first_load");
  } else {
    draw_welcome(ctx, v.welcome_title, s.current_theme);
  }
}

void draw_author_avatar(uictx::Context& /*ctx*/, const ChatFacts& s, const ChatInputs& in, const std::string& nick,
                        std::optional<std::uint64_t> account, ChatIntents& out) {
  // An author who is not found as a member is still drawn, from the nick and the colour index,
  // with an empty texture and no picture request.
  const AuthorLookup a = find_author(s, nick, account);
  uictx::TextureHandle tex;
  if (a.member) {
    const auto found = in.avatars.find(a.member->user_id, a.member->has_avatar, a.member->avatar_ver);
    tex = found.texture;
    if (found.wanted) want_avatar(out.wanted_avatars, AvatarWanted{a.member->user_id, a.member->avatar_ver});
  }
  AvatarColours colours;
  for (std::size_t i = 0; i < 8; ++i) colours.accents[i] = theme::ACCENTS[i].rgb;
  colours.panel = theme::Palette::PANEL;
  colours.online = theme::Palette::ONLINE;
  draw_avatar(nick, a.colour_index, false, kAvatar, tex, colours);
}

void draw_system_line(const state::ChatLine& l) {
  FontScope f(13);
  const std::string t = fmt::format("— {} —", l.body);
  const float w = ImGui::CalcTextSize(t.c_str()).x;
  // With 400 pixels free and a text of 100 the line moves in by 150. A text wider than the list
  // starts at the left edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) / 2));
  chat_draw::text(t, theme::Palette::MUTED);
}

}  // namespace

// Draws only the rows near the visible part and leaves blank space for the others, using heights
// measured in earlier frames. Each drawn row is measured again, and a changed height or bubble
// width asks for another frame, so the layout settles over a few passes.
void draw_message_list(uictx::Context& ctx, const ChatPanelView& v, ChatState& st, const ChatInputs& in,
                       ChatIntents& out) {
  const ChatFacts& s = v.data;
  const state::LineList& lines = *s.lines;
  const float list_top = ImGui::GetCursorPosY();
  // Compared before the key is replaced further down, because the history row drawn in between
  // already needs the reset frame counter.
  if (st.list_view_key && (st.list_view_key->channel != s.current_channel || st.list_view_key->query != v.search_key)) {
    st.frames_since_switch = 0;
    st.stick_to_bottom = true;
  }
  // The first frame after a switch counts as 1, so the automatic history request, which needs 2,
  // cannot start before the next frame.
  ++st.frames_since_switch;
  // What the pass needs of the whole list, kept while the lines and the query are the same.
  const ChatListRows* rows = &chat_list_rows(st.list_rows, s.lines, v.search_key, st.row_heights);
  if (s.has_more_history && rows->any_ts) draw_history_row(ctx, s, st, in, out);
  if (rows->all_system) draw_empty_channel(ctx, v, s, in);

  // Ends the pass before the measurements are checked, so the old view key and caches stay until a
  // later pass gets beyond this point.
  if (!v.search_key.empty() && rows->shown.empty()) {
    ImGui::Dummy(ImVec2(1, 8));
    chat_draw::text("ничего не найдено", theme::Palette::MUTED);
    uictx::register_item(ctx, "search_nothing");
    return;
  }

  const ListViewKey key{s.current_channel, v.search_key};
  // The cached bodies, heights and widths belong to one channel and one query, so they are dropped
  // together when either changes.
  if (!st.list_view_key || *st.list_view_key != key) {
    st.body_cache.clear();
    st.row_heights.clear();
    st.bubble_widths.clear();
    st.list_view_key = key;
    // Set before any row is drawn, because link_card reads it in this same pass and shows
    // placeholders instead of cards about to be dropped.
    out.clear_cards = true;
    st.list_rows.reset();  // made again with the measurements emptied
    // The pointer taken above must not be used after the reset. The references to the shown rows
    // and their keys are bound only after this.
    rows = &chat_list_rows(st.list_rows, s.lines, v.search_key, st.row_heights);
  }
  const std::vector<std::size_t>& shown = rows->shown;
  const std::vector<RowKey>& keys = rows->keys;
  const float W = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // Changes of up to half a pixel are ignored. A real change drops only the bubble widths; the row
  // heights stay as estimates and are corrected as the rows are drawn.
  if (std::abs(W - st.list_width) > 0.5f) {
    st.list_width = W;
    st.bubble_widths.clear();
  }

  // Row positions and the scroll window are both made relative to the list's own start, so content
  // drawn above the list does not shift the selection.
  const float y0 = ImGui::GetCursorPosY() - list_top;
  const float top = ImGui::GetScrollY() - list_top, bottom = top + ImGui::GetWindowHeight();
  const RowWindow win = in.cull ? select_rows_summed(rows->above, y0, top, bottom) : RowWindow{0, keys.size(), 0, 0};
  // ImGui adds the item spacing after the dummy, so it is taken off first: 500 pixels of hidden
  // rows with a spacing of 4 give a dummy of 496.
  if (win.above > 0) ImGui::Dummy(ImVec2(1, std::max(0.0f, win.above - ImGui::GetStyle().ItemSpacing.y)));

  std::int32_t prev_day = 0;
  // Walks back from the row before the window to the nearest dated line. Without it, the first
  // visible row would get a day separator even when its day began further up.
  for (std::size_t j = win.first; j-- > 0;)
    if (lines[shown[j]]->ts != 0) {
      prev_day = message_day(st, lines[shown[j]]->ts);
      break;
    }
  bool changed = false;
  const float left = ImGui::GetCursorScreenPos().x, right = left + W;
  for (std::size_t j = win.first; j < win.end; ++j) {
    const state::ChatLine& l = *lines[shown[j]];
    const RowKey rk = keys[j];
    const std::string label = fmt::format("msg#{}/{}", rk.first, rk.second);
    // Taken before the day separator, so the separator counts as part of this row's stored height.
    const float row_y = ImGui::GetCursorPosY();
    if (l.ts != 0) {
      const std::int32_t day = message_day(st, l.ts);
      if (day != prev_day) {
        const std::string text = day_label(day, v.today);
        if (!text.empty()) draw_day_separator(ctx, text);
        prev_day = day;
      }
    }
    if (l.system) {
      draw_system_line(l);
      uictx::register_item(ctx, label);
    } else {
      const bool own = !v.own_nick.empty() && l.nick == v.own_nick;
      // For a list 500 wide this gives 390, which is 78 percent. For 180 the minimum of 160 would
      // apply, but only 136 remain beside the avatar, so the card gets 136.
      float card_w = std::min(std::max(0.78f * W, 160.0f), std::max(W - kSide, 1.0f));
      // A known bubble is laid out at its last drawn width plus a pixel of slack, never beyond the
      // limit above.
      if (auto it = st.bubble_widths.find(rk); it != st.bubble_widths.end())
        card_w = std::max(1.0f, std::min(it->second + 1, card_w));
      // With the list from 0 to 500 and a card 300 wide, an own card starts at 156 and its avatar
      // at 464; another author's card starts at 44.
      const float x = own ? right - kSide - card_w : left + kSide;
      const ImVec2 card_top = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos(ImVec2(own ? right - kAvatar : left, card_top.y));
      ImGui::PushID(label.c_str());
      {
        std::optional<std::uint64_t> account;
        if (l.file) account = l.file->owner_acc;
        draw_author_avatar(ctx, s, in, l.nick, account, out);
      }
      uictx::register_item(ctx, "avatar:" + label);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // The bubble is filled after its content has been measured but must lie beneath it, hence
      // two channels. ImGui does not allow this split to be nested in one draw list, so content
      // that needs layers uses its own splitter, as poll_slot does.
      dl->ChannelsSplit(2);
      dl->ChannelsSetCurrent(1);
      ImGui::SetCursorScreenPos(ImVec2(x + 8, card_top.y + 6));
      ImGui::BeginGroup();
      // Takes off the padding of 8 pixels on each side. It must be set before draw_message_body,
      // which reads the width from the state.
      st.card_content_width = card_w - 16;
      draw_message_body(ctx, v, s, st, in, l, own, label, out);  // file lines: the file card
      ImGui::EndGroup();
      const ImVec2 content_max = ImGui::GetItemRectMax();
      const float drawn_w = std::min(card_w, content_max.x - x + 8);
      // An own card takes last frame's width, so it ends at the right edge from the next frame on.
      const ImVec2 b0(x, card_top.y), b1(x + drawn_w, content_max.y + 6);
      dl->ChannelsSetCurrent(0);
      dl->AddRectFilled(b0, b1, theme::im(own ? own_fill() : theme::Palette::HOVER), 12);
      dl->ChannelsMerge();
      uictx::register_rect(ctx, label, uictx::ItemRect{b0.x, b0.y, b1.x, b1.y});
      ImGui::PopID();
      // Interaction on the card.
      const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                           ImGui::IsMouseHoveringRect(b0, b1, false);
      // A secondary click opens the message menu (drawn after the list).
      if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        // The target is copied, so the menu does not depend on this row being drawn in later
        // frames. For a file line the text is the file's name.
        st.menu_target = MessageMenuTarget{l.ts, l.nick, l.file ? l.file->name : l.body};
        st.menu_open_request = true;
      }
      if (hovered && l.ts != 0) {
        ImGui::SetTooltip("ПКМ — ответить, комментарии, реакции · двойной клик — ❤️");
        if (uictx::button_double_clicked(ctx, uictx::PointerButton::Primary))
          if (auto c = heart_toggle(s, l.ts)) out.commands.push_back(std::move(*c));
      }
      // An existing width is kept by try_emplace, so the old value can be compared before it is
      // overwritten.
      auto [bw, new_width] = st.bubble_widths.try_emplace(rk, drawn_w);
      if (new_width || std::abs(bw->second - drawn_w) > 0.5f) changed = true;
      bw->second = drawn_w;
      ImGui::SetCursorScreenPos(ImVec2(left, b1.y));
      const float avatar_bottom = card_top.y + kAvatar + ImGui::GetStyle().ItemSpacing.y;
      // Keeps a row at least as tall as its avatar. With the top at 100, spacing 4 and a bubble
      // ending at 120, the filler is 16 and the next row starts at 140.
      ImGui::Dummy(ImVec2(1, std::max(0.0f, avatar_bottom - b1.y - ImGui::GetStyle().ItemSpacing.y)));
    }
    const float h = ImGui::GetCursorPosY() - row_y;
    auto [it, fresh] = st.row_heights.try_emplace(rk, h);
    if (fresh || std::abs(it->second - h) > 0.5f) {
      it->second = h;
      // Passes the new height on to the list's row data, from which the next frame chooses its
      // visible rows.
      set_chat_row_height(*st.list_rows, j, h);
      changed = true;
    }
  }
  if (win.below > 0) ImGui::Dummy(ImVec2(1, win.below));
  draw_outgoing_cards(ctx, v.outgoing, out.outgoing);
  // Only a change of more than half a pixel or a first measurement leads here, so the repaints
  // stop once the sizes are stable.
  if (changed) ctx.repaint().request_repaint(ctx.viewport());
}

}  // namespace ui
