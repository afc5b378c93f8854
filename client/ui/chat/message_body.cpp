// A text message's card content: header row, reply quote, sticker or the
// word flow, the video-link cards and the reactions footer.

#include <algorithm>
#include <cmath>

#include "deeplink/invite_link.h"
#include "fmt/format.h"
#include "imgui.h"
#include "theme/icons.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/file_card.h"
#include "ui/chat/message_menu.h"
#include "ui/chat/poll_card.h"
#include "uictx/flow.h"
#include "uictx/internals.h"
#include "uictx/item_registry.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

namespace {

// Timestamp zero marks a line without one, so it is turned away before the list is searched and
// never counts as edited.
bool edited(const ChatFacts& s, std::uint64_t ts) {
  return ts != 0 && std::find(s.edited_list.begin(), s.edited_list.end(), ts) != s.edited_list.end();
}

// A word of the flow: placed in the row, then drawn as plain text.
void flow_text(uictx::WrapRow& row, const std::string& t, ImU32 colour) {
  // The size is measured with the font pushed at the moment, so a caller that wants a bold word
  // must open its FontScope before calling.
  row.place(ImGui::CalcTextSize(t.c_str()));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // Drawn unformatted because the words come from chat users: a percent sign has to appear as
  // typed and not be read as a format code.
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
}

void message_header_row(const ChatFacts& s, const state::ChatLine& l, bool own) {
  {
    // The bold font lives in its own block so that it is popped before the smaller time text is
    // drawn.
    FontScope f(13, true);
    const std::string who = own ? fmt::format("{} (ты)", l.nick) : l.nick;
    chat_draw::text(who, own ? theme::accent() : theme::Palette::TEXT);
  }
  std::string time = format_hhmm(static_cast<std::int64_t>(l.ts));
  // Leaving before SameLine keeps the next item on a new line. The edited mark goes with it, since
  // it is only ever appended to a time.
  if (time.empty()) return;
  if (edited(s, l.ts)) time += " · изменено";
  ImGui::SameLine(0, 6);
  FontScope f(11);
  chat_draw::text(time, theme::Palette::MUTED);
}

// One row as wide as the card allows: the snippet gives way with "…" (the
// whole of it on hover) rather than running out of its bubble.
void reply_quote_row(uictx::Context& ctx, const messages::ReplyTo& r, float content_width, const std::string& key) {
  // The row is laid out left to right from a saved corner: space for the bar, arrow, nick, then
  // the snippet in whatever width is left. The accent bar is painted last, when the row's height
  // is known.
  FontScope f(11);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(6, 1));
  ImGui::SameLine(0, 4);
  chat_draw::text(glyph(theme::icon::ARROW_BEND_UP_LEFT.cp), theme::accent());
  ImGui::SameLine(0, 4);
  chat_draw::text(fmt::format("{}: ", r.nick), theme::accent());
  ImGui::SameLine(0, 4);
  const ImVec2 from = ImGui::GetCursorScreenPos();
  const float full = ImGui::CalcTextSize(r.snippet.c_str()).x;
  // The room left is the card's right edge minus the snippet's start. With the row at x 100, a
  // content width of 300 and the snippet starting at 180, 220 pixels remain.
  const float w = reply_snippet_width(full, at.x + content_width - from.x);
  const float line = ImGui::GetTextLineHeight();
  // The snippet itself goes straight to the draw list, which takes no layout space. This dummy
  // reserves the space and is the item that the hover test and the registration refer to.
  ImGui::Dummy(ImVec2(w, line));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::MUTED));
  uictx::text_ellipsis(ImGui::GetWindowDrawList(), from, from.x + w, from.y + line, r.snippet);
  ImGui::PopStyleColor();
  // The tooltip appears only when the snippet was cut. The "%s" keeps percent signs in the quoted
  // text from being read as format codes.
  if (w < full && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.snippet.c_str());
  uictx::register_item(ctx, "reply_quote:" + key);
  const float h = std::max(ImGui::GetItemRectMax().y - at.y, 12.0f);
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 2, at.y + h), theme::im(theme::accent()));
}

// Draws one of three forms: the fetched picture once it is ready, a local poster when the fetch
// failed and its texture is there, or else a plain button with the address. All three set the same
// clicked flag, which is acted on once at the end.
void link_card(uictx::Context& ctx, const ChatPanelView& v, const ChatInputs& in, const linkcard::LinkTarget& t,
               const std::string& key, std::size_t n, ChatIntents& out) {
  // A map emptied this frame holds nothing yet: the placeholder, as after a clear.
  std::optional<linkcard::LinkCard> card;
  if (in.cards && !out.clear_cards) card = in.cards->card(t.link);
  // Pushed on every draw, whatever state the card is in, so the consumer of card_requests sees the
  // same target again each frame.
  out.card_requests.push_back({t, v.card_proxy});
  const std::string id = fmt::format("card:{}#{}", key, n);
  const bool failed = card && card->state == linkcard::LinkCard::State::Failed;
  bool picture = false, clicked = false;
  if (card && card->state == linkcard::LinkCard::State::Ready && card->texture) {
    const float w = static_cast<float>(card->texture->width), h = static_cast<float>(card->texture->height);
    // Only the height is limited, and the width follows it: 480×320 gives k = 0.5 and is drawn at
    // 240×160, while 200×100 keeps its size. The floor of one pixel below is needed because ImGui
    // does not accept a zero-sized invisible button.
    const float k = h > 160 ? 160 / h : 1.0f;
    const ImVec2 size(std::max(1.0f, w * k), std::max(1.0f, h * k));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The button takes the space and the click; the picture and the play mark are then painted
    // over its rectangle without adding items.
    clicked = ImGui::InvisibleButton(id.c_str(), size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(card->texture->imgui_id(), at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0), ImVec2(1, 1),
                        IM_COL32_WHITE, 6);
    const ImVec2 c(at.x + size.x / 2, at.y + size.y / 2);
    dl->AddCircleFilled(c, 17, IM_COL32(0, 0, 0, 150), 32);
    FontScope f(18);
    const std::string play = glyph(theme::icon::PLAY.cp);
    const ImVec2 ps = ImGui::CalcTextSize(play.c_str());
    dl->AddText(ImVec2(c.x - ps.x / 2, c.y - ps.y / 2), IM_COL32_WHITE, play.c_str());
    picture = true;
  } else if (failed && in.art) {
    const std::string_view poster = art::link_poster_name(t.link);
    // Without a poster texture the picture flag stays false, and the button form below is drawn
    // instead.
    if (in.art->texture(ctx, poster)) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      picture = art::draw_picture(ctx, *in.art, poster, 284);
      const ImVec2 mx = ImGui::GetItemRectMax();
      // Drawing the poster moved the cursor on. It goes back to the poster's corner so that the
      // invisible button covers exactly the same area.
      ImGui::SetCursorScreenPos(at);
      clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(1.0f, mx.x - at.x), std::max(1.0f, mx.y - at.y)));
    }
  }
  if (picture) {
    // Both picture forms end with the invisible button as the last item, so the registration and
    // the hover test apply to it. An item added after that button would take its place.
    uictx::register_item(ctx, id);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Смотреть в %s", t.label.c_str());
  } else {
    // The placeholder: the button, the address and, after a failed fetch
    // without the local proxy, the hint to switch the proxy on.
    FontScope f(13);
    // ImGui shows only what stands before "##" but hashes the whole label, so two cards with the
    // same visible text still get separate ids.
    const std::string label = fmt::format("{}  Смотреть в {}##{}", glyph(theme::icon::PLAY.cp), t.label, id);
    clicked = ImGui::Button(label.c_str());
    uictx::register_item(ctx, id);
    FontScope small(11);
    chat_draw::text(t.link, theme::Palette::MUTED);
    if (failed && !in.local_proxy_port) {
      chat_draw::text("превью не загрузилось — включи прокси канала (глобус в шапке)", theme::Palette::MUTED);
      uictx::register_item(ctx, id + ":hint");
    }
  }
  // A click on a link that browser_link_allowed turns down does nothing.
  if (clicked && browser_link_allowed(t.link)) out.open_links.push_back(t.link);
}

// A poll message's card in its own frame (RGB(25,28,35), radius 10, margin 10).
void poll_slot(uictx::Context& ctx, const ChatFacts& s, const messages::PollState& poll, std::uint64_t ts,
               ChatIntents& out) {
  const PollCardView view = decide_poll_card(s, poll, poll_total(poll), ts);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter split;  // its own: the caller may be splitting this list too
  // The background must lie under the card, but its size is known only after the card is drawn.
  // The card therefore goes to channel 1, the fill to channel 0, and the merge puts them in the
  // right order.
  split.Split(dl, 2);
  split.SetCurrentChannel(dl, 1);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x + 10, at.y + 10));
  // The group turns the whole card into one item, so the rectangle read after EndGroup spans
  // everything drawn in it.
  ImGui::BeginGroup();
  draw_poll_card(ctx, view, out.commands);
  ImGui::EndGroup();
  const ImVec2 end = ImGui::GetItemRectMax();
  split.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(at, ImVec2(end.x + 10, end.y + 10), theme::im(theme::Palette::RAISED), 10);
  split.Merge(dl);
  // The cursor moves past the lower margin, and an item of no height claims the full frame width.
  // With at.x 100 and end.x 300 it is 210 wide, so an enclosing group also counts the right
  // margin.
  ImGui::SetCursorScreenPos(ImVec2(at.x, end.y + 10));
  ImGui::Dummy(ImVec2(end.x + 10 - at.x, 0));
}

}  // namespace

// Each word is tried in a fixed order: line break, link that has its own card, invite, other link,
// mention of the own nick, plain text. The first match wins, and the word is measured and placed
// before it is drawn.
void draw_message_words(uictx::Context& ctx, const state::ChatLine& l, const std::string& own_nick,
                        const BodyLinks& links, float width, const std::string& key, ChatIntents& out) {
  FontScope f(13);
  // No horizontal gap is given because every label below ends in its own space.
  uictx::WrapRow row(width, ImVec2(0, 2));
  const ImU32 text = theme::im(theme::Palette::TEXT), accent = theme::im(theme::accent());
  std::size_t n = 0;
  for (std::string_view w : next_word(l.body)) {
    if (w.empty()) {
      row.break_line();
      continue;
    }
    // Punctuation at the word's end is trimmed before the comparison, so a link followed by a
    // comma still matches its card. A matching word is left out of the text, since the card stands
    // for it.
    const std::string_view bare = trim_link_tail_punct(w);
    if (std::any_of(links.begin(), links.end(), [&](const auto& t) { return t.link == bare; })) continue;
    // The running number keeps the ids apart when the same word occurs twice in one message.
    const std::string id = fmt::format("{}w{}", key, n++);
    // Tested before ordinary links, so a word that would pass as both is offered as an invite.
    if (auto inv = deeplink::parse_invite(w)) {
      FontScope b(13, true);
      const std::string label = inv->pin ? fmt::format("{} Войти по пину ", glyph(theme::icon::SIGN_IN.cp))
                                         : fmt::format("{} Войти в канал «{}» ", glyph(theme::icon::SIGN_IN.cp), inv->channel);
      row.place(ImGui::CalcTextSize(label.c_str()));
      if (uictx::hyperlink(ctx, id, label, theme::im(theme::lighten(theme::accent())))) {
        out.invite = *inv;
      }
      uictx::register_item(ctx, "invite:" + id);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Присоединиться к каналу из приглашения");
      continue;
    }
    if (auto link = link_from_word(w)) {
      // Only the visible label is cut at 56 characters; the click opens the link made from the
      // whole word, and the tooltip shows the word in full.
      const std::string label = truncate_chars(w, 56) + " ";
      row.place(ImGui::CalcTextSize(label.c_str()));
      if (uictx::hyperlink(ctx, id, label, accent) && browser_link_allowed(*link)) out.open_links.push_back(*link);
      uictx::register_item(ctx, "link:" + id);
      // The word is a view into the body and need not end in a zero byte, so it is copied into a
      // string for "%s".
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n\nОткрыть в браузере", std::string(w).c_str());
      continue;
    }
    const std::string label = std::string(w) + " ";
    // Tested before the general "@" colouring below, which would otherwise give the own mention
    // the ordinary accent.
    if (mentions_own(w, own_nick)) {
      FontScope b(13, true);
      // Each accent channel is capped at 221 before it is lightened: 240, 120, 60 goes in as 221,
      // 120, 60.
      flow_text(row, label, theme::im(theme::lighten(theme::Colour{std::min<std::uint8_t>(theme::accent().r, 221),
                                                                   std::min<std::uint8_t>(theme::accent().g, 221),
                                                                   std::min<std::uint8_t>(theme::accent().b, 221), 255})));
      uictx::register_item(ctx, "mention_own:" + id);
    } else {
      flow_text(row, label, w.starts_with('@') ? accent : text);
    }
  }
}

// Picks one kind of content and returns early for the special ones. A file line skips the header
// and the quote; a poll comes after both and replaces the body; a sticker replaces everything
// below it. What is left is drawn as words, link cards and reactions.
void draw_message_body(uictx::Context& ctx, const ChatPanelView& v, const ChatFacts& s, ChatState& st,
                       const ChatInputs& in, const state::ChatLine& l, bool own, const std::string& key,
                       ChatIntents& out) {
  if (l.file) {  // the file card, then the message's reactions
    draw_file_attachment_card(ctx, s, in.files, l, own, key, std::max(1.0f, st.card_content_width), out.files,
                              out.wanted_thumbs);
    if (l.ts != 0)
      if (auto it = s.msg_meta->find(l.ts); it != s.msg_meta->end()) draw_reactions_bar(ctx, &it->second, l.ts, key, out, in.art);
    return;
  }
  message_header_row(s, l, own);
  if (l.reply) reply_quote_row(ctx, *l.reply, std::max(1.0f, st.card_content_width), key);
  // Poll lines: the card stands for the body.
  if (l.ts != 0) {
    if (const auto poll = s.polls->find(l.ts); poll != s.polls->end()) {
      poll_slot(ctx, s, poll->second, l.ts, out);
      if (auto it = s.msg_meta->find(l.ts); it != s.msg_meta->end()) draw_reactions_bar(ctx, &it->second, l.ts, key, out, in.art);
      return;
    }
  }
  // All three conditions must hold. When the sticker's texture is not available, the code in the
  // body is drawn as ordinary words.
  if (auto sticker = art::parse_sticker_code(l.body); sticker && in.art && in.art->texture(ctx, *sticker)) {
    art::draw_sticker(ctx, *in.art, *sticker, 128);
    uictx::register_item(ctx, "sticker:" + key);
    return;  // a sticker has no text, cards or footer
  }
  // The same list serves both steps below: the word flow leaves out the links in it, and the loop
  // draws one card for each, so the two must not be given different lists.
  const SharedBodyLinks links = body_links(st, l.ts, l.body, in.recognize);
  draw_message_words(ctx, l, v.own_nick, *links, std::max(1.0f, st.card_content_width), key, out);
  std::size_t n = 0;
  for (const auto& t : *links) link_card(ctx, v, in, t, key, n++, out);
  if (l.ts != 0)
    if (auto it = s.msg_meta->find(l.ts); it != s.msg_meta->end()) draw_reactions_bar(ctx, &it->second, l.ts, key, out, in.art);
}

}  // namespace ui
