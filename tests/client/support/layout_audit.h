#pragma once
// The layout audit: from the items a frame registered (uictx::register_item,
// the same data TAL_UI_ITEMS writes), every item must lie inside the window
// and inside the box of the window or panel that drew it, and no two items
// of the same top-level window may lie partly over each other (an item
// wholly inside another — a star on its row — is a part of it, not an
// overlap). Rows of a list that scrolls may be cut at the list's top and
// bottom edges, never at its sides. Each fault names the item and the
// rectangle it escaped.
//
// The text audit reads what the frame drew, not what it registered: every
// glyph of every window's draw list, found again in the font atlas by its
// texture coordinates and joined into runs of one line. A label is whole
// when none of its glyphs crosses (or was trimmed to) the clip rectangle
// it was drawn under; a label cut on purpose ends in "…" and, for the
// names of channels, rooms, members and servers, keeps enough of the name
// to tell it from its neighbours.

#include <string>
#include <string_view>
#include <vector>

#include "uictx/item_registry.h"

namespace testui {

struct LayoutAuditOptions {
  float slack = 1.0f;  // points an edge may pass over (ImGui rounds item edges)
};

std::vector<std::string> audit_layout(const uictx::ItemRegistry& items, float window_width, float window_height,
                                      const LayoutAuditOptions& options = {});

// One line of text as drawn: its characters (spaces found again from the
// gaps between glyphs), the box of its glyphs, the ImGui window whose draw
// list holds it, and whether a glyph of it was cut by the clip rectangle
// it was drawn under (across a side, or across the top or bottom).
struct TextRun {
  std::string text;  // UTF-8
  uictx::ItemRect rect;
  std::string window;
  bool cut_sideways = false;
  bool cut_vertically = false;
  bool window_scrolls_y = false;  // its window scrolls: rows may be cut at its top and bottom
  uictx::ItemRect clip;  // the clip rectangle of its first cut glyph
  std::string how;  // how the cut shows: a glyph across the edge, a trimmed glyph, a line stopping at it
};

// The runs of the current ImGui context's last rendered frame (call after
// the frame, with its context current), in drawing order per window.
std::vector<TextRun> text_runs();

struct TextAuditOptions {
  // Item labels (prefixes) whose rows show a name: an ellipsis there keeps
  // at least `least_name_chars` characters of it.
  std::vector<std::string> name_items = {"channel#", "room#", "member#", "participant#", "server#",
                                         "saved#",   "public#", "lan#",  "dm_peer#"};
  std::size_t least_name_chars = 8;
};

// Faults of the text check: a run cut by its clip rectangle (a row of a
// scrolling list may be cut at the list's top and bottom; what a text field
// holds scrolls inside it and is no label), and an ellipsis
// in a name's row that leaves fewer than `least_name_chars` characters.
std::vector<std::string> audit_text(const std::vector<TextRun>& runs, const uictx::ItemRegistry& items,
                                    const TextAuditOptions& options = {});

// The runs that end in a designed ellipsis ("…") inside a name's row, with
// the row's label: the rows whose hover must show the whole name.
struct CutName {
  std::string item;  // the row's label
  std::string shown; // the run as drawn, with its "…"
  uictx::ItemRect item_rect, shown_rect;  // the row's box and the run's
};
std::vector<CutName> cut_names(const std::vector<TextRun>& runs, const uictx::ItemRegistry& items,
                               const TextAuditOptions& options = {});

// The number of characters (code points) of a UTF-8 text.
std::size_t utf8_chars(std::string_view text);

// The faults joined one per line, for a test's failure message.
std::string describe_faults(const std::vector<std::string>& faults);

}  // namespace testui
