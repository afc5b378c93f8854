/*
 * Records where labelled items were drawn, finds them again by label, and writes them out as text.
 * Both register functions meet in add_placed, which adds the drawing window's details before the
 * item enters the Context's registry. They depend on ImGui's current state, so register_item must
 * run before another item is submitted.
 */
#include "uictx/item_registry.h"

#include <cstdio>

#include "imgui.h"
#include "imgui_internal.h"
#include "uictx/context.h"

namespace uictx {

std::optional<ItemRect> ItemRegistry::find(std::string_view label) const {
  // Searches from the back, since a label may be registered more than once and the latest wins.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->label == label) return it->rect;
  return std::nullopt;
}

namespace {
void add_placed(Context& c, std::string label, ItemRect r, bool window_frame, bool field = false) {
  ItemPlace place;
  place.field = field;
  if (const ImGuiWindow* w = ImGui::GetCurrentWindowRead()) {
    // The window's own frame (its title bar, the last item right after
    // Begin) lies outside the content's clip: its box is the whole window.
    const ImRect box = window_frame ? w->OuterRectClipped : w->ClipRect;
    place.box = ItemRect{box.Min.x, box.Min.y, box.Max.x, box.Max.y};
    place.window = w->Name;
    place.root = w->RootWindow ? w->RootWindow->Name : w->Name;
    place.scrolls_y = w->ScrollMax.y > 0;
  }
  c.items().add(std::move(label), r, std::move(place));
}
}  // namespace

void register_rect(Context& c, std::string label, ItemRect r) { add_placed(c, std::move(label), r, false); }

void register_item(Context& c, std::string label) {
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
  // Begin gives the title bar the window's MoveId, which is how the last item is recognised as the
  // frame itself.
  const bool window_frame = w && GImGui->LastItemData.ID == w->MoveId;
  const bool field = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Inputable) != 0;
  add_placed(c, std::move(label), ItemRect{a.x, a.y, b.x, b.y}, window_frame, field);
}

}  // namespace uictx

namespace uictx {

std::string ItemRegistry::to_text() const {
  std::string out;
  char nums[96];
  for (const auto& i : items_) {
    std::snprintf(nums, sizeof nums, "\t%.1f\t%.1f\t%.1f\t%.1f\n", i.rect.x0, i.rect.y0, i.rect.x1, i.rect.y1);
    out += i.label;
    out += nums;
  }
  return out;
}

bool write_items_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The close is tested first so that it happens even after a short write. It can itself fail, as
  // buffered bytes may reach the disk only then, and in either case the old file at path stays
  // untouched.
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace uictx
