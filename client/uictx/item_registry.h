#pragma once
// ItemRegistry: the interactive items drawn in this frame, by a test label
// ("star#3"), with their screen rectangles, so a scripted test can click
// "the star of row 3". Draw functions register through register_item right
// after drawing the item; the cost is one vector push per item.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uictx {

struct ItemRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float cx() const { return (x0 + x1) / 2; }
  float cy() const { return (y0 + y1) / 2; }
};

// Where an item was drawn: the visible box of the ImGui window (panel,
// scroll area, dialog) that drew it, and the top-level window it belongs
// to, so a layout check can tell an item that escaped its panel or one
// that lies over another in the same window.
struct ItemPlace {
  ItemRect box;             // the drawing window's visible box (its clip rectangle)
  std::string window;       // the drawing window's name
  std::string root;         // the top-level window's name
  bool scrolls_y = false;   // the drawing window scrolls vertically: rows may be cut at its edges
  bool field = false;       // the item takes typed text: what it holds scrolls inside it
};

class ItemRegistry {
 public:
  struct Item {
    std::string label;
    ItemRect rect;
    ItemPlace place;
  };
  void begin_frame() { items_.clear(); }
  void add(std::string label, ItemRect r, ItemPlace place = {}) { items_.push_back({std::move(label), r, std::move(place)}); }
  // This frame's items in drawing order.
  const std::vector<Item>& all() const { return items_; }
  // The last item registered under `label` in this frame.
  std::optional<ItemRect> find(std::string_view label) const;
  std::size_t size() const { return items_.size(); }
  // One line per item in drawing order: label, a tab, then x0 y0 x1 y1 in
  // points separated by tabs (the TAL_UI_ITEMS file of end-to-end tests).
  std::string to_text() const;

 private:
  std::vector<Item> items_;
};

// Writes `text` to `path` through a sibling ".tmp" and a rename, so a
// reader never sees half a file; false when the file could not be written.
bool write_items_file(const std::string& path, const std::string& text);

class Context;
// Registers ImGui's last item (its rectangle) under `label`.
void register_item(Context& c, std::string label);
// Registers `r` under `label`, in the window being drawn (a part of an item
// that ImGui does not know as one: a row's star, a hit box).
void register_rect(Context& c, std::string label, ItemRect r);

}  // namespace uictx
