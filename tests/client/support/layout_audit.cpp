#include "layout_audit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include "imgui.h"
#include "imgui_internal.h"

namespace testui {

namespace {

std::string rect_text(const uictx::ItemRect& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%.0f,%.0f – %.0f,%.0f]", r.x0, r.y0, r.x1, r.y1);
  return buf;
}

bool audit_inside(const uictx::ItemRect& in, const uictx::ItemRect& box, float slack, bool sides_only) {
  if (in.x0 < box.x0 - slack || in.x1 > box.x1 + slack) return false;
  if (sides_only) return true;
  return in.y0 >= box.y0 - slack && in.y1 <= box.y1 + slack;
}

// Partly over each other: the boxes share more than `slack` in both
// directions and neither holds the other.
bool audit_overlap(const uictx::ItemRect& a, const uictx::ItemRect& b, float slack) {
  const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= slack || h <= slack) return false;
  return !audit_inside(a, b, slack, false) && !audit_inside(b, a, slack, false);
}

bool audit_empty(const uictx::ItemRect& r) { return r.x1 - r.x0 <= 0 || r.y1 - r.y0 <= 0; }

// What of an item shows: a row of a scrolling list only within the list.
uictx::ItemRect audit_shown(const uictx::ItemRegistry::Item& item) {
  uictx::ItemRect r = item.rect;
  if (item.place.scrolls_y) {
    r.y0 = std::max(r.y0, item.place.box.y0);
    r.y1 = std::min(r.y1, item.place.box.y1);
  }
  return r;
}

}  // namespace

std::vector<std::string> audit_layout(const uictx::ItemRegistry& items, float window_width, float window_height,
                                      const LayoutAuditOptions& options) {
  std::vector<std::string> faults;
  const uictx::ItemRect window{0, 0, window_width, window_height};
  const auto& all = items.all();
  for (const auto& item : all) {
    if (audit_empty(item.rect)) continue;
    const bool scrolls = item.place.scrolls_y;
    // A row of a scrolling list may be cut above or below; a row out of
    // view entirely is still laid out, so only its sides count.
    if (!audit_inside(item.rect, window, options.slack, scrolls))
      faults.push_back(item.label + " " + rect_text(item.rect) + " escapes the window " + rect_text(window));
    else if (!item.place.window.empty() && !audit_inside(item.rect, item.place.box, options.slack, scrolls))
      faults.push_back(item.label + " " + rect_text(item.rect) + " escapes its panel \"" + item.place.window + "\" " +
                       rect_text(item.place.box));
  }
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      const auto &a = all[i], &b = all[j];
      if (a.place.root != b.place.root) continue;
      // The same label twice is one item drawn in two parts (a row and its hit box).
      if (a.label == b.label) continue;
      const uictx::ItemRect ra = audit_shown(a), rb = audit_shown(b);
      if (audit_empty(ra) || audit_empty(rb)) continue;
      if (audit_overlap(ra, rb, options.slack))
        faults.push_back(a.label + " " + rect_text(a.rect) + " overlaps " + b.label + " " + rect_text(b.rect));
    }
  return faults;
}

namespace {

struct AtlasGlyph {
  const ImFontGlyph* glyph = nullptr;
  float space_advance = 0;  // the font's space, in its own size
};

// The atlas's glyphs by the texture corner their quads start at.
class GlyphIndex {
 public:
  GlyphIndex() {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (const ImFont* font : atlas->Fonts) {
      const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
      const float space_advance = space ? space->AdvanceX : font->FontSize / 4;
      for (const ImFontGlyph& g : font->Glyphs) {
        if (!g.Visible) continue;
        const AtlasGlyph a{&g, space_advance};
        by_corner_.emplace(std::make_pair(g.U0, g.V0), a);
        all_.push_back(a);
      }
    }
  }
  // The glyph whose quad has these texture corners; `trimmed` when the
  // quad shows only a part of it (ImGui cut it to a clip rectangle).
  const AtlasGlyph* find(ImVec2 uv0, ImVec2 uv2, bool& trimmed) const {
    if (auto it = by_corner_.find({uv0.x, uv0.y}); it != by_corner_.end()) {
      trimmed = it->second.glyph->U1 != uv2.x || it->second.glyph->V1 != uv2.y;
      return &it->second;
    }
    for (const AtlasGlyph& a : all_) {
      const ImFontGlyph& g = *a.glyph;
      if (uv0.x >= g.U0 && uv0.y >= g.V0 && uv2.x <= g.U1 && uv2.y <= g.V1 && uv0.x < uv2.x && uv0.y < uv2.y) {
        trimmed = true;
        return &a;
      }
    }
    return nullptr;
  }

 private:
  std::map<std::pair<float, float>, AtlasGlyph> by_corner_;
  std::vector<AtlasGlyph> all_;
};

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// One glyph quad as drawn, placed back on its line.
struct PlacedGlyph {
  unsigned cp;
  float x0, y0, x1, y1;       // the quad as drawn
  float pen_x, pen_end, line; // where its advance starts and ends; the line's top
  float space;                // a space's width at this size
  float clip_right;           // the right edge of the clip rectangle it was drawn under
  bool cut_sideways, cut_vertically;
  const char* how;
  uictx::ItemRect clip;
};

bool same_run(const PlacedGlyph& a, const PlacedGlyph& b) {
  if (std::fabs(a.line - b.line) > 1.0f || std::fabs(a.space - b.space) > 0.01f) return false;
  const float gap = b.pen_x - a.pen_end;
  return gap > -1.0f && gap < 2.5f * a.space;
}

// The window's content runs past its clip rectangle on the right and it
// does not scroll sideways: what ends at that edge was cut there.
bool overflows_right(const ImGuiWindow& w) {
  if (w.ScrollMax.x > 0 && (w.Flags & ImGuiWindowFlags_HorizontalScrollbar)) return false;
  return w.DC.CursorMaxPos.x > w.InnerClipRect.Max.x + 0.5f;
}

void close_run(std::vector<PlacedGlyph>& glyphs, const ImGuiWindow& w, std::vector<TextRun>& out) {
  if (glyphs.empty()) return;
  TextRun run;
  run.window = w.Name;
  // A panel that neither shows a scroll bar nor takes the wheel holds still.
  const bool held = (w.Flags & ImGuiWindowFlags_NoScrollbar) && (w.Flags & ImGuiWindowFlags_NoScrollWithMouse);
  run.window_scrolls_y = w.ScrollMax.y > 0 && !held;
  run.rect = {glyphs.front().x0, glyphs.front().y0, glyphs.front().x1, glyphs.front().y1};
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const PlacedGlyph& g = glyphs[i];
    if (i > 0) {
      const float gap = g.pen_x - glyphs[i - 1].pen_end;
      for (int n = int(std::lround(gap / g.space)); n > 0; --n) run.text += ' ';
    }
    append_utf8(run.text, g.cp);
    run.rect.x0 = std::min(run.rect.x0, g.x0);
    run.rect.y0 = std::min(run.rect.y0, g.y0);
    run.rect.x1 = std::max(run.rect.x1, g.x1);
    run.rect.y1 = std::max(run.rect.y1, g.y1);
    if ((g.cut_sideways || g.cut_vertically) && run.how.empty()) {
      run.how = g.how;
      run.clip = g.clip;
    }
    run.cut_sideways |= g.cut_sideways;
    run.cut_vertically |= g.cut_vertically;
  }
  // ImGui drops the glyphs that start past the clip edge: a label cut
  // between two glyphs shows no glyph across it, only a line that stops
  // within a space of the edge of a window whose content runs on.
  const PlacedGlyph& last = glyphs.back();
  if (!run.cut_sideways && overflows_right(w) && last.pen_end + last.space + 1 >= last.clip_right) {
    run.cut_sideways = true;
    run.how = "its line stops at the edge of a window whose content runs past it";
  }
  out.push_back(std::move(run));
  glyphs.clear();
}

bool has_prefix(const std::string& label, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes)
    if (label.rfind(p, 0) == 0) return true;
  return false;
}

bool holds_centre(const uictx::ItemRect& box, const uictx::ItemRect& r) {
  return r.cx() >= box.x0 && r.cx() <= box.x1 && r.cy() >= box.y0 && r.cy() <= box.y1;
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

bool ends_in_ellipsis(std::string_view text) {
  return text.size() >= kEllipsis.size() && text.substr(text.size() - kEllipsis.size()) == kEllipsis;
}

}  // namespace

std::size_t utf8_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::vector<TextRun> text_runs() {
  std::vector<TextRun> out;
  const GlyphIndex index;
  const ImTextureID font_texture = ImGui::GetIO().Fonts->TexID;
  constexpr float kEdge = 1.0f;      // a glyph's box past the edge: a point of its fringe shows nothing
  constexpr float kEdgeTrim = 0.5f;  // a glyph ImGui trimmed: half a point of it gone
  constexpr float kEdgeY = 2.0f;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active || w->Hidden || !w->DrawList) continue;
    const ImDrawList& dl = *w->DrawList;
    std::vector<PlacedGlyph> glyphs;
    for (const ImDrawCmd& cmd : dl.CmdBuffer) {
      if (cmd.UserCallback || cmd.TextureId != font_texture) {
        close_run(glyphs, *w, out);
        continue;
      }
      const ImVec4 clip = cmd.ClipRect;
      const unsigned end = cmd.IdxOffset + cmd.ElemCount;
      for (unsigned k = cmd.IdxOffset; k + 3 <= end;) {
        const ImDrawIdx* idx = dl.IdxBuffer.Data + k;
        const bool quad = k + 6 <= end && idx[1] == idx[0] + 1 && idx[2] == idx[0] + 2 && idx[3] == idx[0] &&
                          idx[4] == idx[0] + 2 && idx[5] == idx[0] + 3;
        if (!quad) {
          k += 3;
          continue;
        }
        const ImDrawVert* v = dl.VtxBuffer.Data + cmd.VtxOffset + idx[0];
        k += 6;
        bool trimmed = false;
        const AtlasGlyph* a = index.find(v[0].uv, v[2].uv, trimmed);
        if (!a) continue;
        const ImFontGlyph& g = *a->glyph;
        const float x0 = v[0].pos.x, y0 = v[0].pos.y, x1 = v[2].pos.x, y1 = v[2].pos.y;
        const bool trimmed_x = v[0].uv.x != g.U0 || v[2].uv.x != g.U1;
        const bool trimmed_y = v[0].uv.y != g.V0 || v[2].uv.y != g.V1;
        float scale = 1;
        if (!trimmed_x && g.X1 > g.X0) scale = (x1 - x0) / (g.X1 - g.X0);
        else if (!trimmed_y && g.Y1 > g.Y0) scale = (y1 - y0) / (g.Y1 - g.Y0);
        else if (!glyphs.empty()) scale = glyphs.back().space / a->space_advance;
        // Where the whole glyph would lie: a trim moved the cut side only.
        const float gx0 = v[0].uv.x != g.U0 ? x1 - (g.X1 - g.X0) * scale : x0;
        const float gy0 = v[0].uv.y != g.V0 ? y1 - (g.Y1 - g.Y0) * scale : y0;
        PlacedGlyph p;
        p.cp = g.Codepoint;
        p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1;
        p.pen_x = gx0 - g.X0 * scale;
        p.pen_end = p.pen_x + g.AdvanceX * scale;
        p.line = gy0 - g.Y0 * scale;
        p.space = a->space_advance * scale;
        p.clip_right = clip.z;
        p.clip = {clip.x, clip.y, clip.z, clip.w};
        // What a trim took off, in points.
        const float lost_x = (g.X1 - g.X0) * scale - (x1 - x0);
        const float lost_y = (g.Y1 - g.Y0) * scale - (y1 - y0);
        p.cut_sideways = (trimmed && trimmed_x && lost_x > kEdgeTrim) || x0 < clip.x - kEdge || x1 > clip.z + kEdge;
        // A glyph's box holds its accents and descenders: a row that clips
        // a point or two of it off leaves the letters whole.
        p.cut_vertically = (trimmed && trimmed_y && lost_y > kEdgeY) || y0 < clip.y - kEdgeY || y1 > clip.w + kEdgeY;
        p.how = (trimmed && (lost_x > kEdgeTrim || lost_y > kEdgeY)) ? "a glyph trimmed to the edge" : "a glyph across the edge";
        if (!glyphs.empty() && !same_run(glyphs.back(), p)) close_run(glyphs, *w, out);
        glyphs.push_back(p);
      }
    }
    close_run(glyphs, *w, out);
  }
  return out;
}

std::vector<std::string> audit_text(const std::vector<TextRun>& runs, const uictx::ItemRegistry& items,
                                    const TextAuditOptions& options) {
  std::vector<std::string> faults;
  for (const TextRun& run : runs) {
    const bool in_field = std::any_of(items.all().begin(), items.all().end(), [&](const auto& i) {
      return i.place.field && holds_centre(i.rect, run.rect);
    });
    if (in_field) continue;
    if (!(run.cut_sideways || (run.cut_vertically && !run.window_scrolls_y))) continue;
    // The item it belongs to, where one holds it: the fault says whose label it is.
    std::string in_item;
    for (const auto& i : items.all())
      if (holds_centre(i.rect, run.rect)) in_item = " in " + i.label;
    faults.push_back("text \"" + run.text + "\" " + rect_text(run.rect) + " is cut by the edge of \"" + run.window +
                       "\" (" + run.how + " " + rect_text(run.clip) + ")" + in_item);
  }
  for (const CutName& cut : cut_names(runs, items, options)) {
    const std::size_t kept = utf8_chars(cut.shown) - 1;
    if (kept < options.least_name_chars)
      faults.push_back(cut.item + " shows \"" + cut.shown + "\": " + std::to_string(kept) + " characters of the name, fewer than " +
                       std::to_string(options.least_name_chars));
  }
  return faults;
}

std::vector<CutName> cut_names(const std::vector<TextRun>& runs, const uictx::ItemRegistry& items,
                               const TextAuditOptions& options) {
  std::vector<CutName> out;
  for (const auto& item : items.all()) {
    if (!has_prefix(item.label, options.name_items)) continue;
    for (const TextRun& run : runs)
      if (run.window == item.place.window && holds_centre(item.rect, run.rect) && ends_in_ellipsis(run.text))
        out.push_back({item.label, run.text, item.rect, run.rect});
  }
  // A row registered twice (a row and its hit box) names its cut once.
  std::sort(out.begin(), out.end(), [](const CutName& a, const CutName& b) {
    return std::tie(a.item, a.shown) < std::tie(b.item, b.shown);
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const CutName& a, const CutName& b) { return a.item == b.item && a.shown == b.shown; }),
            out.end());
  return out;
}

std::string describe_faults(const std::vector<std::string>& faults) {
  std::string out;
  for (const auto& f : faults) out += f + "\n";
  return out;
}

}  // namespace testui
