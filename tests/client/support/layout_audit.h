#pragma once
// The layout audit: from the items a frame registered (uictx::register_item,
// the same data TAL_UI_ITEMS writes), every item must lie inside the window
// and inside the box of the window or panel that drew it, and no two items
// of the same top-level window may lie partly over each other (an item
// wholly inside another — a star on its row — is a part of it, not an
// overlap). Rows of a list that scrolls may be cut at the list's top and
// bottom edges, never at its sides. Each fault names the item and the
// rectangle it escaped.

#include <string>
#include <vector>

#include "uictx/item_registry.h"

namespace testui {

struct LayoutAuditOptions {
  float slack = 1.0f;  // points an edge may pass over (ImGui rounds item edges)
};

std::vector<std::string> audit_layout(const uictx::ItemRegistry& items, float window_width, float window_height,
                                      const LayoutAuditOptions& options = {});

// The faults joined one per line, for a test's failure message.
std::string describe_faults(const std::vector<std::string>& faults);

}  // namespace testui
