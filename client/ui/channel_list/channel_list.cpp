// decide_channel_list and draw_channel_list: the header, the PIN row, the
// search, the empty state and the rows of the left side panel.

#include "ui/channel_list/channel_list.h"

#include "ui/channel_list/create_button.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/channel_list/channel_order.h"
#include "ui/channel_list/create_button.h"
#include "ui/common/text_field.h"
#include "ui/common/helpers.h"

namespace ui {

namespace ic = theme::icon;
using theme::Palette;

std::string pin_digits(std::string_view text) {
  std::string d;
  for (char c : text)
    if (c >= '0' && c <= '9') d.push_back(c);
  return d;
}

namespace {

// A channel the list may show at all: not a stranger's locked one.
bool listed(const state::StateSnapshot& s, const messages::ChannelInfo& c, const ChannelPrefsView& prefs,
            std::optional<std::uint32_t> resolved) {
  return channel_is_own(s, c) || resolved == c.id || !c.has_password || prefs.is_subscribed(c.name);
}

bool visible_with(const state::StateSnapshot& s, const messages::ChannelInfo& c, const std::string& query,
                  const ChannelPrefsView& prefs, std::optional<std::uint32_t> resolved) {
  if (!query.empty() && lower_text(c.name).find(query) == std::string::npos) {
    bool room = false;
    for (const auto& r : s.room_list)
      if (r.parent == c.id && lower_text(r.name).find(query) != std::string::npos) {
        room = true;
        break;
      }
    if (!room) return false;
  }
  return listed(s, c, prefs, resolved);
}

std::optional<std::uint32_t> resolved_of(const state::StateSnapshot& s) {
  if (!s.current_channel) return std::nullopt;
  return resolve_current(s, *s.current_channel);
}

// The visible channels in list order, the saved names the server does not
// list and their rows, into `m`.
void build_rows(ChannelRowsMemo& m, const state::StateSnapshot& s, const ChannelListState& st, const ChannelListInputs& in,
                const std::string& query) {
  ++m.builds;
  m.visible.clear();
  m.absent_saved.clear();
  const auto resolved = resolved_of(s);
  // The names and the search's hits from the index of this revision and text.
  const ChannelSearchIndex& x = channel_search_index(st.search_index, s, query);
  for (std::size_t i = 0; i < s.channel_list.size(); ++i) {
    const auto& c = s.channel_list[i];
    const bool found = query.empty() || x.channel_hit[i] || x.parents_hit.contains(c.id);
    if (found && listed(s, c, in.prefs, resolved)) m.visible.push_back(i);
  }
  sort_channels(ChannelOrderContext{&s, in.prefs.favorite}, m.visible);
  for (const auto& name : in.prefs.subscribed) {
    if (!query.empty() && lower_text(name).find(query) == std::string::npos) continue;
    const bool listed = std::any_of(s.channel_list.begin(), s.channel_list.end(),
                                    [&](const messages::ChannelInfo& c) { return c.name == name; });
    if (!listed) m.absent_saved.push_back(name);
  }
  ChannelRowsInputs ri;
  ri.prefs = &in.prefs;
  ri.expanded = &st.expanded_channels;
  ri.emblem_requested = &st.emblem_requested;
  ri.seen_marks = in.seen_marks;
  ri.query = query;
  ri.index = &x;
  ri.now_ms = in.now_ms;
  // A new list: a view of the rows before may still hold the old one.
  m.rows = std::make_shared<const ChannelRowList>(make_channel_row_list(decide_channel_rows(s, m.visible, m.absent_saved, ri)));
  // The next change of any temporary room's timer (shown or not: a room
  // opened later shows the time of then).
  m.built_ms = in.now_ms;
  m.due_ms.reset();
  for (const auto& room : s.room_list)
    if (auto in_ms = room_timer_change_in(room, in.now_ms)) m.due_ms = std::min(m.due_ms.value_or(INT64_MAX), in.now_ms + *in_ms);
}

// Whether the memo's rows were made of what this pass would make them of;
// compared in place, so a pass that keeps them copies nothing.
bool same_rows_key(const ChannelRowsKey& k, const state::StateSnapshot& s, const std::string& query,
                   const ChannelListState& st, const ChannelListInputs& in) {
  return k.revision == s.revision && k.query == query && k.prefs == in.prefs && k.expanded == st.expanded_channels &&
         k.emblem_requested == st.emblem_requested &&
         (in.seen_marks ? k.seen_marks == *in.seen_marks : k.seen_marks.empty()) && k.accent == theme::accent();
}

}  // namespace

ChannelRowList make_channel_row_list(std::vector<ChannelRowView> rows) {
  ChannelRowList l;
  l.rows = std::move(rows);
  l.heights_above.reserve(l.rows.size() + 1);
  float y = 0;
  l.heights_above.push_back(0);
  for (std::size_t i = 0; i < l.rows.size(); ++i) {
    y += l.rows[i].height;
    l.heights_above.push_back(y);
    l.by_label.emplace(l.rows[i].label, i);
  }
  return l;
}

const SharedRows::Rows& SharedRows::all() const {
  static const Rows none;
  return list_ ? list_->rows : none;
}

const ChannelRowView* SharedRows::find(std::string_view label) const {
  if (!list_) return nullptr;
  const auto it = list_->by_label.find(std::string(label));
  return it == list_->by_label.end() ? nullptr : &list_->rows[it->second];
}

float SharedRows::top(std::size_t i, float spacing) const {
  if (!list_) return 0;
  i = std::min(i, list_->rows.size());
  return list_->heights_above[i] + static_cast<float>(i) * spacing;
}

std::pair<std::size_t, std::size_t> SharedRows::meeting(float y0, float y1, float spacing) const {
  const std::size_t n = size();
  // The first row whose bottom is below y0, and the first from there whose top is at or below y1.
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (top(mid, spacing) + (*this)[mid].height > y0) hi = mid; else lo = mid + 1;
  }
  const std::size_t first = lo;
  hi = n;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (top(mid, spacing) >= y1) hi = mid; else lo = mid + 1;
  }
  return {first, std::max(first, lo)};
}

bool channel_visible(const state::StateSnapshot& s, const messages::ChannelInfo& c, const std::string& query,
                     const ChannelPrefsView& prefs) {
  return visible_with(s, c, query, prefs, resolved_of(s));
}

ChannelListView decide_channel_list(const state::StateSnapshot& s, const ChannelListState& st,
                                    const ChannelListInputs& in) {
  ChannelListView v;
  v.wide = in.wide;
  if (!in.wide) v.servers = decide_servers_section(s, st.servers, in.servers);
  v.pin.digits = pin_digits(st.pin_input);
  v.pin.button = v.pin.digits.size() == 8;
  v.pin.field_width = v.pin.button ? 96 : 0;
  v.query = lower_text(state::trim_unicode_space(st.channel_search));
  auto& memo = st.rows_memo;
  const bool timers_due = memo && (in.now_ms < memo->built_ms || (memo->due_ms && in.now_ms >= *memo->due_ms));
  if (!memo || s.revision == 0 || timers_due || !same_rows_key(memo->key, s, v.query, st, in)) {
    if (!memo) memo = std::make_shared<ChannelRowsMemo>();
    memo->key = ChannelRowsKey{s.revision,
                               v.query,
                               in.prefs,
                               st.expanded_channels,
                               st.emblem_requested,
                               in.seen_marks ? *in.seen_marks : std::map<std::uint32_t, std::uint64_t>{},
                               theme::accent()};
    build_rows(*memo, s, st, in, v.query);
  }
  v.visible = memo->visible;
  v.absent_saved = memo->absent_saved;
  v.rows = SharedRows(memo->rows);
  if (v.visible.empty() && v.absent_saved.empty())
    v.empty_text = v.query.empty() ? "Каналов пока нет — создай первый кнопкой + вверху" : "Ничего не найдено";
  if (st.open_menu) {
    if (const ChannelRowView* found = v.rows.find(*st.open_menu)) {
      const ChannelRowView& r = *found;
      if (r.kind == RowKind::Channel) {
        for (const auto& c : s.channel_list)
          if (c.id == r.id) v.menu = decide_channel_menu(s, c, r.in_channel, r.highlighted_current, in.prefs, in.last_server);
      } else if (r.kind == RowKind::Room && r.menu) {
        for (const auto& room : s.room_list)
          if (room.id == r.id) v.menu = decide_room_menu(room);
      } else if (r.kind == RowKind::Saved) {
        v.menu = decide_saved_menu(r.name);
      }
      if (v.menu) v.menu_row = r.label;
    }
  }
  return v;
}

void ChannelListIntents::apply(const RowClick& c) {
  if (c.command) commands.push_back(*c.command);
  if (c.toggle_favorite) toggle_favorite = c.toggle_favorite;
  if (c.toggle_expanded) toggle_expanded = c.toggle_expanded;
  if (c.open_password_prompt) open_password_prompt = c.open_password_prompt;
  if (c.join_password) join_password = c.join_password;
}

void apply_channel_list_intents(ChannelListState& st, const ChannelListIntents& in) {
  if (in.toggle_expanded) {
    if (!st.expanded_channels.erase(*in.toggle_expanded)) st.expanded_channels.insert(*in.toggle_expanded);
  }
  for (const auto& [id, ver] : in.emblem_requested) st.emblem_requested[id] = ver;
  if (in.pin_sent) st.pin_input.clear();
  if (in.join_password) st.join_password = in.join_password;
  if (in.open_password_prompt) st.password_input.clear();
  if (in.menu_closed || in.menu_action) st.open_menu.reset();
  if (in.menu_opened) st.open_menu = in.menu_opened;
  if (in.servers.drawn) apply_servers_section_intents(st.servers, in.servers);
}

namespace {

ImU32 col(theme::Colour c) { return theme::im(c); }

void paint_text(ImDrawList* dl, float size, ImVec2 at, theme::Colour c, std::string_view text, float align_x,
                bool strong = false) {
  ImFont* f = theme::font(size, strong);
  const ImVec2 sz = f->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  dl->AddText(f, size, ImVec2(at.x - sz.x * align_x, at.y - sz.y / 2), col(c), text.data(), text.data() + text.size());
}

// A label clipped to [x0, x1] with an ellipsis when it does not fit; true
// when it was cut (the row's hover then shows the whole name).
bool paint_name(ImDrawList* dl, float size, float x0, float x1, float cy, theme::Colour c, const std::string& name,
                bool strong) {
  ImFont* f = theme::font(size, strong);
  std::string text = name;
  const float room = std::max(0.0f, x1 - x0);
  auto width = [&](const std::string& t) { return f->CalcTextSizeA(size, FLT_MAX, 0, t.c_str()).x; };
  if (width(text) > room) {
    // Drop whole UTF-8 characters from the end until "…" fits.
    while (!text.empty() && width(text + "…") > room) {
      std::size_t n = text.size() - 1;
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      text.resize(n);
    }
    text += "…";
  }
  const float h = f->CalcTextSizeA(size, FLT_MAX, 0, text.c_str()).y;
  dl->AddText(f, size, ImVec2(x0, cy - h / 2), col(c), text.c_str());
  return text != name;
}

void draw_channel_row(uictx::Context& ctx, const ChannelRowView& r, ChannelListIntents& out, const RowPictures* pictures) {
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // A row outside the scroll area's view only takes its place: nothing is
  // painted, asked for or registered, so a long list costs its visible rows.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (!ImGui::IsRectVisible(at, ImVec2(at.x + width, at.y + r.height))) {
    ImGui::Dummy(ImVec2(width, r.height));
    return;
  }
  ImGui::InvisibleButton(r.label.c_str(), ImVec2(width, r.height));
  const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
  const bool hovered = ImGui::IsItemHovered();
  bool name_cut = false;  // the name was drawn cut with "…"
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) ||
                       (ImGui::IsItemFocused() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                                   ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space))));
  const bool right_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
  uictx::register_item(ctx, r.label);
  const float left = mn.x, right = mx.x, cy = (mn.y + mx.y) / 2;
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const bool visible = ImGui::IsRectVisible(mn, mx);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::string id = std::to_string(r.id);

  if (r.kind == RowKind::Channel) {
    uictx::register_rect(ctx, "star#" + id, uictx::ItemRect{right - 24, mn.y, right, mx.y});
    if (r.caret_active) uictx::register_rect(ctx, "caret#" + id, uictx::ItemRect{left, mn.y, left + 16, mx.y});
    if (visible) {
      if (r.fill) dl->AddRectFilled(mn, mx, col(*r.fill), 6);
      else if (hovered) dl->AddRectFilled(mn, mx, col(Palette::HOVER), 6);
      if (r.outline) dl->AddRect(mn, mx, col(*r.outline), 6, 0, 1);
      if (!r.caret_glyph.empty()) paint_text(dl, 11, ImVec2(left + 5, cy), Palette::MUTED, r.caret_glyph, 0);
      if (r.emblem_request) {
        out.commands.push_back(*r.emblem_request);
        out.emblem_requested.emplace_back(r.id, r.emblem_ver);
      }
      // The picture square: the emblem or the theme's icon from App's
      // texture caches (looked up only for painted rows), else the
      // placeholder with its glyph.
      const ImVec2 sq0(left + 35 - 16, cy - 16), sq1(left + 35 + 16, cy + 16);
      uictx::TextureHandle picture;
      if (pictures && r.has_emblem) {
        const auto found = pictures->emblems.find(r.id, r.emblem_ver);
        picture = found.texture;
        if (found.wanted) want_emblem(out.wanted_emblems, EmblemWanted{r.id, r.emblem_ver});
      }
      if (pictures && !r.has_emblem && pictures->theme_icons) {
        const auto found = pictures->theme_icons->find(r.theme_code, false);
        picture = found.texture;
        if (found.wanted) theme_icons::want_icon(out.wanted_theme_icons, {r.theme_code, false});
      }
      const RowPicture how = decide_row_picture(r.has_emblem, r.has_emblem && picture, !r.has_emblem && picture, r.lock_badge);
      if (how.kind != RowPictureKind::Placeholder) {
        dl->AddImage(picture->imgui_id(), sq0, sq1);
        if (how.lock_badge) {
          const ImVec2 b0(sq1.x - 14, sq1.y - 14);
          dl->AddRectFilled(b0, sq1, col(Palette::RAISED), 6);
          paint_text(dl, 11, ImVec2(sq1.x - 7, sq1.y - 7), Palette::MUTED, ic::LOCK.utf8, 0.5f);
        }
      } else {
        dl->AddRectFilled(sq0, sq1, col(Palette::HOVER), 10);
        paint_text(dl, 14, ImVec2(left + 35, cy), Palette::MUTED, r.placeholder_glyph, 0.5f);
      }
      paint_text(dl, 14, ImVec2(right - 12, cy), r.star_colour, ic::STAR.utf8, 0.5f);
      if (!r.count_text.empty()) paint_text(dl, 11, ImVec2(right - 24, cy), r.count_colour, r.count_text, 1);
      if (r.unread) dl->AddCircleFilled(ImVec2(right - 56, cy), 3.5f, col(theme::lighten(theme::accent())));
      name_cut = paint_name(dl, 15, left + 58, right - 62, cy, r.name_colour, r.name, true);
    }
    const float px = ImGui::GetIO().MousePos.x;
    const RowArea area = channel_row_area(px, left, right, r.caret_active);
    if (hovered && area == RowArea::Star) ImGui::SetTooltip("%s", r.star_tooltip.c_str());
    else if (hovered && name_cut) ImGui::SetTooltip("%s", r.name.c_str());
    if (clicked) out.apply(area == RowArea::Star ? r.on_star : area == RowArea::Caret ? r.on_caret : r.on_click);
  } else if (r.kind == RowKind::Room) {
    const float x0 = left + 30;
    float limit = r.unread ? right - 34 : right - 24;
    if (visible) {
      if (r.fill) dl->AddRectFilled(ImVec2(x0, mn.y), mx, col(*r.fill), 6);
      else if (hovered) dl->AddRectFilled(ImVec2(x0, mn.y), mx, col(Palette::HOVER), 6);
      dl->AddLine(ImVec2(left + 7, mn.y), ImVec2(left + 7, mx.y), col(r.line_colour), r.line_width);
      paint_text(dl, 14, ImVec2(x0 + 8, cy), r.type_colour, r.type_glyph, 0);
      if (!r.count_text.empty()) paint_text(dl, 11, ImVec2(right - 8, cy), r.count_colour, r.count_text, 1);
      if (r.unread) dl->AddCircleFilled(ImVec2(right - 24, cy), 3, col(theme::lighten(theme::accent())));
      if (!r.timer_text.empty()) {
        const auto pill = theme::tag_pill_colours(r.timer_colour);
        ImFont* f = theme::font(11);
        const ImVec2 ts = f->CalcTextSizeA(11, FLT_MAX, 0, r.timer_text.c_str());
        const float w = ts.x + 12, h = ts.y + 4;
        const ImVec2 p0(std::max(left + 90, limit - w), cy - h / 2), p1(limit, cy + h / 2);
        dl->AddRectFilled(p0, p1, col(pill.fill), theme::pill_radius(h));
        dl->AddText(f, 11, ImVec2(p0.x + 6, p0.y + 2), col(r.timer_colour), r.timer_text.c_str());
        limit = p0.x - 4;
      }
      name_cut = paint_name(dl, 13, left + 55, std::max(left + 75, limit), cy, r.name_colour, r.name, r.name_strong);
    }
    if (hovered && name_cut) ImGui::SetTooltip("%s", r.name.c_str());
    if (clicked) out.apply(r.on_click);
  } else {
    if (visible) {
      if (hovered) dl->AddRectFilled(mn, mx, col(Palette::HOVER), 6);
      paint_text(dl, 14, ImVec2(left + 10, cy), Palette::MUTED, r.placeholder_glyph, 0);
      paint_text(dl, 13, ImVec2(left + 27, cy), Palette::TEXT, r.name, 0);
    }
    if (clicked) out.apply(r.on_click);
  }
  const bool has_menu = r.kind != RowKind::Room || r.menu;
  if (right_clicked && has_menu) {
    out.menu_opened = r.label;
    ImGui::OpenPopup("channel_menu");
  }
}

// The rows that meet the scroll area's view, each drawn; the stretches
// above and below them take their height in one item each, so the list
// scrolls as if every row were there and a pass costs the rows it shows.
void draw_channel_rows(uictx::Context& ctx, const SharedRows& rows, ChannelListIntents& out, const RowPictures* pictures) {
  if (rows.empty()) return;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const float top = ImGui::GetCursorScreenPos().y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const auto [first, end] = rows.meeting(dl->GetClipRectMin().y - top, dl->GetClipRectMax().y - top, spacing);
  if (first > 0) ImGui::Dummy(ImVec2(width, rows.top(first, spacing) - spacing));
  for (std::size_t i = first; i < end; ++i) draw_channel_row(ctx, rows[i], out, pictures);
  if (end < rows.size()) ImGui::Dummy(ImVec2(width, rows.top(rows.size(), spacing) - rows.top(end, spacing) - spacing));
}

}  // namespace

constexpr const char* kPinHint = "8 цифр из меню канала тимейта → «Пин и QR».";

ChannelListIntents draw_channel_list(uictx::Context& ctx, const ChannelListView& v, ChannelListState& st,
                                     const RowPictures* pictures) {
  ChannelListIntents out;
  ImGui::Dummy(ImVec2(1, 4));
  if (v.servers) {
    out.servers = draw_servers_section(ctx, *v.servers);
    out.commands.insert(out.commands.end(), out.servers.commands.begin(), out.servers.commands.end());
  }
  // "КАНАЛЫ" with the create button at the row's right end.
  {
    if (channels_header_with_create_button(ctx)) out.open_create_channel = true;
  }
  // Narrow, the PIN entry and the search share one row under no heading of
  // their own (the PIN's hint is its tooltip): the panel's height goes to
  // the rows.
  const float narrow_pin_w = std::floor(ImGui::GetContentRegionAvail().x * 0.45f);
  if (v.wide)
    theme::section_header(ctx, "ВОЙТИ ПО ПИНУ");
  else
    ImGui::Dummy(ImVec2(1, 4));  // clear of the create button, which stands below the heading's line
  {
    ImGui::SetNextItemWidth(v.pin.button ? v.pin.field_width : v.wide ? -FLT_MIN : narrow_pin_w);
    text_field("##pin", "1234-5678", st.pin_input);
    const bool submit = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
    // Narrow, the hint is the field's tooltip: its line goes to the rows.
    if (!v.wide && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kPinHint);
    uictx::register_item(ctx, "pin_input");
    if (v.pin.button) {
      ImGui::SameLine();
      const bool pressed = theme::accent_button(ctx, "Войти").clicked;
      uictx::register_item(ctx, "pin_join");
      if (pressed || submit) {
        out.commands.push_back(net::cmd::JoinByPin{v.pin.digits});
        out.pin_sent = true;
      }
    }
  }
  if (v.wide) {
    theme::hint(ctx, kPinHint);
    ImGui::Dummy(ImVec2(1, 6));
  } else {
    ImGui::SameLine();
  }
  {
    ImGui::SetNextItemWidth(-FLT_MIN);
    const std::string hint = std::string(ic::MAGNIFYING_GLASS.utf8) + "  Поиск канала…";
    text_field("##channel_search", hint.c_str(), st.channel_search);
    uictx::register_item(ctx, "channel_search");
  }
  ImGui::Dummy(ImVec2(1, 6));
  if (v.empty_text) {
    ImGui::Dummy(ImVec2(1, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(Palette::MUTED));
    ImGui::TextWrapped("%s", v.empty_text->c_str());
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "channels_empty");
  }
  // The rows scroll on their own under the PIN field and the search; where
  // the panel is too short to leave them two rows, the panel scrolls as one
  // instead (never two scroll bars side by side).
  const bool own_scroll = ImGui::GetContentRegionAvail().y >= 2 * kChannelRowHeight;
  if (own_scroll) ImGui::BeginChild("channel_rows", ImVec2(0, 0), false);
  draw_channel_rows(ctx, v.rows, out, pictures);
  if (v.menu && !out.menu_opened) {
    if (ImGui::BeginPopup("channel_menu")) {
      out.menu_action = draw_channel_menu(ctx, *v.menu);
      ImGui::EndPopup();
    } else {
      out.menu_closed = true;  // a click outside or Escape
    }
  }
  if (own_scroll) ImGui::EndChild();
  return out;
}

}  // namespace ui
