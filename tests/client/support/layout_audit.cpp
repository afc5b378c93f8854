#include "layout_audit.h"

#include <algorithm>
#include <cstdio>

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

std::string describe_faults(const std::vector<std::string>& faults) {
  std::string out;
  for (const auto& f : faults) out += f + "\n";
  return out;
}

}  // namespace testui
