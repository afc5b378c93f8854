// The chat column: titles, the bands and their bodies (voice-off, pinned),
// the welcome block and the day separator.

#include "ui/chat/chat_panel.h"

#include <algorithm>
#include <cmath>

#include "fmt/format.h"
#include "imgui.h"
#include "theme/icons.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_menu.h"
#include "ui/common/video_grid_geometry.h"
#include "ui/pieces/pinned_update.h"
#include "uictx/item_registry.h"
#include "uictx/panel.h"
#include "uictx/queries.h"
#include "uictx/repaint.h"

namespace ui {

namespace chat_draw {
// Builds the chat column in two steps: decide_chat_panel turns the snapshot and the frame's inputs
// into a ChatPanelView, and draw_chat_panel lays that view out. The top bands come first, then the
// composer at the bottom, then the message list in the height left between them. Clicks change
// nothing in the snapshot; they return as ChatIntents, while ChatState carries the scroll and
// comment state from frame to frame. The view holds spans and pointers into the snapshot, so the
// snapshot must outlive the draw.
std::string glyph(char32_t cp) {
  std::string s;
  // One branch per UTF-8 length, one to four bytes: the lead byte takes the top bits and each
  // following byte six more. U+2026 takes the third branch and becomes E2 80 A6. The caller passes
  // a valid code point; none is rejected here.
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}
}  // namespace chat_draw

using chat_draw::FontScope;
using chat_draw::glyph;

namespace {

// The pointer leads into the snapshot's own list and is good only as long as that list; null when
// no room has the id.
const messages::RoomInfo* find_room(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& r : s.room_list)
    if (r.id == id) return &r;
  return nullptr;
}
const messages::ChannelInfo* find_channel(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& c : s.channel_list)
    if (c.id == id) return &c;
  return nullptr;
}

// Rounds first, then clamps, so that the narrowing cast cannot wrap: 61.6 gives 62 and 300 gives
// 255.
std::uint8_t clamp_channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::string chat_header_title(const state::StateSnapshot& s) {
  // A return in progress wins over the current channel, so the header names the place being
  // returned to.
  if (s.desired_label) return fmt::format("Возврат в «{}»…", *s.desired_label);
  if (!s.current_channel) return "Ладакс";
  // current_channel may hold a room's id or a channel's. Rooms are tried first, and a room leads
  // to its channel through parent; an id found in neither list, or a room whose parent is not
  // listed, falls back to the plain title.
  const messages::RoomInfo* room = find_room(s, *s.current_channel);
  const messages::ChannelInfo* ch = find_channel(s, room ? room->parent : *s.current_channel);
  if (!ch) return "Ладакс";
  if (room) return fmt::format("{}  \u203A  {}", ch->name, room->name);
  return ch->name;
}

// Same precedence as the header, but a room is named alone, without its channel. The ellipsis
// stands in while no name can be found.
std::string welcome_title(const state::StateSnapshot& s) {
  if (s.desired_label) return *s.desired_label;
  if (s.current_channel) {
    if (const auto* r = find_room(s, *s.current_channel)) return r->name;
    if (const auto* c = find_channel(s, *s.current_channel)) return c->name;
  }
  return "\u2026";
}

namespace {
// A template so that the snapshot and ChatFacts, which both have own_user and user_list, share one
// search. The result is empty when the own id is unset or not in the list.
template <class Source>
std::string own_nickname_in(const Source& s) {
  if (!s.own_user) return {};
  for (const auto& u : s.user_list)
    if (u.user_id == *s.own_user) return u.nickname;
  return {};
}
}  // namespace

std::string own_nickname(const state::StateSnapshot& s) { return own_nickname_in(s); }
std::string own_nickname(const ChatFacts& s) { return own_nickname_in(s); }

bool spoke_recently(std::int64_t wall_ms, std::uint64_t spoke) {
  // Zero means no stamp, not a moment long ago.
  if (spoke == 0) return false;
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(wall_ms, 0));
  // A stamp ahead of the clock counts as just now: now 1000 and spoke 1500 give 0, where plain
  // unsigned subtraction would give a huge age.
  const std::uint64_t since = now > spoke ? now - spoke : 0;  // saturates at 0
  return since < kRecentlySpokeMs;
}

uictx::Rgba8 voice_warning_colour(double t) {
  // Swings between 0.6 and 1.0, about once every 1.26 seconds (2π / 5). At t = 0 it is 0.8, which
  // gives 204, 62, 75 and alpha 204: the text fades as well as darkens.
  const double c = (std::sin(5 * t) * 0.5 + 0.5) * 0.4 + 0.6;
  return uictx::Rgba8{clamp_channel(255 * c), clamp_channel(77 * c), clamp_channel(94 * c), clamp_channel(255 * c)};
}

PinnedBarView decide_pinned_bar(const std::vector<messages::PinnedMsg>& pinned) {
  PinnedBarView v;
  // back() below needs at least one entry; an empty list gives an empty view.
  if (pinned.empty()) return v;
  const auto& last = pinned.back();
  v.nick_text = fmt::format("{}: ", last.nick);
  v.snippet = truncate_chars(last.snippet, 96);
  // The number appears only from two pins up; a single one leaves the right end of the strip free.
  if (pinned.size() > 1) v.count = std::to_string(pinned.size());
  return v;
}

ChatPanelView decide_chat_panel(const state::StateSnapshot& s, const ChatInputs& in) {
  ChatPanelView v;
  v.header_title = chat_header_title(s);
  v.welcome_title = welcome_title(s);
  v.own_nick = own_nickname(s);
  v.header = in.show_header;
  // The optional itself decides whether the band exists, so with voice on no height is taken; the
  // pinned band below works the same way.
  if (!s.self_voice_active) {
    VoiceOffView off;
    off.spoke_recently = spoke_recently(in.wall_ms, in.spoke_off_air_ms);
    off.text = fmt::format("{} {}", glyph(theme::icon::MICROPHONE_SLASH.cp),
                           off.spoke_recently ? "Ты говоришь, но ЭФИР ВЫКЛЮЧЕН — тебя не слышно!"
                                              : "Эфир выключен — тебя не слышно и ты не слышишь");
    // The warning pulses; the quiet line changes only when the engine's
    // stamp does, which the loop's tick watches between frames.
    off.repaint_after = off.spoke_recently ? kSpokeRepaintS : 0;
    v.voice_off = std::move(off);
  }
  if (!s.pinned.empty()) v.pinned = decide_pinned_bar(s.pinned);
  v.search_key = search_key(in.search_query);
  // A negative clock is raised to 0 before the unsigned cast, which would otherwise turn it into a
  // far future day.
  v.today = local_day(static_cast<std::uint64_t>(std::max<std::int64_t>(in.wall_ms, 0)));
  if (in.local_proxy_port) v.card_proxy = fmt::format("127.0.0.1:{}", *in.local_proxy_port);
  // Takes views of the lists and maps, not copies, which ties v to the life of s.
  v.data = ChatFacts(s);
  v.return_channel_name = s.desired_label;
  if (s.current_channel)
    v.outgoing = decide_outgoing_cards(*s.outgoing, s.session_server, OutgoingPlace{state::OutgoingLine::Kind::Channel, *s.current_channel});
  return v;
}

void draw_chat_header_title(uictx::Context& ctx, const std::string& title) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The band's fill: 0.9 × raised + 0.1 × accent.
  const theme::Colour fill = theme::mix(theme::Palette::RAISED, theme::accent(), 0.1f);
  // Painted before the text, since a draw list shows later shapes on top of earlier ones.
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + avail.x, at.y + avail.y), theme::im(fill));
  FontScope f(17, true);
  const float h = ImGui::GetTextLineHeight();
  // Centres the line by height: a 20 point line in a 40 point band starts 10 down. In a band lower
  // than the line it starts at the top edge, not above it. The font must already be pushed when
  // the height is measured.
  ImGui::SetCursorScreenPos(ImVec2(at.x + 12, at.y + std::max(0.0f, (avail.y - h) / 2)));
  chat_draw::text(title, theme::Palette::TEXT);
  uictx::register_item(ctx, "chat_title");
}

// One constant for measuring and for drawing, so the width reserved for the button matches its
// label.
constexpr const char* kVoiceOnLabel = "Включить эфир";

void draw_voice_off_bar(uictx::Context& ctx, const VoiceOffView& v, ChatIntents& out) {
  FontScope f(13);
  const float h = ImGui::GetContentRegionAvail().y;
  const ImVec2 label = ImGui::CalcTextSize(v.text.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The button keeps its whole label at the text's end; the text gives way,
  // cut with "…" (whole on hover) in a narrow column.
  float button_w = 0;
  {
    // Measured in the bold font the button is drawn with; the regular one would give a different
    // width.
    FontScope b(13, true);
    button_w = ImGui::CalcTextSize(kVoiceOnLabel).x + 2 * ImGui::GetStyle().FramePadding.x;
  }
  // Takes off the left inset, the gap SameLine adds and the button: 400 wide with a gap of 8 and a
  // button of 110 leaves 274 for the text.
  const float limit = ImGui::GetContentRegionAvail().x - 8 - ImGui::GetStyle().ItemSpacing.x - button_w;
  const std::string shown =
      fit_one_line(v.text, limit, [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
  ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + std::max(0.0f, (h - label.y) / 2)));
  const theme::Colour c = v.spoke_recently ? voice_warning_colour(uictx::input_time(ctx)) : theme::Palette::MUTED;
  chat_draw::text(shown, c);
  // The hover test refers to the last item, so it must stay directly after the text. The "%s"
  // keeps a percent sign in the text from being read as a format.
  if (shown != v.text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.text.c_str());
  uictx::register_item(ctx, "voice_off_text");
  ImGui::SameLine();
  {
    FontScope b(13, true);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::ONLINE));
    // Only queues the command. The band stays until a snapshot with voice active is decided.
    if (ImGui::SmallButton(kVoiceOnLabel)) out.commands.emplace_back(net::cmd::SetVoiceActive{true});
    ImGui::PopStyleColor();
  }
  uictx::register_item(ctx, "voice_on");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Включить голос: слышать и говорить");
  // Zero asks for no repaint, so the quiet line costs no extra frames.
  if (v.repaint_after > 0) ctx.repaint().request_repaint_after(ctx.viewport(), v.repaint_after);
}

void draw_pinned_bar(uictx::Context& ctx, const PinnedBarView& v, ChatIntents& out) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // The invisible button comes first to take the space, the click and the hover state; the strip
  // is then painted over its place through the draw list, which does not move the cursor.
  const bool clicked = ImGui::InvisibleButton("pinned_strip", ImVec2(w, 30));
  uictx::register_item(ctx, "pinned_bar");
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetTooltip("Показать все закреплённые");
  if (clicked) out.show_all_pinned = true;
  // Leaves after the click is recorded, so only the painting is skipped for a strip that is out of
  // view.
  if (!ImGui::IsItemVisible()) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const theme::Colour fill = hovered ? theme::mix(theme::Palette::BG, theme::accent(), 0.2f) : theme::Palette::HOVER;
  dl->AddRectFilled(at, ImVec2(at.x + w, at.y + 30), theme::im(fill), 10);
  const ImU32 accent = theme::im(theme::accent());
  {
    FontScope f(12);
    const std::string pin = glyph(theme::icon::PUSH_PIN.cp);
    const ImVec2 sz = ImGui::CalcTextSize(pin.c_str());
    dl->AddText(ImVec2(at.x + 12, at.y + (30 - sz.y) / 2), accent, pin.c_str());
  }
  FontScope f(11);
  const ImVec2 nick = ImGui::CalcTextSize(v.nick_text.c_str());
  const float ty = at.y + (30 - nick.y) / 2;
  dl->AddText(ImVec2(at.x + 30, ty), accent, v.nick_text.c_str());
  // Starts where the nickname ends; nick_text carries its own colon and space, so no gap is added.
  dl->AddText(ImVec2(at.x + 30 + nick.x, ty), theme::im(theme::Palette::MUTED), v.snippet.c_str());
  if (v.count) {
    const ImVec2 cs = ImGui::CalcTextSize(v.count->c_str());
    // Right-aligned: its own width and a 12 point margin are taken from the strip's right edge.
    dl->AddText(ImVec2(at.x + w - 12 - cs.x, ty), accent, v.count->c_str());
  }
}

void draw_welcome(uictx::Context& ctx, const std::string& name, std::uint8_t theme_code) {
  struct Theme {
    const char* tagline;
    const char* members;
  };
  static constexpr Theme kThemes[6] = {{"Своя связь. Свои правила.", "участники"},
                                       {"Домашний эфир для самых близких.", "близкие"},
                                       {"Команда на связи. Фокус на игре.", "бойцы"},
                                       {"Рабочий канал без лишнего шума.", "коллеги"},
                                       {"Общее место для своих.", "друзья"},
                                       {"Люди рядом вокруг общего дела.", "участники"}};
  const std::uint8_t code = theme_code;
  // Rows are indexed by theme code; any code outside 1 to 5 uses row 0, so the index stays inside
  // the table.
  const Theme& t = kThemes[code >= 1 && code <= 5 ? code : 0];
  const float avail = ImGui::GetContentRegionAvail().x;
  const float x0 = ImGui::GetCursorPosX();
  // Counts from the column's left edge saved in x0, so calls do not add up: with 400 available, a
  // width of 64 starts 168 in. Anything wider than the column starts at x0.
  auto centre = [&](float w) { ImGui::SetCursorPosX(x0 + std::max(0.0f, (avail - w) / 2)); };
  centre(64);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Reserves the square in the layout; the circle and its sign are drawn into it from the saved
  // corner.
  ImGui::Dummy(ImVec2(64, 64));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddCircleFilled(ImVec2(at.x + 32, at.y + 32), 32, theme::im(theme::Palette::HOVER), 48);
  {
    FontScope f(30);
    const ImVec2 hs = ImGui::CalcTextSize("#");
    dl->AddText(ImVec2(at.x + 32 - hs.x / 2, at.y + 32 - hs.y / 2), theme::im(theme::Palette::MUTED), "#");
  }
  ImGui::Dummy(ImVec2(1, 12));
  {
    FontScope f(22, true);
    const std::string hello = fmt::format("Добро пожаловать в «{}»!", name);
    // Measured after the bold font is pushed, or the title would be centred by the wrong width.
    centre(ImGui::CalcTextSize(hello.c_str()).x);
    chat_draw::text(hello, theme::Palette::TEXT);
    uictx::register_item(ctx, "welcome");
  }
  ImGui::Dummy(ImVec2(1, 4));
  FontScope f(13);
  const std::string line1 = t.tagline;
  const std::string line2 = fmt::format("Здесь пока пусто — напиши первым: сообщение увидят все {}.", t.members);
  // Each line centred, broken between words where the column is narrower.
  for (const auto& l : {line1, line2}) {
    std::string row;
    // Draws the row gathered so far, centred by its own width, and empties it; an empty row draws
    // nothing, so no blank line appears.
    auto flush = [&] {
      if (row.empty()) return;
      centre(ImGui::CalcTextSize(row.c_str()).x);
      chat_draw::text(row, theme::Palette::MUTED);
      row.clear();
    };
    std::size_t at = 0;
    while (at < l.size()) {
      const std::size_t space = l.find(' ', at);
      const std::string word = l.substr(at, space == std::string::npos ? std::string::npos : space - at);
      // Steps past the space, or to the end after the last word, which ends the loop.
      at = space == std::string::npos ? l.size() : space + 1;
      const std::string wider = row.empty() ? word : row + " " + word;
      // A word too wide for the column still gets a row of its own, because a break needs
      // something already in the row.
      if (!row.empty() && ImGui::CalcTextSize(wider.c_str()).x > avail) {
        flush();
        row = word;
      } else {
        row = wider;
      }
    }
    // The last row never met a word that pushed it out, so it is drawn here.
    flush();
  }
}

void draw_day_separator(uictx::Context& ctx, const std::string& text) {
  ImGui::Dummy(ImVec2(1, 6));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // The space is taken whether or not the separator is in view; if it depended on visibility, the
  // list's height would change while scrolling.
  ImGui::Dummy(ImVec2(w, 16));
  uictx::register_item(ctx, "day:" + text);
  if (ImGui::IsItemVisible()) {
    FontScope f(11);
    const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
    // The height is rounded to a whole pixel so that the one-pixel line stays sharp.
    const float cx = at.x + w / 2, my = std::round(at.y + 8);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(ImVec2(cx - ts.x / 2, at.y + (16 - ts.y) / 2), theme::im(theme::Palette::MUTED), text.c_str());
    const ImU32 line = theme::im(theme::Palette::HOVER);
    // Each line stops 8 short of the text: 400 wide with a text of 60 gives lines from 0 to 162
    // and from 238 to 400.
    dl->AddLine(ImVec2(at.x, my), ImVec2(cx - ts.x / 2 - 8, my), line, 1);
    dl->AddLine(ImVec2(cx + ts.x / 2 + 8, my), ImVec2(at.x + w, my), line, 1);
  }
  ImGui::Dummy(ImVec2(1, 2));
}

namespace {
// Declared ahead because both draw_chat_panel overloads stand before the body. A null composer
// selects the form without input.
ChatIntents chat_panel_body(uictx::Context& ctx, const ChatPanelView& v, ChatState& st, ComposerFields* composer,
                            const ChatInputs& in);
}

// Without composer fields the bottom band holds only an empty placeholder and the message menu is
// not drawn.
ChatIntents draw_chat_panel(uictx::Context& ctx, const ChatPanelView& v, ChatState& st, const ChatInputs& in) {
  return chat_panel_body(ctx, v, st, nullptr, in);
}

ChatIntents draw_chat_panel(uictx::Context& ctx, const ChatPanelView& v, ChatState& st, ComposerFields& composer,
                            const ChatInputs& in) {
  return chat_panel_body(ctx, v, st, &composer, in);
}

namespace {
ChatIntents chat_panel_body(uictx::Context& ctx, const ChatPanelView& v, ChatState& st, ComposerFields* composer,
                            const ChatInputs& in) {
  // The bands, composer, list and menu all add to this one set. The scan of commands at the end
  // relies on running after them.
  ChatIntents out;
  const ChatFacts& s = v.data;
  using uictx::Panel;
  using uictx::PanelSide;
  using uictx::PanelSizing;
  // The fixed bands are one row each: no padding above and below it, which
  // would outgrow the band and give it a scroll bar of its own.
  auto band_padding = [] { ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ImGui::GetStyle().WindowPadding.x, 0)); };
  if (v.header) {
    // ImGui reads the padding when a window opens, so it is pushed before the Panel is built and
    // popped right after, leaving the band's contents with the usual style. The other bands repeat
    // this order.
    band_padding();
    Panel band("chat_header", PanelSide::Top, PanelSizing::fixed(kChatHeaderHeight), 0, true);
    ImGui::PopStyleVar();
    draw_chat_header_title(ctx, v.header_title);
  }
  if (v.voice_off) {
    band_padding();
    Panel band("voice_off_bar", PanelSide::Top, PanelSizing::fixed(kVoiceOffBarHeight), 0, true);
    ImGui::PopStyleVar();
    draw_voice_off_bar(ctx, *v.voice_off, out);
  }
  if (v.pinned) {
    band_padding();
    Panel band("pinned_bar", PanelSide::Top, PanelSizing::fixed(kPinnedBarHeight), 0, true);
    ImGui::PopStyleVar();
    draw_pinned_bar(ctx, *v.pinned, out);
  }
  {
    // The composer's body belongs to the composer; the band keeps its place.
    Panel band("chat_input_panel", PanelSide::Bottom, PanelSizing::content_height(ctx.memory()), 0, true);
    if (composer)
      draw_composer_area(ctx, *composer, v.return_channel_name, in, out);
    else
      ImGui::Dummy(ImVec2(1, 20));
  }
  {
    // The bottom band does not shrink what follows it: the list stops above
    // it, so the band's widgets are not under the list's window.
    const float band_h = std::max(20.0f, Panel::remembered_size(ctx.memory(), "chat_input_panel", PanelSide::Bottom));
    // Takes what the bands left: 600 remaining with a bottom band of 80 gives 520, and never less
    // than 1.
    Panel centre("chat_centre", PanelSide::Top, PanelSizing::fixed(std::max(1.0f, ImGui::GetContentRegionAvail().y - band_h)));
    if (in.video_tiles > 0) {
      // The grid's room and the space under it, as the grid's own draw
      // leaves them; the main window draws the grid into it afterwards.
      const ImVec2 at = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
      const float h = video_grid_height(in.video_tiles, avail.y);
      if (h > 0) {
        // Records the whole area in screen coordinates, before the cursor moves below the grid.
        // Without tiles, or when the height comes out as 0, the slot is not set and the list takes
        // all the room.
        out.video_slot = VideoGridSlot{at.x, at.y, avail.x, avail.y};
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + h));
        ImGui::Dummy(ImVec2(std::max(0.0f, avail.x), kVideoGridGapBelow));
      }
    }
    ImGui::BeginChild("chat_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    // Sticking to the bottom: a view at the end stays at the end; scrolling
    // up (wheel or bar) lets it go, coming back to the end takes it again.
    const float max = ImGui::GetScrollMaxY(), y = ImGui::GetScrollY();
    // A positive wheel is upward. Movement without the wheel or a drag never releases the stick,
    // so a list that grows by itself does not let go of the end.
    const bool user_scroll = ImGui::IsWindowHovered() && (ImGui::GetIO().MouseWheel > 0 || ImGui::IsMouseDragging(0));
    if (user_scroll && y < max - 1.0f)
      st.stick_to_bottom = false;
    else if (max > 0 && y >= max - 1.0f)
      st.stick_to_bottom = true;
    draw_message_list(ctx, v, st, in, out);
    // Must follow the list and stay inside the child, since it scrolls to the cursor's place after
    // the last line. With max and y both 500 and 20 added below, the view moves on to 520.
    if (st.stick_to_bottom) ImGui::SetScrollHereY(1.0f);
    // Drawn before EndChild, so the popup belongs to the scroll child and its commands still reach
    // the scan below.
    if (composer) draw_message_menu_popup(ctx, s, st, *composer, out, in.art);
    ImGui::EndChild();
  }
  // Opening a comment thread (menu item or the bar's chip) starts its field empty.
  for (const auto& c : out.commands)
    if (std::holds_alternative<net::cmd::RequestComments>(c)) st.comment_text.clear();
  return out;
}
}  // namespace

}  // namespace ui
