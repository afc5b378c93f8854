// The direct-message conversation: decisions of a line (own side, name,
// photo id, store step, sticker), the bubbles with their content and the
// conversation header.

#include "ui/dm/dm_conversation.h"

#include <algorithm>

#include "art/art.h"
#include "files/fnv1a.h"
#include "fmt/format.h"
#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "textures/textures.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/chat_words.h"
#include "ui/common/helpers.h"
#include "uictx/flow.h"
#include "uictx/item_registry.h"
#include "uictx/texture.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

// Until the own account is known, a line counts as own when it is not from the partner, which is
// enough in a conversation of two.
bool dm_line_own(const ChatFacts& s, const messages::DmLine& l, std::uint64_t partner) {
  if (s.own_account) return l.from == *s.own_account;
  return l.from != partner;
}

// The own name falls back to "Ты" when no nickname is set; the partner's is passed on as the
// caller resolved it.
std::string dm_author_name(const ChatFacts& s, bool own, const std::string& partner_name) {
  if (!own) return partner_name;
  const std::string nick = own_nickname(s);
  return nick.empty() ? std::string("Ты") : nick;
}

// The id is a hash of the picture's bytes, so the same picture sent twice has one id and is stored
// once. The bytes are hashed on first display only; later frames find the id under the partner and
// the line's timestamp. A line without an image gets the hash of no bytes.
std::uint64_t dm_photo_id(DmState& st, std::uint64_t partner, const messages::DmLine& l) {
  const auto key = std::make_pair(partner, l.ts);
  if (auto it = st.dm_photo_ids.find(key); it != st.dm_photo_ids.end()) return it->second;
  const std::uint64_t id = l.image ? files::fnv1a64(*l.image) : files::fnv1a64({});
  st.dm_photo_ids.emplace(key, id);
  return id;
}

// True means the photo is in the store, from before or from this call. With encryption off or no
// store function it returns false and records nothing, so switching encryption on later still gets
// the photo stored.
bool dm_store_step(DmState& st, std::uint64_t id, std::span<const std::uint8_t> bytes, bool encrypt,
                   const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& store) {
  if (st.dm_photos_stored.contains(id)) return true;
  if (!encrypt || !store) return false;
  // A failure leaves the id out, so the next display tries again.
  if (!store(id, bytes)) return false;
  st.dm_photos_stored.insert(id);
  return true;
}

std::optional<std::string_view> dm_body_sticker(std::string_view body) { return art::parse_sticker_code(body); }

std::vector<OutgoingCardView> decide_dm_outgoing(const ChatFacts& s, std::uint64_t partner) {
  return decide_outgoing_cards(*s.outgoing, s.session_server, OutgoingPlace{state::OutgoingLine::Kind::Dm, 0, 0, partner});
}

// A body of nothing but Unicode spaces counts as absent, so a photo sent without a caption gets
// neither a text line nor the gap above it.
bool dm_body_shown(std::string_view body) { return !state::trim_unicode_space(body).empty(); }

namespace {

// The colour is written even when the author is not found among the members, so the caller can
// draw an avatar without a picture. A null colour pointer means it is not needed.
uictx::TextureHandle member_avatar(const ChatFacts& s, const ChatInputs& in, const std::string& nick,
                                   std::uint64_t account, std::uint32_t* colour, DmIntents& out) {
  const AuthorLookup a = find_author(s, nick, account);
  if (colour) *colour = a.colour_index;
  if (!a.member) return nullptr;
  const auto found = in.avatars.find(a.member->user_id, a.member->has_avatar, a.member->avatar_ver);
  if (found.wanted) want_avatar(out.wanted_avatars, AvatarWanted{a.member->user_id, a.member->avatar_ver});
  return found.texture;
}

AvatarColours avatar_colours() {
  AvatarColours c;
  for (std::size_t i = 0; i < 8; ++i) c.accents[i] = theme::ACCENTS[i].rgb;
  c.panel = theme::Palette::PANEL;
  c.online = theme::Palette::ONLINE;
  return c;
}

// The bubble's fill: the accent at 13 % for own lines, else RGB(35,39,48).
theme::Colour bubble_fill(bool own) { return own ? theme::fade(theme::accent(), 0.13f) : theme::Palette::HOVER; }

// Starts the names of a line's registered items: for partner 7 and timestamp 500 it gives
// "dm_line#7:500:0", to which the parts add ":name", ":photo" or ":time".
std::string line_key(std::uint64_t partner, const messages::DmLine& l, std::size_t n) {
  return fmt::format("dm_line#{}:{}:{}", partner, l.ts, n);
}

}  // namespace

// Lays the body out word by word, since invites and links must be clickable items of their own
// inside wrapped text. Each word is measured and placed by the row before it is drawn.
void draw_dm_text_flow(uictx::Context& ctx, const std::string& body, const std::string& key, float width,
                       DmIntents& out) {
  FontScope f(13);
  // The row adds no horizontal spacing; the space at the end of each label makes the gap between
  // words.
  uictx::WrapRow row(width, ImVec2(0, 2));
  const ImU32 text = theme::im(theme::Palette::TEXT);
  std::size_t n = 0;
  for (std::string_view w : next_word(body)) {
    // An empty word stands for a line break in the body. It takes no number, so the ids count
    // drawn words only.
    if (w.empty()) {
      row.break_line();
      continue;
    }
    const std::string id = fmt::format("{}w{}", key, n++);
    // Tested before links, so an invite that would also pass as a link offers to join and does not
    // open the browser.
    if (auto inv = deeplink::parse_invite(w)) {
      FontScope b(13, true);
      const std::string label = inv->pin ? fmt::format("{} Войти по пину ", glyph(theme::icon::SIGN_IN.cp))
                                         : fmt::format("{} Войти в канал «{}» ", glyph(theme::icon::SIGN_IN.cp), inv->channel);
      row.place(ImGui::CalcTextSize(label.c_str()));
      const theme::Colour a = theme::accent();
      // Each channel is held to at most 221 before lightening: 250 becomes 221, while 100 stays.
      const theme::Colour capped{std::min<std::uint8_t>(a.r, 221), std::min<std::uint8_t>(a.g, 221),
                                 std::min<std::uint8_t>(a.b, 221), 255};
      if (uictx::hyperlink(ctx, id, label, theme::im(theme::lighten(capped)))) out.invite = *inv;
      uictx::register_item(ctx, "invite:" + id);
      continue;
    }
    if (auto link = link_from_word(w)) {
      // Only the label is cut to 56 characters; the link that opens and the tooltip keep the whole
      // word.
      const std::string label = truncate_chars(w, 56) + " ";
      row.place(ImGui::CalcTextSize(label.c_str()));
      // hyperlink must stay on the left of the &&, because it also draws the word. With the check
      // first, a link that is not allowed would vanish from the message.
      if (uictx::hyperlink(ctx, id, label, theme::im(theme::accent())) && browser_link_allowed(*link))
        out.open_links.push_back(*link);
      uictx::register_item(ctx, "link:" + id);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n\nОткрыть в браузере", std::string(w).c_str());
      continue;
    }
    // No mentions in direct messages: "@word" is a plain word.
    const std::string label = std::string(w) + " ";
    row.place(ImGui::CalcTextSize(label.c_str()));
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    // Drawn unformatted, so a percent sign in a message is shown as typed.
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "word:" + id);
  }
}

void draw_dm_body(uictx::Context& ctx, const ChatInputs& in, const std::string& body, const std::string& key,
                  float width, DmIntents& out) {
  // The picture needs a sticker code, an art cache and a ready texture. If one of them is missing,
  // the code itself is shown as text, so the message does not look empty.
  if (auto sticker = dm_body_sticker(body); sticker && in.art && in.art->texture(ctx, *sticker)) {
    art::draw_sticker(ctx, *in.art, *sticker, kDmStickerSize);
    uictx::register_item(ctx, "dm_sticker:" + key);
    return;
  }
  draw_dm_text_flow(ctx, body, key, width, out);
}

// Stacks the name, the photo, the text and the time, and draws no background: draw_dm_row measures
// the result and puts the bubble behind it. Clicks and photos to store go out as intents.
void dm_bubble_content(uictx::Context& ctx, float limit, const std::string& name, bool own,
                       const messages::DmLine& l, DmState& st, const ChatInputs& in, std::uint64_t partner,
                       DmIntents& out) {
  const std::string key = line_key(partner, l, 0);
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::BeginGroup();
  {
    FontScope f(13, true);
    chat_draw::text(name, own ? theme::accent() : theme::Palette::TEXT);
    uictx::register_item(ctx, key + ":name");
  }
  const bool body = dm_body_shown(l.body);
  if (l.image) {
    const std::uint64_t id = dm_photo_id(st, partner, l);
    uictx::TextureHandle tex;
    // Without a photo cache the handle stays empty, and the line shows the same failure text as a
    // picture that does not decode.
    if (in.dm_photos) tex = dm_photo_texture(ctx, *in.dm_photos, id, *l.image);
    if (!tex) {
      FontScope f(13);
      chat_draw::text("Фото не открылось", theme::Palette::MUTED);
      uictx::register_item(ctx, key + ":photo_failed");
    } else {
      const float w = static_cast<float>(tex->width), h = static_cast<float>(tex->height);
      // Only the width is limited, and both sides shrink by the same factor: a photo twice as wide
      // as the maximum is drawn at half size. The minimum of 1 keeps the button valid for a very
      // flat picture.
      const float k = w > kDmPhotoMaxWidth ? kDmPhotoMaxWidth / w : 1.0f;
      const ImVec2 size(std::max(1.0f, w * k), std::max(1.0f, h * k));
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // The button reserves the space and takes the click, and the rounded image is then painted
      // over it through the draw list, which does not move the cursor. That is why the position is
      // read before the button.
      const bool clicked = ImGui::InvisibleButton((key + ":photo").c_str(), size);
      ImGui::GetWindowDrawList()->AddImageRounded(tex->imgui_id(), at, ImVec2(at.x + size.x, at.y + size.y),
                                                  ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 6);
      uictx::register_item(ctx, key + ":photo");
      if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("Открыть фото");
      }
      // The lightbox gets the texture's full size, not the reduced one, because it does its own
      // fitting.
      if (clicked) out.photo_full = DmPhotoView{tex, w, h};
    }
    // Kept also when it does not decode: the store holds what arrived.
    if (in.dm_encrypt_files && !st.dm_photos_stored.contains(id) &&
        std::none_of(out.photo_stores.begin(), out.photo_stores.end(), [id](const DmPhotoStore& p) { return p.id == id; }))
      out.photo_stores.push_back({id, *l.image});
    // The gap is needed only when text follows the photo.
    if (body) ImGui::Dummy(ImVec2(1, 4));
  }
  if (body) draw_dm_body(ctx, in, l.body, key, limit, out);
  // Closing the group makes it the last item, so its right edge is that of the widest part above
  // the time.
  ImGui::EndGroup();
  // The time at the right end of what stands above it.
  const float content_right = ImGui::GetItemRectMax().x;
  FontScope f(11);
  const std::string t = short_time_text(static_cast<std::int64_t>(l.ts));
  const float tw = ImGui::CalcTextSize(t.c_str()).x;
  // With left at 100, content ending at 180 and a time 30 wide, the time starts at 150. When it is
  // wider than the content, it starts at left and sets the bubble's width itself.
  ImGui::SetCursorScreenPos(ImVec2(std::max(left, content_right - tw), ImGui::GetCursorScreenPos().y));
  chat_draw::text(t, theme::Palette::MUTED);
  uictx::register_item(ctx, key + ":time");
}

// Draws one line as an avatar with a bubble beside it, own lines on the right. A bubble's width is
// known only after its content is laid out, so an own bubble is placed by the width measured in an
// earlier frame and corrected by a repaint.
void draw_dm_row(uictx::Context& ctx, const ChatFacts& s, DmState& st, const ChatInputs& in,
                 const messages::DmLine& l, bool own, std::uint64_t partner, const std::string& partner_name,
                 float limit, DmIntents& out) {
  const std::string name = dm_author_name(s, own, partner_name);
  const float W = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const auto wkey = std::make_pair(partner, l.ts);
  // A line not measured yet is taken at full width: the text limit plus 8 of padding on each side.
  // A stored width gets 1 of slack and is still capped, because the window may have become
  // narrower since.
  float bw = limit + 16;
  if (auto it = st.dm_bubble_widths.find(wkey); it != st.dm_bubble_widths.end()) bw = std::min(bw, it->second + 1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float left = top.x, right = left + W;
  // Avatar outermost, then the bubble, 8 apart.
  const float avatar_x = own ? right - kDmAvatar : left;
  const float bubble_x = own ? right - kDmAvatar - 8 - bw : left + kDmAvatar + 8;
  ImGui::SetCursorScreenPos(ImVec2(avatar_x, top.y));
  std::uint32_t colour = 0;
  const uictx::TextureHandle tex = member_avatar(s, in, name, l.from, &colour, out);
  draw_avatar(name, colour, false, kDmAvatar, tex, avatar_colours());
  const float avatar_bottom = ImGui::GetItemRectMax().y;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter split;  // its own: the caller may be splitting this list too
  // The fill must lie under the content, but its size is known only afterwards. Content goes to
  // channel 1 and the fill to channel 0, and Merge puts channel 0 first.
  split.Split(dl, 2);
  split.SetCurrentChannel(dl, 1);
  ImGui::SetCursorScreenPos(ImVec2(bubble_x + 8, top.y + 6));
  ImGui::BeginGroup();
  // The wrap position is counted from the window, not the screen, hence GetCursorPosX.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + limit);
  dm_bubble_content(ctx, limit, name, own, l, st, in, partner, out);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  // With bubble_x at 50, a limit of 200 and content ending at 158, the text is 158 - 58 = 100 wide
  // and the bubble 116. In the next frame bw becomes min(216, 117) = 117.
  const float width = std::min(limit, content_max.x - (bubble_x + 8)) + 16;
  const ImVec2 bmin(bubble_x, top.y), bmax(bubble_x + width, content_max.y + 6);
  split.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(bmin, bmax, theme::im(bubble_fill(own)), 12);
  split.Merge(dl);
  // Stored only when new or changed by more than half a pixel, so the repaints stop once the width
  // settles.
  if (auto it = st.dm_bubble_widths.find(wkey); it == st.dm_bubble_widths.end() || std::abs(it->second - width) > 0.5f) {
    st.dm_bubble_widths[wkey] = width;
    ctx.repaint().request_repaint(ctx.viewport());  // the own side is placed by the measured width
  }
  // The next row starts below the taller of bubble and avatar, since a short message can end above
  // the avatar's bottom edge.
  ImGui::SetCursorScreenPos(ImVec2(left, std::max(bmax.y, avatar_bottom)));
  ImGui::Dummy(ImVec2(W, 4));
}

void draw_dm_conversation(uictx::Context& ctx, const ChatFacts& s, DmState& st, const ChatInputs& in,
                          std::uint64_t partner, const std::string& partner_name, DmIntents& out) {
  const auto& threads = *s.dm_threads;
  const auto it = threads.find(partner);
  // The own lines on their way stand under the conversation, also when it
  // holds nothing yet (a first message into a dead connection).
  const std::vector<OutgoingCardView> outgoing = decide_dm_outgoing(s, partner);
  // A missing thread and an empty one are treated alike. The empty text appears only if no
  // outgoing line waits either.
  if (it == threads.end() || it->second.empty()) {
    if (!outgoing.empty()) {
      draw_outgoing_cards(ctx, outgoing, out.outgoing, true);
      return;
    }
    FontScope f(13);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::MUTED));
    ImGui::TextUnformatted(kDmEmptyText);
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "dm_empty_conversation");
    return;
  }
  const float W = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // A bubble may take 78 % of the width, or less when the avatar and the gaps leave less; its 16
  // of padding then comes off to give the text limit. At a width of 1000 the first bound is 780,
  // so the limit is at most 764.
  const float limit = std::max(1.0f, std::min(0.78f * W, std::max(W - kDmAvatar - 8 - 16, 1.0f)) - 16);
  // A negative clock value is raised to 0 first, since the unsigned cast would turn it into a huge
  // time.
  const std::int32_t today = message_day(st.day_cache, static_cast<std::uint64_t>(std::max<std::int64_t>(in.wall_ms, 0)));
  std::int32_t prev = -1;
  for (const auto& l : it->second) {
    const bool own = dm_line_own(s, l, partner);
    const std::int32_t day = message_day(st.day_cache, l.ts);
    // A day of 0 gets no separator and does not disturb prev: for days 10, 10, 0, 10, 11
    // separators are due before the first and the last line. Starting at -1 lets the first dated
    // line have one.
    if (day != 0 && day != prev) {
      const std::string text = day_label(day, today);
      if (!text.empty()) draw_day_separator(ctx, text);
      prev = day;
    }
    // ImGui takes an int here, so both halves of the 64-bit timestamp are folded together instead
    // of dropping the upper one.
    ImGui::PushID(static_cast<int>(l.ts ^ (l.ts >> 32)));
    draw_dm_row(ctx, s, st, in, l, own, partner, partner_name, limit, out);
    ImGui::PopID();
  }
  // Lines still on their way come after the whole thread, whatever their time.
  draw_outgoing_cards(ctx, outgoing, out.outgoing, true);
}

void dm_conversation_scroll(uictx::Context& ctx, const ChatFacts& s, DmState& st, const ChatInputs& in,
                            std::uint64_t partner, const std::string& partner_name, DmIntents& out) {
  ImGui::BeginChild("dm_conversation", ImVec2(0, 0), false);
  uictx::register_item(ctx, "dm_conversation");
  // Sticks to the end while the view is there.
  const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
  draw_dm_conversation(ctx, s, st, in, partner, partner_name, out);
  // at_end was read before the lines were drawn, because a new message makes the content longer. A
  // reader who has scrolled up is left in place, and a view with nothing to scroll counts as being
  // at the end.
  if (at_end) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

// The group makes name and presence one item, so both stand to the right of the avatar after the
// caller's SameLine; otherwise the second line would start at the left margin.
void dm_peer_title(uictx::Context& ctx, const std::string& name, bool online, const std::string& presence) {
  ImGui::BeginGroup();
  {
    FontScope f(15, true);
    ImGui::TextUnformatted(name.c_str());
    uictx::register_item(ctx, "dm_name");
  }
  {
    FontScope f(11);
    chat_draw::text(presence, online ? theme::Palette::ONLINE : theme::Palette::MUTED);
    uictx::register_item(ctx, "dm_presence");
  }
  ImGui::EndGroup();
}

void draw_dm_conversation_header(uictx::Context& ctx, bool& stay, const std::string& name, std::uint64_t partner,
                                 bool online, const std::string& presence, const uictx::TextureHandle& avatar) {
  {
    FontScope f(17);
    // The flag is only ever cleared here; the rest of the header is still drawn, and
    // draw_conversation closes the conversation afterwards.
    if (ImGui::Button(glyph(theme::icon::ARROW_LEFT.cp).c_str())) stay = false;
  }
  uictx::register_item(ctx, "dm_back");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Назад в канал");
  ImGui::SameLine();
  // The colour comes from the low three bits of the account, so account 21 gets colour 5. This
  // works without a member entry, as for a partner who is not in the channel.
  draw_avatar(name, static_cast<std::uint32_t>(partner & 7), online, 34, avatar, avatar_colours());
  uictx::register_item(ctx, "dm_avatar");
  ImGui::SameLine();
  dm_peer_title(ctx, name, online, presence);
}

}  // namespace ui
