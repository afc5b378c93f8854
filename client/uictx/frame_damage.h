#pragma once
// FrameDamage: which part of a window a new frame changes against the frame
// it shows. A software renderer spends its time on pixels, not on the draw
// data, so a busy spinner or a level meter redrawn over a whole window costs
// a thousand times what its own square would; the window redraws and
// presents only the damaged rectangle when it can keep its back buffer
// (uiwin/os_window.cpp). The rule: each command list is a sequence of
// triangles (with their clip rectangles and textures); what two frames'
// lists share at their fronts and backs is drawn alike, and the triangles
// between (old and new) damage the box around them. Another number of
// lists, other extra bytes or display, or a user callback damage
// everything. A texture's version (TextureVersions: the generation at which
// its pixels last changed) counts as part of its triangles, so a picture
// updated in place damages only where it is drawn.
// GUI thread only.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "imgui.h"

namespace uictx {

// A box in the draw data's coordinates (ImGui's display points).
struct DamageBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Damage {
  enum class Kind { Same, Part, Full };
  Kind kind = Kind::Full;
  DamageBox box;  // Part only: what to redraw, within the display
};

// The version of a texture's pixels; none given: textures never change in place.
using TextureVersions = std::function<std::uint64_t(ImTextureID)>;

class FrameDamage {
 public:
  // What `data` changes against the frame last kept (Full when none is
  // kept). A damaged part covering more than `full_share` of the display is
  // reported as Full: one redraw of the whole is then cheaper than two
  // passes over most of it.
  Damage compare(const ImDrawData& data, std::span<const std::uint8_t> extra, const TextureVersions& versions = {},
                 float full_share = 0.6f) const;
  // The frame now on the screen; copied before anything edits its commands.
  void keep(const ImDrawData& data, std::span<const std::uint8_t> extra, const TextureVersions& versions = {});
  // The picture may be gone (an expose, a resize): the next frame is Full.
  void invalidate() { kept_ = false; }

 private:
  struct Cmd {
    ImVec4 clip;
    ImTextureID texture = nullptr;
    std::uint64_t version = 0;  // the texture's pixels' version when kept
    unsigned vtx_offset = 0, idx_offset = 0, elems = 0;
  };
  struct List {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
    std::vector<Cmd> cmds;
  };
  // A triangle of a list: its command and the place of its first index.
  struct Tri {
    unsigned cmd = 0, idx = 0;
  };
  bool kept_ = false;
  mutable std::vector<Tri> new_tris_, old_tris_;  // scratch of compare, kept for their capacity
  std::vector<std::uint8_t> extra_;
  ImVec2 pos_, size_, scale_;
  std::vector<List> lists_;
};

// The draw data's commands clipped to `box` as well, each keeping only the
// triangles that reach into it (the frame is then drawn only there).
// Applied after FrameDamage::keep: it rewrites the index buffers.
void clip_draw_data(ImDrawData& data, const DamageBox& box);

}  // namespace uictx
