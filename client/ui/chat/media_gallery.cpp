// The channel media window: classification of the loaded history, the tab
// views, the photo grid, the file rows, the link rows and the older-history
// button.

#include "ui/chat/media_gallery.h"

#include <algorithm>
#include <cmath>

#include "deeplink/invite_link.h"
#include "fmt/format.h"
#include "imgui.h"
#include "theme/icons.h"
#include "theme/widgets.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_words.h"
#include "ui/common/helpers.h"
#include "uictx/flow.h"
#include "uictx/item_registry.h"
#include "uictx/repaint.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

// Turns the loaded chat lines into the content of one gallery tab, draws it and carries out what
// was clicked. decide_gallery sorts the lines through gallery_items and prepares texts and labels
// for the chosen tab alone. draw_gallery_window reads that view without changing it and gathers
// clicks in GalleryIntents, and apply_gallery then stores the tab and queues the history request.
// The only state the drawing keeps between frames is the measured width of each file row's
// controls, in the context's memory, so a row may need a second frame to settle.
std::vector<std::string> gallery_body_links(std::string_view body) {
  std::vector<std::string> out;
  for (std::string_view w : next_word(body)) {
    if (w.empty()) continue;  // a line break
    // Tested before link_from_word, so an invite is left out even if it would also pass as a web
    // link.
    if (deeplink::parse_invite(w)) continue;
    if (auto link = link_from_word(w)) out.push_back(std::move(*link));
  }
  return out;
}

// A line with both a file and a link in its caption lands in two lists. Null entries and system
// lines are skipped.
GalleryItems gallery_items(const state::LineList& lines, bool with_links) {
  GalleryItems g;
  // Walked from the newest line, so every list comes out newest first.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const state::ChatLinePtr& l = *it;
    if (!l || l->system) continue;
    if (l->file) (l->file->kind == messages::FileKind::Image ? g.media : g.files).push_back(l);
    if (!with_links) continue;
    auto links = gallery_body_links(l->body);
    // Walked backwards to match the outer loop: a body holding links A then B gives B, A, so the
    // whole list is the exact reverse of reading order.
    for (auto w = links.rbegin(); w != links.rend(); ++w) g.links.push_back(GalleryLink{l->nick, std::move(*w)});
  }
  return g;
}

namespace {
// Takes ready ChatFacts so that a loop over many files builds them once. The default inputs carry
// no clip and no pending transcripts, which is harmless because the voice and play parts are
// cleared right after.
AttachmentCardView gallery_save_row_of(const ChatFacts& s, const state::ChatFile& f) {
  AttachmentCardView v = decide_attachment_card(s, f, FileCardInputs{});
  v.voice.reset();
  v.play = AttachmentCardView::Play::None;
  v.plain_save = true;
  return v;
}
}  // namespace

AttachmentCardView gallery_file_save_row(const state::StateSnapshot& s, const state::ChatFile& f) {
  return gallery_save_row_of(ChatFacts(s), f);
}

// Only the chosen tab's list is filled; the other two stay empty. The snapshot's `lines` must not
// be null, since it is dereferenced without a check.
GalleryView decide_gallery(const state::StateSnapshot& s, std::uint8_t tab, double history_request_at, double now) {
  GalleryView v;
  // The stored tab is a plain number, so anything above 2 falls back to Media before the cast; 7
  // opens the photos.
  v.tab = tab <= 2 ? static_cast<GalleryTab>(tab) : GalleryTab::Media;
  // The order must follow the values of GalleryTab: the index is compared with the current tab
  // here and sent back as the new tab by gallery_tabs.
  static constexpr std::pair<char32_t, const char*> kTabs[] = {{theme::icon::IMAGE.cp, "Медиа"}, {theme::icon::FILE.cp, "Файлы"}, {theme::icon::LINK.cp, "Ссылки"}};
  for (std::size_t i = 0; i < 3; ++i)
    v.tabs.push_back(GalleryTabView{fmt::format("{}  {}", glyph(kTabs[i].first), kTabs[i].second),
                                    fmt::format("gallery_tab#{}", i), static_cast<std::size_t>(v.tab) == i});
  // Splitting every body into words is the costly part, so it is done only for the tab that shows
  // links.
  GalleryItems items = gallery_items(*s.lines, v.tab == GalleryTab::Links);
  switch (v.tab) {
    case GalleryTab::Media:
      for (auto& l : items.media) {
        GalleryTileView t;
        t.hover = fmt::format("{} — {}", l->nick, l->file->name);
        t.label = fmt::format("gallery_photo#{}", l->file->file_id);
        // Moved last, because the hover text and label above still read through `l`, which is
        // empty afterwards.
        t.line = std::move(l);
        v.tiles.push_back(std::move(t));
      }
      if (v.tiles.empty()) v.empty_text = "В загруженной истории нет фото.";
      break;
    case GalleryTab::Files: {
      const ChatFacts facts(s);  // once, not per file
      for (auto& l : items.files) {
        GalleryFileView f;
        f.icon = glyph(l->file->kind == messages::FileKind::Video ? theme::icon::FILM_STRIP.cp : theme::icon::FILE.cp);
        f.name = l->file->name;
        f.detail = fmt::format("{} · от {}", file_size_text(l->file->size), l->nick);
        f.actions = gallery_save_row_of(facts, *l->file);
        f.key = fmt::format("gallery_file#{}", l->file->file_id);
        f.line = std::move(l);
        v.files.push_back(std::move(f));
      }
      if (v.files.empty()) v.empty_text = "В загруженной истории нет файлов.";
      break;
    }
    case GalleryTab::Links:
      // Links have no id and the same one may occur twice, so the label uses the position. It
      // shifts when a newer link arrives.
      for (std::size_t i = 0; i < items.links.size(); ++i) {
        auto& k = items.links[i];
        v.links.push_back(GalleryLinkView{k.nick + ":", truncate_chars(k.link, kGalleryLinkChars), k.link,
                                          fmt::format("gallery_link#{}", i)});
      }
      if (v.links.empty()) v.empty_text = "В загруженной истории нет ссылок.";
      break;
  }
  v.more_history = s.has_more_history;
  // The moment itself counts as free: with a limit of 10.0 the button is off at 9.9 and on at
  // 10.0.
  v.load_enabled = !(now < history_request_at);
  v.load_text = fmt::format("{}  Загрузить раньше", glyph(theme::icon::ARROW_UP.cp));
  v.now = now;
  return v;
}

void apply_gallery(const GalleryIntents& in, std::uint8_t& tab, ChatState& chat, double now,
                   std::vector<net::NetCommand>& commands) {
  if (in.tab) tab = *in.tab;
  // The claim takes the throttle, so it must stay behind the load_earlier test; swapped, every
  // call would use it up without a click. Claiming again here also covers a throttle taken since
  // the view was decided.
  if (in.load_earlier && claim_history_request(chat, now)) commands.emplace_back(net::cmd::RequestChatHistoryBefore{});
}

namespace {

// The longest prefix (whole UTF-8 characters) that fits `width` with "…";
// the text itself when it fits.
std::string fit_one_line(const std::string& text, float width) {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  std::size_t end = text.size();
  // Drops one character at a time and measures again with the ellipsis, so the font in force must
  // be the one the text is drawn with.
  while (end > 0) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to a lead byte, so a character is never
    // split. For the 8 bytes of "файл", end goes 8, 7, 6 and the first cut is "фай…".
    do --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
    std::string cut = text.substr(0, end) + "…";
    if (ImGui::CalcTextSize(cut.c_str()).x <= width) return cut;
  }
  // Returned even when the ellipsis alone is wider than the room.
  return "…";
}

void gallery_tabs(uictx::Context& ctx, const GalleryView& v, GalleryIntents& out) {
  FontScope strong(theme::text_size(theme::TextStyle::Body), true);
  for (std::size_t i = 0; i < v.tabs.size(); ++i) {
    const auto& t = v.tabs[i];
    if (i) ImGui::SameLine();
    // ImGui hides what follows "##" but includes it in the id, which keeps the tabs distinct
    // whatever their visible text.
    const std::string id = t.text + "##" + t.label;
    // An explicit width is needed: with 0 the first Selectable would stretch over the row and
    // leave no room for the next tabs.
    if (ImGui::Selectable(id.c_str(), t.selected, 0, ImVec2(ImGui::CalcTextSize(t.text.c_str()).x, 0)))
      out.tab = static_cast<std::uint8_t>(i);
    uictx::register_item(ctx, t.label);
  }
}

void empty_text(uictx::Context& ctx, const std::string& text) {
  ImFont* italic = theme::italic_font(theme::text_size(theme::TextStyle::Body));
  // The font may be null; push and pop test the same pointer so that ImGui's font stack stays
  // balanced.
  if (italic) ImGui::PushFont(italic);
  chat_draw::text(text, theme::Palette::MUTED);
  if (italic) ImGui::PopFont();
  uictx::register_item(ctx, "gallery_empty");
}

// The photo tile: the thumbnail cut to a square (so the picture keeps its
// proportions), or the grey tile with the image glyph.
void gallery_tile(uictx::Context& ctx, const GalleryView& v, const GalleryTileView& t, GalleryIntents& out) {
  // Relies on gallery_items, which puts only lines with a file in the media list.
  const state::ChatFile& f = *t.line->file;
  uictx::TextureHandle tex = v.thumb ? v.thumb(f) : uictx::TextureHandle{};
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 end(at.x + kGalleryTile, at.y + kGalleryTile);
  // The button reserves the square and catches the click; the picture is then painted over the
  // same rectangle through the draw list, hence `at` is read beforehand.
  const bool clicked = ImGui::InvisibleButton(t.label.c_str(), ImVec2(kGalleryTile, kGalleryTile));
  uictx::register_item(ctx, t.label);
  // A tile scrolled out of sight skips the painting but has already taken its space, so the scroll
  // range stays right.
  if (ImGui::IsItemVisible()) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (tex && tex->width > 0 && tex->height > 0) {
      const float w = static_cast<float>(tex->width), h = static_cast<float>(tex->height);
      ImVec2 uv0(0, 0), uv1(1, 1);
      // Trims the longer side equally at both ends. A 400×300 picture gives 0.75, so u runs from
      // 0.125 to 0.875 and shows the middle 300 columns; a square one is shown whole.
      if (w > h) {
        uv0.x = (1 - h / w) / 2;
        uv1.x = 1 - uv0.x;
      } else {
        uv0.y = (1 - w / h) / 2;
        uv1.y = 1 - uv0.y;
      }
      dl->AddImageRounded(tex->imgui_id(), at, end, uv0, uv1, IM_COL32_WHITE, 6);
    } else {
      dl->AddRectFilled(at, end, theme::im(theme::Palette::HOVER), 6);  // RGB(35,39,48)
      FontScope big(28);
      const std::string g = glyph(theme::icon::IMAGE.cp);
      const ImVec2 size = ImGui::CalcTextSize(g.c_str());
      dl->AddText(ImVec2(at.x + (kGalleryTile - size.x) / 2, at.y + (kGalleryTile - size.y) / 2),
                  theme::im(theme::Palette::MUTED), g.c_str());
    }
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The text goes through "%s" because a nick or file name may contain percent signs, which
    // ImGui would read as a format.
    ImGui::SetTooltip("%s", t.hover.c_str());
  }
  if (clicked) out.files.push_back(FileAction{FileAction::Kind::Photo, f});
}

void draw_gallery_media_grid(uictx::Context& ctx, const GalleryView& v, GalleryIntents& out) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  for (std::size_t i = 0; i < v.tiles.size(); ++i) {
    // Stays on the row only if a gap and a full tile still fit. In 300 pixels tiles end at 96, 198
    // and 300, and the fourth, which would end at 402, wraps.
    if (i && ImGui::GetItemRectMax().x + 6 + kGalleryTile <= right) ImGui::SameLine(0, 6);
    ImGui::PushID(static_cast<int>(i));
    gallery_tile(ctx, v, v.tiles[i], out);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

// The caption column: the name on one line, then size and author.
void gallery_file_text(const GalleryFileView& f, float width) {
  // Grouped so that the SameLine that follows places the controls beside both text lines, not just
  // the second.
  ImGui::BeginGroup();
  {
    FontScope n(13, true);
    chat_draw::text(fit_one_line(f.name, std::max(20.0f, width)), theme::Palette::TEXT);
  }
  {
    FontScope d(11);
    chat_draw::text(f.detail, theme::Palette::MUTED);
  }
  ImGui::EndGroup();
}

// The download row at the right end, measured last frame.
void gallery_file_actions(uictx::Context& ctx, const GalleryFileView& f, float right, GalleryIntents& out) {
  const std::string memo = "gallery_actions_w:" + f.key;
  // 110 is a first guess for a row not measured yet.
  const float last = ctx.memory().get<float>(memo).value_or(110);
  ImGui::SameLine(0, 0);
  // Aligned to the right edge by last frame's width, but kept at least 8 pixels clear of the
  // caption when the row is too narrow for both.
  ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x + 8, right - last), ImGui::GetCursorScreenPos().y));
  ImGui::BeginGroup();
  draw_attachment_card(ctx, f.actions, f.line->file.value(), f.key, out.files);
  ImGui::EndGroup();
  const float w = ImGui::GetItemRectSize().x;
  // Changes up to half a pixel are ignored, so rounding cannot cause endless repaints. If the
  // guess was 110 and the controls measure 84, the new width is stored and one more frame puts
  // them in place.
  if (std::abs(w - last) > 0.5f) {
    ctx.memory().set<float>(memo, w);
    ctx.repaint().request_repaint(ctx.viewport());
  }
}

void gallery_file_row(uictx::Context& ctx, const GalleryFileView& f, GalleryIntents& out) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter split;
  // The background's height is known only after the contents are laid out. They are drawn first in
  // channel 1, the frame later in channel 0, and Merge puts the frame underneath.
  split.Split(dl, 2);
  split.SetCurrentChannel(dl, 1);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float right = at.x + width - 8;
  ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + 8));
  ImGui::BeginGroup();
  {
    FontScope icon(17);
    chat_draw::text(f.icon, theme::accent());
  }
  ImGui::SameLine(0, 8);
  const float text_x = ImGui::GetCursorScreenPos().x;
  // Must use the same key and fallback as gallery_file_actions, or the name is cut for a different
  // width than the controls take.
  const float actions = ctx.memory().get<float>("gallery_actions_w:" + f.key).value_or(110);
  // With the right edge at 392, controls of 110 and text starting at 40, the name gets 392 − 110 −
  // 8 − 40 = 234 pixels.
  gallery_file_text(f, right - actions - 8 - text_x);
  gallery_file_actions(ctx, f, right, out);
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 8;
  split.SetCurrentChannel(dl, 0);
  const ImVec2 end(at.x + width, bottom);
  dl->AddRectFilled(at, end, theme::im(theme::Palette::RAISED), 6);  // RGB(25,28,35)
  dl->AddRect(at, end, theme::im(theme::Palette::HOVER), 6, 0, 1);    // RGB(35,39,48)
  split.Merge(dl);
  // Returns to the row's corner and covers it with one Dummy, so the next row starts below the
  // padding and the registered item is the whole row.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, bottom - at.y));
  uictx::register_item(ctx, f.key);
}

void gallery_link_row(uictx::Context& ctx, const GalleryLinkView& k, GalleryIntents& out) {
  FontScope size(13);
  chat_draw::text(glyph(theme::icon::LINK.cp), theme::accent());
  ImGui::SameLine();
  {
    FontScope strong(13, true);
    chat_draw::text(k.nick_text, theme::accent());
  }
  ImGui::SameLine();
  const bool clicked = uictx::hyperlink(ctx, k.label, k.text, theme::im(theme::visuals().hyperlink));
  uictx::register_item(ctx, k.label);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", k.link.c_str());
  // The test and the intent use the whole link, not the shortened text. A link that is refused
  // stays visible but its click has no effect.
  if (clicked && browser_link_allowed(k.link)) out.open_links.push_back(k.link);
}

void draw_gallery_list(uictx::Context& ctx, const GalleryView& v, GalleryIntents& out) {
  if (v.empty_text) {
    empty_text(ctx, *v.empty_text);
    return;
  }
  switch (v.tab) {
    case GalleryTab::Media: draw_gallery_media_grid(ctx, v, out); break;
    case GalleryTab::Files:
      for (std::size_t i = 0; i < v.files.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        gallery_file_row(ctx, v.files[i], out);
        ImGui::PopID();
      }
      break;
    case GalleryTab::Links:
      for (std::size_t i = 0; i < v.links.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        gallery_link_row(ctx, v.links[i], out);
        ImGui::PopID();
      }
      break;
  }
}

}  // namespace

GalleryIntents draw_gallery_window(uictx::Context& ctx, const GalleryView& v) {
  GalleryIntents out;
  gallery_tabs(ctx, v, out);
  ImGui::Separator();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Room for the 26-pixel button, a 1-pixel separator and two item gaps; with a spacing of 4 that
  // is 35. Passed as a negative height it is left free below the list, so it must change with the
  // button's height.
  const float footer = v.more_history ? 26 + style.ItemSpacing.y * 2 + 1 : 0;
  ImGui::BeginChild("gallery_list", ImVec2(0, -footer), false);
  uictx::register_item(ctx, "gallery_list");
  draw_gallery_list(ctx, v, out);
  ImGui::EndChild();
  if (v.more_history) {
    ImGui::Separator();
    FontScope f(13);
    ImGui::BeginDisabled(!v.load_enabled);
    if (ImGui::Button(v.load_text.c_str(), ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), 26)) &&
        v.load_enabled)
      out.load_earlier = true;
    ImGui::EndDisabled();
    uictx::register_item(ctx, "gallery_more");
    // The button comes back on by itself when the throttle ends.
    if (!v.load_enabled) ctx.repaint().request_repaint_after(ctx.viewport(), kGalleryRepaintS);
  }
  return out;
}

}  // namespace ui
