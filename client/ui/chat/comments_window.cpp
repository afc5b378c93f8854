// The comments window: parent preview, thread bubbles and composer.

#include "ui/chat/comments_window.h"

#include <algorithm>

#include "fmt/format.h"
#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "textures/textures.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/chat_words.h"
#include "ui/common/helpers.h"
#include "ui/common/text_field.h"
#include "uictx/item_registry.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

// The loop runs on after a first match, because a second member with the same nickname must
// overturn it: with ids 7 and 9 sharing one nick and own user 7, the answer is false.
bool comment_is_own(const state::StateSnapshot& s, const std::string& nick) {
  const messages::UserInfo* match = nullptr;
  for (const auto& u : s.user_list) {
    if (u.nickname != nick) continue;
    if (match) return false;  // a shared nickname is nobody's own
    match = &u;
  }
  // No listed member with that nick, or a snapshot without an own user, gives false, so the
  // comment is drawn as somebody else's.
  return match && s.own_user && match->user_id == *s.own_user;
}

std::string comment_parent_text(const state::ChatLine& p) {
  if (!p.body.empty()) return truncate_chars(p.body, 140);
  if (p.file) return fmt::format("{} {}", glyph(theme::icon::FILE.cp), p.file->name);
  return {};
}

// Builds the view from the snapshot alone, without drawing. The pictures stay unset here:
// decide_comment_pictures fills them from each row's user, so it has to run after this and before
// the draw.
CommentsView decide_comments(const state::StateSnapshot& s, std::uint64_t msg_ts, const state::LineList& comments) {
  CommentsView v;
  v.msg_ts = msg_ts;
  // The parent is found by its timestamp, and the first loaded line that carries it wins. Without
  // a match parent_loaded stays false and the preview shows the missing notice instead.
  for (const auto& l : *s.lines)
    if (l && l->ts == msg_ts) {
      v.parent_loaded = true;
      v.parent_time = format_hhmm(static_cast<std::int64_t>(l->ts));
      v.parent_author = l->nick + ":";
      v.parent_text = comment_parent_text(*l);
      break;
    }
  std::size_t n = 0;
  for (const auto& c : comments) {
    if (!c) continue;
    CommentRowView r;
    r.own = comment_is_own(s, c->nick);
    r.nick = c->nick;
    r.name = r.own ? fmt::format("{} (ты)", c->nick) : c->nick;
    r.time = format_hhmm(static_cast<std::int64_t>(c->ts));
    r.body = c->body;
    // The number counts non-null comments, so a list of A, null, B gives comment#0 and comment#1.
    // The label belongs to a position in the list, and the draw builds ImGui ids from it.
    r.label = fmt::format("comment#{}", n++);
    // An author who is no listed member still gets a colour, but user stays empty, and later steps
    // then neither look up nor request a picture.
    const AuthorLookup a = find_author(s, c->nick, std::nullopt);
    r.colour = a.colour_index;
    if (a.member) {
      r.user = a.member->user_id;
      r.has_avatar = a.member->has_avatar;
      r.avatar_ver = a.member->avatar_ver;
    }
    v.rows.push_back(std::move(r));
  }
  // A comment is held with the channel it was written in; outside a channel
  // no thread here is that one.
  if (s.current_channel)
    v.outgoing = decide_outgoing_cards(*s.outgoing, s.session_server,
                                       OutgoingPlace{state::OutgoingLine::Kind::Comment, *s.current_channel, msg_ts, 0});
  return v;
}

void thread_root_preview(uictx::Context& ctx, const CommentsView& v) {
  if (!v.parent_loaded) {
    FontScope f(13);
    chat_draw::text(kCommentsParentMissing, theme::Palette::MUTED);
    uictx::register_item(ctx, "thread_parent_missing");
    return;
  }
  if (!v.parent_time.empty()) {
    FontScope f(11);
    chat_draw::text(v.parent_time, theme::Palette::MUTED);
    ImGui::SameLine();
  }
  {
    FontScope f(13, true);
    chat_draw::text(v.parent_author, theme::accent());
  }
  ImGui::SameLine();
  FontScope f(13);
  ImGui::PushTextWrapPos(0);
  // Drawn unformatted, so a percent sign in the message is shown as it is and not read as a
  // format.
  ImGui::TextUnformatted(v.parent_text.c_str());
  ImGui::PopTextWrapPos();
  uictx::register_item(ctx, "thread_parent");
}

void send_comment(uictx::Context& ctx, ChatState& st, std::uint64_t msg_ts, std::vector<net::NetCommand>& out) {
  // Keeps 40 pixels of the row for the send button, but never shrinks the field below 60: 300
  // available gives 260, while 80 gives 60.
  const float w = std::max(60.0f, ImGui::GetContentRegionAvail().x - 40);
  ImGui::SetNextItemWidth(w);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, theme::im(theme::Palette::HOVER));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, theme::im(theme::Palette::HOVER));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, theme::im(theme::Palette::HOVER));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 7));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  // ImGui gives the focus to the next widget, so this must stay directly before the field.
  // Clearing the flag makes it one request per sent comment; otherwise the field would take the
  // focus back each frame.
  if (st.comment_refocus) {
    ImGui::SetKeyboardFocusHere();
    st.comment_refocus = false;
  }
  // True only for Enter in the focused field.
  const bool entered = text_field("##comment", "Комментарий…", st.comment_text, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(3);
  uictx::register_item(ctx, "comment_field");
  ImGui::SameLine();
  const bool button = ImGui::Button(fmt::format("{}##comment_send", glyph(theme::icon::PAPER_PLANE_TILT.cp)).c_str());
  uictx::register_item(ctx, "comment_send");
  // Both results are tested after the button is drawn, so Enter does not make the button vanish
  // for a frame.
  if (!entered && !button) return;
  const std::string_view t = state::trim_unicode_space(st.comment_text);
  if (t.empty()) return;  // a blank text stays in the field
  // The view t refers to the field's text, so the command gets its own string before the field is
  // cleared.
  out.push_back(net::cmd::Comment{std::string(t), msg_ts});
  st.comment_text.clear();
  st.comment_refocus = true;
}

// The bubble's size is known only once its text is laid out, so the text goes to draw channel 1
// first and the background to channel 0 afterwards; the merge puts the background underneath.
void draw_comment_item(uictx::Context& ctx, const CommentRowView& r, float limit, const uictx::TextureHandle& avatar) {
  const float W = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float left = top.x, right = left + W;
  AvatarColours colours;
  for (std::size_t i = 0; i < 8; ++i) colours.accents[i] = theme::ACCENTS[i].rgb;
  colours.panel = theme::Palette::PANEL;
  colours.online = theme::Palette::ONLINE;
  ImGui::SetCursorScreenPos(ImVec2(r.own ? right - 36 : left, top.y));
  draw_avatar(r.nick, r.colour, false, 36, avatar, colours);
  uictx::register_item(ctx, r.label + (avatar ? ":avatar_picture" : ":avatar_initial"));
  // Read at once, since the next item drawn replaces ImGui's last item rectangle.
  const float avatar_bottom = ImGui::GetItemRectMax().y;
  // The bubble's width: measured in the frame before (own ones stand at the right).
  ImGuiStorage* mem = ImGui::GetStateStorage();
  const ImGuiID wid = ImGui::GetID((r.label + ":w").c_str());
  // An own bubble's left edge depends on its width. With limit 200 the first frame assumes 216; if
  // the text then measures 100, 116 is stored and the next frame places the bubble by that. The
  // cap keeps a stored width from exceeding a limit that has since shrunk.
  const float bw = std::min(limit + 16, mem->GetFloat(wid, limit + 16));
  const float bx = r.own ? right - 36 - 8 - bw : left + 36 + 8;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter split;  // its own: the caller may be splitting this list too
  split.Split(dl, 2);
  split.SetCurrentChannel(dl, 1);
  ImGui::SetCursorScreenPos(ImVec2(bx + 8, top.y + 6));
  ImGui::BeginGroup();
  // The wrap position is window-local, unlike the screen coordinates used for placing, hence
  // GetCursorPosX and not bx.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + limit);
  {
    FontScope f(13, true);
    chat_draw::text(r.name, r.own ? theme::accent() : theme::Palette::TEXT);
    uictx::register_item(ctx, r.label + ":name");
  }
  ImGui::SameLine();
  {
    FontScope f(11);
    chat_draw::text(r.time, theme::Palette::MUTED);
  }
  {
    FontScope f(15);
    ImGui::TextUnformatted(r.body.c_str());
    uictx::register_item(ctx, r.label);
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so this corner covers name, time and body
  // together.
  const ImVec2 mx = ImGui::GetItemRectMax();
  const float width = std::min(limit, mx.x - (bx + 8)) + 16;
  split.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(ImVec2(bx, top.y), ImVec2(bx + width, mx.y + 6),
                    theme::im(r.own ? theme::fade(theme::accent(), 0.13f) : theme::Palette::HOVER), 12);
  split.Merge(dl);
  // The default of -1 makes a first measurement count as a change. The half-pixel tolerance stops
  // rounding noise from requesting repaints without end.
  if (std::abs(mem->GetFloat(wid, -1) - width) > 0.5f) {
    mem->SetFloat(wid, width);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  // The row ends below the taller of bubble and avatar, so a one-line comment does not let the
  // next row overlap the picture. The Dummy then claims the full width and adds a gap of 8.
  ImGui::SetCursorScreenPos(ImVec2(left, std::max(mx.y + 6, avatar_bottom)));
  ImGui::Dummy(ImVec2(W, 8));
}

void decide_comment_pictures(CommentsView& v, const AvatarPictures& avatars) {
  for (auto& r : v.rows) {
    // Rows without a listed author keep their defaults: no picture and none wanted.
    if (!r.user) continue;
    const auto found = avatars.find(*r.user, r.has_avatar, r.avatar_ver);
    r.picture = found.texture;
    r.picture_wanted = found.wanted;
  }
}

std::vector<AvatarWanted> draw_comments_thread(uictx::Context& ctx, const CommentsView& v,
                                               std::vector<OutgoingIntent>& outgoing) {
  std::vector<AvatarWanted> wanted;
  if (v.rows.empty() && !v.outgoing.empty()) {
    // The first comment, on its way: not "be the first".
    draw_outgoing_cards(ctx, v.outgoing, outgoing, true);
    return wanted;
  }
  if (v.rows.empty()) {
    chat_draw::text(kCommentsEmpty, theme::Palette::MUTED);
    uictx::register_item(ctx, "comments_empty");
    return wanted;
  }
  const float a = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // The text may take 78% of the width, or what is left after avatar 36, gap 8 and bubble padding
  // 16, whichever is less. A width of 400 gives 312 (not 340); 200 gives 140 (not 156).
  const float limit = std::max(1.0f, std::min(0.78f * a, std::max(a - 36 - 8 - 16, 1.0f)));
  for (const auto& r : v.rows) {
    ImGui::PushID(r.label.c_str());
    if (r.picture_wanted && r.user) want_avatar(wanted, AvatarWanted{*r.user, r.avatar_ver});
    draw_comment_item(ctx, r, limit, r.picture);
    ImGui::PopID();
  }
  // Comments still on their way follow the delivered ones, at the end of the thread.
  draw_outgoing_cards(ctx, v.outgoing, outgoing, true);
  return wanted;
}

std::vector<AvatarWanted> draw_comments_window(uictx::Context& ctx, const CommentsView& v, ChatState& st,
                                               std::vector<net::NetCommand>& out, std::vector<OutgoingIntent>& outgoing) {
  // The parent block, full width.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter split;  // its own: the caller may be splitting this list too
  split.Split(dl, 2);
  split.SetCurrentChannel(dl, 1);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float full = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + 8));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + full - 16);
  thread_root_preview(ctx, v);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The block's height follows from the preview just drawn, so its background is added only now,
  // on the lower channel.
  const float bottom = ImGui::GetItemRectMax().y + 8;
  split.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(at, ImVec2(at.x + full, bottom), theme::im(theme::Palette::HOVER), 6);
  split.Merge(dl);
  ImGui::SetCursorScreenPos(ImVec2(at.x, bottom));
  ImGui::Dummy(ImVec2(full, 0));
  // The list fills what the composer panel at the bottom leaves.
  const float panel = 4 + ImGui::GetFrameHeight() + 14 + 2 + ImGui::GetStyle().ItemSpacing.y * 2;
  ImGui::BeginChild("thread_list", ImVec2(0, -panel), false);
  // Taken before the rows are drawn, while the scroll range is still that of the previous frame. A
  // reader at the end, within one pixel, follows new comments; one who has scrolled up is left in
  // place.
  const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
  std::vector<AvatarWanted> wanted = draw_comments_thread(ctx, v, outgoing);
  // Aligns the view's bottom with the last item drawn, so it must come after the thread and before
  // EndChild.
  if (at_end) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
  ImGui::PushID("thread_input_panel");
  ImGui::Dummy(ImVec2(1, 4));
  send_comment(ctx, st, v.msg_ts, out);
  ImGui::Dummy(ImVec2(1, 2));
  ImGui::PopID();
  return wanted;
}

}  // namespace ui
