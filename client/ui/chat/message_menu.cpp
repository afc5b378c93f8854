// The message menus and the reactions: facts, items, click effects, chips,
// then their draws.

#include "ui/chat/message_menu.h"

#include <algorithm>
#include <cmath>

#include "art/art.h"
#include "fmt/format.h"
#include "imgui.h"
#include "theme/icons.h"
#include "theme/widgets.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/composer.h"
#include "ui/common/memory_keys.h"
#include "uictx/flow.h"
#include "uictx/item_registry.h"
#include "uictx/queries.h"
#include "uictx/repaint.h"
#include "ui/common/numbers.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

namespace {

// OpenPopup and BeginPopup find each other by this string, so both must use it.
constexpr const char* kPopup = "message_menu";

// The result points into the facts' own map and is good only as long as that map is unchanged.
// Null means that the message has no metadata or no timestamp.
const messages::MsgMeta* meta_of(const ChatFacts& s, std::uint64_t ts) {
  if (ts == 0) return nullptr;
  auto it = s.msg_meta->find(ts);
  return it == s.msg_meta->end() ? nullptr : &it->second;
}

// Rounded and limited before the cast, because a plain cast would wrap: 254.6 gives 255, 300 gives
// 255 and -3 gives 0.
std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The chip's picture when it has one and its texture is there.
uictx::TextureHandle chip_picture(uictx::Context& ctx, art::ArtCache* art, const ReactionChip& chip) {
  // An empty handle tells the caller to draw the emoji as text instead.
  if (!art || !chip.picture) return {};
  return art->texture(ctx, *chip.picture);
}

constexpr float kPickerPicture = 19, kBarPicture = 14, kBarPictureGap = 4;

}  // namespace

MessageFacts message_facts(const ChatFacts& s, std::uint64_t ts, std::string_view author,
                           std::string_view text) {
  MessageFacts f;
  // A message counts as own only if the entry with the own user id carries the author's nick.
  // Without an own id, or when it is not in the list, the message is treated as someone else's.
  if (s.own_user)
    for (const auto& u : s.user_list)
      if (u.user_id == *s.own_user && u.nickname == author) f.own = true;
  f.moderator = s.own_is_admin;
  // An admin needs no further check. Anyone else counts as moderator only as owner of the channel,
  // which needs both a current channel and an own account.
  if (!f.moderator && s.current_channel && s.own_account) {
    // A room is judged by its parent's owner: in room 7 with parent 3, the owner of channel 3 is
    // looked up. The search goes up one level only, and an id that is not a room stays as it is.
    std::uint32_t id = *s.current_channel;
    for (const auto& r : s.room_list)
      if (r.id == id) {
        id = r.parent;
        break;
      }
    // The owner is an account number: compared with the own account, never the user id.
    for (const auto& c : s.channel_list)
      if (c.id == id && c.owner && *c.owner == *s.own_account) f.moderator = true;
  }
  bool file_line = false;
  for (const auto& l : *s.lines)
    if (l->ts == ts && ts != 0 && l->file) file_line = true;
  // Own text can be edited, but not a file line, nor a message that is blank once trimmed.
  f.editable = f.own && !file_line && !trim_space(text).empty();
  f.pinned = std::any_of(s.pinned.begin(), s.pinned.end(), [&](const auto& p) { return p.msg_ts == ts; });
  if (const auto* m = meta_of(s, ts)) f.comment_count = m->comment_count;
  return f;
}

// Turns the facts into a list without drawing anything. Reply, comments and copy are there for
// everyone, while the rest depends on the facts.
std::vector<MessageMenuItem> message_menu_entries(const MessageFacts& f) {
  std::vector<MessageMenuItem> v;
  v.push_back({MenuAction::Reply, theme::icon::ARROW_BEND_UP_LEFT.cp, "Ответить", {}, false, false});
  v.push_back({MenuAction::Comments, theme::icon::CHAT_CIRCLE_TEXT.cp, "Комментарии",
               f.comment_count > 0 ? std::optional(count_text(f.comment_count)) : std::nullopt, false, false});
  if (f.moderator)
    v.push_back({MenuAction::Pin, f.pinned ? theme::icon::PUSH_PIN_SLASH.cp : theme::icon::PUSH_PIN.cp, f.pinned ? "Открепить" : "Закрепить",
                 {}, false, false});
  v.push_back({MenuAction::Copy, theme::icon::COPY.cp, "Копировать текст", {}, false, false});
  // The line goes before the first of edit and delete. If edit is present it takes the flag and
  // delete gets none; for an own file message, which cannot be edited, delete carries it.
  bool divider = f.own || f.moderator;
  if (f.editable) {
    v.push_back({MenuAction::Edit, theme::icon::PENCIL_SIMPLE.cp, "Изменить", {}, false, divider});
    divider = false;
  }
  if (f.own || f.moderator) v.push_back({MenuAction::Delete, theme::icon::TRASH.cp, "Удалить сообщение", {}, true, divider});
  return v;
}

// Limits the quote by characters and not bytes, so a cut never falls inside a well-formed UTF-8
// character. A text shorter than the limit is returned whole.
std::string reply_snippet(std::string_view text) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < kReplySnippetScalars) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length is read from the top bits of the first byte: 0xD0 shifted right by 5 is 6, so a
    // Cyrillic letter starting with it takes two bytes. The step is then held to the end of the
    // text, in case the last character is incomplete.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A continuation byte never starts a character: take it whole, alone.
    i = std::min(text.size(), i + len);
    ++n;
  }
  return std::string(text.substr(0, i));
}

// Writes the outcome of a menu click into the composer fields or the intents and calls no ImGui.
// Copied text goes back through the pointer, and the caller puts it on the clipboard.
void apply_menu_action(MenuAction a, const MessageFacts& f, const MessageMenuTarget& t, ComposerFields& c,
                       ChatIntents& out, std::optional<std::string>* copied) {
  switch (a) {
    case MenuAction::Reply:
      c.reply_target = t.ts;
      // The quote keeps the author and a shortened text, so the reply can be shown without looking
      // the message up again.
      c.reply_quote = messages::ReplyTo{t.author, reply_snippet(t.text)};
      c.keep_focus = true;  // the answer is typed next, without a click
      break;                // an edit being prepared stays
    case MenuAction::Comments:
      out.commands.emplace_back(net::cmd::RequestComments{t.ts});
      break;
    case MenuAction::Pin:
      // The command carries the wanted state, the opposite of what the facts say now.
      out.commands.emplace_back(net::cmd::PinMessage{t.ts, !f.pinned});
      break;
    case MenuAction::Copy:
      if (copied) *copied = t.text;
      break;
    case MenuAction::Edit:
      c.edit_target = t.ts;
      // Starting an edit drops the reply target, and the message's text replaces whatever was in
      // the composer.
      c.reply_target.reset();
      c.composer_text = t.text;
      c.keep_focus = true;  // typed keys go on at the end of the loaded text
      break;
    case MenuAction::Delete:
      out.commands.emplace_back(net::cmd::DeleteMessage{t.ts});
      break;
  }
}

void request_file_delete(std::uint64_t file_id, const std::string& name, ChatIntents& out) {
  // Nothing is deleted here: the intent only asks for the confirmation of this file.
  out.confirm = confirm::DeleteFile{file_id, name};
}

// Goes through the fixed quick list and not the message's own reactions, so the picker shows the
// same emoji in the same order for every message. The count stays zero because the picker does not
// display it.
std::vector<ReactionChip> quick_reaction_chips(const messages::MsgMeta* meta, std::uint64_t ts) {
  std::vector<ReactionChip> v;
  for (std::string_view e : kQuickReactions) {
    bool mine = false;
    if (meta)
      for (const auto& r : meta->reactions)
        if (r.emoji == e && r.mine) mine = true;
    v.push_back(ReactionChip{std::string(e), std::string(e), art::reaction_asset_name(e), 0, mine,
                             mine ? "Снять реакцию" : "Поставить реакцию", net::cmd::React{std::string(e), ts, !mine}});
  }
  return v;
}

// Gives no bar at all when there is no metadata or it is empty. Otherwise the chips keep the order
// of the stored reactions, and each click sends the opposite of the own state.
std::optional<ReactionsBarView> decide_reactions_bar(const messages::MsgMeta* meta, std::uint64_t ts) {
  if (!meta || meta->empty()) return std::nullopt;
  ReactionsBarView v;
  for (const auto& r : meta->reactions)
    v.chips.push_back(ReactionChip{r.emoji, fmt::format("{} {}", r.emoji, count_text(r.count)), art::reaction_asset_name(r.emoji),
                                   r.count, r.mine, r.mine ? "Снять реакцию" : "Поставить реакцию",
                                   net::cmd::React{r.emoji, ts, !r.mine}});
  if (meta->comment_count > 0) v.comments = fmt::format("{} {}", glyph(theme::icon::CHAT_CIRCLE_TEXT.cp), count_text(meta->comment_count));
  // Filled in even without comments; the draw uses it only when the comments label is set.
  v.comments_click = net::cmd::RequestComments{ts};
  return v;
}

// Draws the quick reactions in one row and returns whether one was clicked, which
// message_menu_body passes on so that the popup closes.
bool reaction_picker_menu(uictx::Context& ctx, const messages::MsgMeta* meta, std::uint64_t ts, ChatIntents& out,
                          art::ArtCache* art) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3, 3));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 3));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  FontScope f(15);
  const theme::Colour a = theme::accent();
  bool clicked = false;
  std::size_t i = 0;
  // The list is a temporary, but the loop keeps it alive to its end, so the references to its
  // chips stay valid inside the body.
  for (auto& chip : quick_reaction_chips(meta, ts)) {
    if (i > 0) ImGui::SameLine();
    const int pushed = chip.mine ? 1 : 1;
    if (chip.mine) {
      // The background is a fifth of the accent plus a fixed dark share: an accent red of 200
      // gives 40 + 8.8, rounded to 49.
      ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(clamp8(0.2 * a.r + 8.8), clamp8(0.2 * a.g + 10.4),
                                                      clamp8(0.2 * a.b + 14.4), 255));
      ImGui::PushStyleColor(ImGuiCol_Border, theme::im(a));
      ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    }
    bool pressed = false;
    if (const auto tex = chip_picture(ctx, art, chip)) {
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // The visible label is empty, so the size must be given: 19 plus twice the padding makes 27
      // by 25. The picture is then painted inside that padding.
      pressed = ImGui::Button(fmt::format("##quick{}", i).c_str(), ImVec2(kPickerPicture + 2 * pad.x, kPickerPicture + 2 * pad.y));
      const ImVec2 p0(at.x + pad.x, at.y + pad.y);
      ImGui::GetWindowDrawList()->AddImage(tex->imgui_id(), p0, ImVec2(p0.x + kPickerPicture, p0.y + kPickerPicture));
    } else {
      pressed = ImGui::Button(fmt::format("{}##quick{}", chip.label, i).c_str());
    }
    if (pressed) {
      // Goes out as a command; the chip changes its look only when the metadata handed in has
      // changed.
      out.commands.push_back(chip.on_click);
      clicked = true;
    }
    // Has to mirror the pushes above: an own chip pushed two colours and a border size, and a
    // miscount would upset ImGui's style stacks for what follows.
    if (chip.mine) {
      ImGui::PopStyleVar();
      ImGui::PopStyleColor(2);
    } else {
      ImGui::PopStyleColor(pushed);
    }
    uictx::register_item(ctx, fmt::format("quick_reaction#{}", i));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", chip.tooltip.c_str());
    ++i;
  }
  ImGui::PopStyleVar(3);
  return clicked;
}

// Draws the chips in a wrapping row under the message. Each width is worked out before the button
// exists, since the row must decide on a line break first; that sum has to agree with the size the
// button then takes.
void draw_reactions_bar(uictx::Context& ctx, const messages::MsgMeta* meta, std::uint64_t ts, const std::string& key,
                        ChatIntents& out, art::ArtCache* art) {
  const auto view = decide_reactions_bar(meta, ts);
  if (!view) return;
  FontScope f(13);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  const theme::Colour a = theme::accent();
  const float h = std::max(20.0f, ImGui::GetTextLineHeight() + 2);
  {
    uictx::WrapRow row(0, ImVec2(4, 3));
    std::size_t n = 0;
    for (const auto& chip : view->chips) {
      // With a picture: the picture, then the count.
      const auto tex = chip_picture(ctx, art, chip);
      const std::string count = count_text(chip.count);
      // The chip's label already holds the emoji and the count. With a picture it is left out and
      // only the hidden id remains, made unique by the message key and the chip number.
      const std::string label = tex ? fmt::format("##{}r{}", key, n) : fmt::format("{}##{}r{}", chip.label, key, n);
      // The last argument leaves out the part after "##", so the hidden id does not widen the
      // chip.
      const ImVec2 t = tex ? ImVec2(kBarPicture + kBarPictureGap + ImGui::CalcTextSize(count.c_str()).x, 0)
                           : ImGui::CalcTextSize(label.c_str(), nullptr, true);
      // The 14 is the frame padding of 7 on each side. A picture chip whose count is 8 wide needs
      // 14 + 4 + 8, and with the padding 40.
      row.place(ImVec2(t.x + 14, h));
      if (chip.mine) {
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(clamp8(a.r * 0.18), clamp8(a.g * 0.18), clamp8(a.b * 0.18), 46));
        ImGui::PushStyleColor(ImGuiCol_Border, theme::im(a));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::im(a));
      } else {
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(35, 39, 48, 255));
        ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(35, 39, 48, 255));
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(161, 169, 184, 255));
      }
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // A width of zero lets ImGui take the label plus padding, the same sum as was placed. A
      // picture chip has no visible label, so it needs the width spelled out.
      if (ImGui::Button(label.c_str(), ImVec2(tex ? t.x + 14 : 0, h))) out.commands.push_back(chip.on_click);
      if (tex) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Centres the picture vertically: in a chip 20 high it starts 3 pixels down.
        const ImVec2 p0(at.x + 7, at.y + (h - kBarPicture) / 2);
        dl->AddImage(tex->imgui_id(), p0, ImVec2(p0.x + kBarPicture, p0.y + kBarPicture));
        // The text colour is read from the style, so this must come before the pop below for an
        // own chip's count to get the accent.
        dl->AddText(ImVec2(p0.x + kBarPicture + kBarPictureGap, at.y + (h - ImGui::GetTextLineHeight()) / 2),
                    ImGui::GetColorU32(ImGuiCol_Text), count.c_str());
      }
      ImGui::PopStyleColor(3);
      uictx::register_item(ctx, fmt::format("reaction:{}#{}", key, n++));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", chip.tooltip.c_str());
    }
    if (view->comments) {
      // The "c" at the end keeps this id apart from the reaction chips, which end in "r" and a
      // number.
      const std::string label = fmt::format("{}##{}c", *view->comments, key);
      const ImVec2 t = ImGui::CalcTextSize(label.c_str(), nullptr, true);
      row.place(ImVec2(t.x + 14, h));
      ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(35, 39, 48, 255));
      ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(clamp8(a.r * 0.35), clamp8(a.g * 0.35), clamp8(a.b * 0.35), 89));
      ImGui::PushStyleColor(ImGuiCol_Text, theme::im(a));
      if (ImGui::Button(label.c_str(), ImVec2(0, h))) out.commands.push_back(view->comments_click);
      ImGui::PopStyleColor(3);
      uictx::register_item(ctx, "comments:" + key);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Открыть комментарии");
    }
  }
  ImGui::PopStyleVar(3);
}

// The full menu: author, quick reactions, then the entries. It returns true once anything was
// used, which tells the popup to close.
bool message_menu_body(uictx::Context& ctx, const ChatFacts& s, const MessageMenuTarget& t,
                       ComposerFields& c, ChatIntents& out, art::ArtCache* art) {
  // Worked out anew in every frame the menu is open, so the entries follow changes such as a pin
  // set meanwhile.
  const MessageFacts f = message_facts(s, t.ts, t.author, t.text);
  // An item of no height that only holds the popup to its minimum width.
  ImGui::Dummy(ImVec2(kMessageMenuMinWidth, 0));
  theme::accent_label(ctx, t.author);
  bool used = reaction_picker_menu(ctx, meta_of(s, t.ts), t.ts, out, art);
  theme::divider(ctx);
  for (const auto& item : message_menu_entries(f)) {
    if (item.divider_before) theme::divider(ctx);
    std::optional<std::string_view> hint;
    if (item.hint) hint = *item.hint;
    const theme::Response r = theme::menu_item(ctx, glyph(item.icon), item.label, item.danger, hint);
    uictx::register_item(ctx, "menu:" + item.label);
    if (!r.clicked) continue;
    std::optional<std::string> copied;
    apply_menu_action(item.action, f, t, c, out, &copied);
    // Only the copy action fills this. The toast is drawn elsewhere, so a repaint is requested to
    // bring it up.
    if (copied) {
      ImGui::SetClipboardText(copied->c_str());
      show_copy_toast(ctx, uictx::input_time(ctx), "Текст скопирован");
      ctx.repaint().request_repaint(ctx.viewport());
    }
    used = true;
  }
  return used;
}

bool message_menu_items(uictx::Context& ctx, const ChatFacts& s, const MessageMenuTarget& t,
                        ComposerFields& c, ChatIntents& out, art::ArtCache* art) {
  // Reactions, replies and the other actions name their message by timestamp. A line without one
  // can only have its text copied.
  if (t.ts != 0) return message_menu_body(ctx, s, t, c, out, art);
  ImGui::Dummy(ImVec2(kMessageMenuMinWidth, 0));
  const theme::Response r = theme::menu_item(ctx, glyph(theme::icon::COPY.cp), "Копировать текст", false);
  uictx::register_item(ctx, "menu:Копировать текст");
  if (!r.clicked) return false;
  ImGui::SetClipboardText(t.text.c_str());
  show_copy_toast(ctx, uictx::input_time(ctx), "Текст скопирован");
  return true;
}

// Returns true on the click itself, before the user has answered the confirmation that
// request_file_delete asks for.
bool file_message_menu(uictx::Context& ctx, std::uint64_t file_id, const std::string& name, ChatIntents& out) {
  const theme::Response r = theme::menu_item(ctx, glyph(theme::icon::TRASH.cp), "Удалить файл", true);
  uictx::register_item(ctx, "menu:Удалить файл");
  if (!r.clicked) return false;
  request_file_delete(file_id, name, out);
  return true;
}

void draw_message_menu_popup(uictx::Context& ctx, const ChatFacts& s, ChatState& st, ComposerFields& c,
                             ChatIntents& out, art::ArtCache* art) {
  // The request comes from the right click in the list and is cleared at once, so the popup is
  // opened a single time and can then be closed normally.
  if (st.menu_open_request) {
    st.menu_open_request = false;
    ImGui::OpenPopup(kPopup);
  }
  // BeginPopup is false while the popup is closed, and EndPopup may be called only after it
  // returned true, hence the early return.
  if (!ImGui::BeginPopup(kPopup)) return;
  // Without a stored target the popup stays empty. Any used item closes it.
  if (st.menu_target && message_menu_items(ctx, s, *st.menu_target, c, out, art)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace ui
