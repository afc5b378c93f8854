#pragma once
// Row layouts ImGui 1.86 lacks: a left-to-right row that wraps onto the
// next line when an item does not fit (message text, word by word), a
// right-to-left row that stacks items leftwards from the right edge, and a
// hyperlink (underlined text, pointing hand, a click reported). GUI thread,
// inside a frame; the rows move ImGui's cursor and leave it below
// themselves when they end.

#include <string_view>

#include "imgui.h"
#include "uictx/context.h"

namespace uictx {

// RAII: items placed through place() flow left to right inside `width`
// (the available width when 0 or less), lines spaced by the style's item
// spacing unless `spacing` is given. When the row ends it takes its whole
// rectangle as one item, so IsItemHovered/IsItemVisible ask about the row.
class WrapRow {
 public:
  explicit WrapRow(float width = 0, ImVec2 spacing = ImVec2(-1, -1));
  ~WrapRow();
  WrapRow(const WrapRow&) = delete;
  WrapRow& operator=(const WrapRow&) = delete;

  // Sets the cursor where an item of `size` goes: after the previous item,
  // or at the start of a new line when it would cross the right edge (an
  // item wider than the row gets a line of its own). Draw it next.
  void place(ImVec2 size);
  // Ends the current line: the next item starts a new one.
  void break_line();
  // The row's top-left corner and, so far, its size.
  ImVec2 origin() const { return origin_; }
  ImVec2 size() const;
  int lines() const { return lines_; }

 private:
  void note_last_item();
  ImVec2 origin_, spacing_;
  float width_ = 0;
  float x_ = 0;           // where the next item would start, relative
  float line_y_ = 0;      // the current line's top, relative
  float line_h_ = 0;      // the current line's height so far
  float used_w_ = 0;      // the widest line
  int lines_ = 1;
  bool line_empty_ = true;
  bool placed_ = false;   // an item was placed and not yet measured
};

// RAII: items placed through place() go from the right edge leftwards, on
// one line, spaced by the style's item spacing unless `spacing` is given;
// `centre_height` > 0 centres each item vertically in a line that high.
class RightToLeftRow {
 public:
  explicit RightToLeftRow(float spacing = -1, float centre_height = 0);
  ~RightToLeftRow();
  RightToLeftRow(const RightToLeftRow&) = delete;
  RightToLeftRow& operator=(const RightToLeftRow&) = delete;

  // Sets the cursor for an item of `size` to the left of the previous one.
  void place(ImVec2 size);
  // The x where the next item's right edge would be.
  float right() const { return right_; }

 private:
  ImVec2 origin_;
  float right_ = 0, left_edge_ = 0, spacing_ = 0, centre_ = 0, height_ = 0;
};

// A link: `label` in `colour` (straight ImGui colour; the style's text
// colour when 0) with an underline while hovered, the pointing hand over
// it; true when it was clicked (primary button released on it). `id` keeps
// two links with the same label apart.
bool hyperlink(Context& ctx, std::string_view id, std::string_view label, ImU32 colour = 0);

}  // namespace uictx
