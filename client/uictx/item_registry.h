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

class ItemRegistry {
 public:
  void begin_frame() { items_.clear(); }
  void add(std::string label, ItemRect r) { items_.push_back({std::move(label), r}); }
  // The last item registered under `label` in this frame.
  std::optional<ItemRect> find(std::string_view label) const;
  std::size_t size() const { return items_.size(); }
  // One line per item in drawing order: label, a tab, then x0 y0 x1 y1 in
  // points separated by tabs (the TAL_UI_ITEMS file of end-to-end tests).
  std::string to_text() const;

 private:
  struct Item {
    std::string label;
    ItemRect rect;
  };
  std::vector<Item> items_;
};

// Writes `text` to `path` through a sibling ".tmp" and a rename, so a
// reader never sees half a file; false when the file could not be written.
bool write_items_file(const std::string& path, const std::string& text);

class Context;
// Registers ImGui's last item (its rectangle) under `label`.
void register_item(Context& c, std::string label);

}  // namespace uictx
