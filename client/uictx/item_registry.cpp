#include "uictx/item_registry.h"

#include "imgui.h"
#include "uictx/context.h"

namespace uictx {

std::optional<ItemRect> ItemRegistry::find(std::string_view label) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->label == label) return it->rect;
  return std::nullopt;
}

void register_item(Context& c, std::string label) {
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  c.items().add(std::move(label), ItemRect{a.x, a.y, b.x, b.y});
}

}  // namespace uictx
