#include "uictx/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace uictx {

namespace {

bool same_vec2(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
bool same_vec4(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Vertices compare by their bytes: ImDrawVert is position, UV and colour
// with no padding between them.
static_assert(sizeof(ImDrawVert) == 20, "ImDrawVert packs position, UV and colour");
bool same_vert(const ImDrawVert& a, const ImDrawVert& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Grow {
  bool any = false;
  DamageBox box;
  void add(const ImVec2& p) {
    if (!any) {
      box = DamageBox{p.x, p.y, p.x, p.y};
      any = true;
      return;
    }
    box.x0 = std::min(box.x0, p.x);
    box.y0 = std::min(box.y0, p.y);
    box.x1 = std::max(box.x1, p.x);
    box.y1 = std::max(box.y1, p.y);
  }
};

}  // namespace

Damage FrameDamage::compare(const ImDrawData& d, std::span<const std::uint8_t> extra, float full_share) const {
  const Damage full{Damage::Kind::Full, {}};
  if (!kept_ || !d.Valid) return full;
  if (extra.size() != extra_.size() || !std::equal(extra.begin(), extra.end(), extra_.begin())) return full;
  if (!same_vec2(d.DisplayPos, pos_) || !same_vec2(d.DisplaySize, size_) || !same_vec2(d.FramebufferScale, scale_))
    return full;
  if (d.CmdListsCount != static_cast<int>(lists_.size())) return full;

  // The shape first: any difference there and the triangles cannot be
  // paired with the old ones.
  for (int i = 0; i < d.CmdListsCount; ++i) {
    const ImDrawList& l = *d.CmdLists[i];
    const List& old = lists_[static_cast<std::size_t>(i)];
    if (l.VtxBuffer.Size != static_cast<int>(old.vtx.size()) || l.IdxBuffer.Size != static_cast<int>(old.idx.size()) ||
        l.CmdBuffer.Size != static_cast<int>(old.cmds.size()))
      return full;
    for (int c = 0; c < l.CmdBuffer.Size; ++c) {
      const ImDrawCmd& n = l.CmdBuffer[c];
      const Cmd& o = old.cmds[static_cast<std::size_t>(c)];
      if (n.UserCallback || !same_vec4(n.ClipRect, o.clip) || n.TextureId != o.texture || n.VtxOffset != o.vtx_offset ||
          n.IdxOffset != o.idx_offset || n.ElemCount != o.elems)
        return full;
    }
  }

  Grow g;
  for (int i = 0; i < d.CmdListsCount; ++i) {
    const ImDrawList& l = *d.CmdLists[i];
    const List& old = lists_[static_cast<std::size_t>(i)];
    for (const ImDrawCmd& c : l.CmdBuffer) {
      const unsigned end = c.IdxOffset + c.ElemCount;
      const unsigned last = std::min(end, static_cast<unsigned>(l.IdxBuffer.Size));
      for (unsigned t = c.IdxOffset; t + 3 <= last; t += 3) {
        bool changed = false;
        for (unsigned k = 0; k < 3 && !changed; ++k) {
          const ImDrawIdx ni = l.IdxBuffer[static_cast<int>(t + k)], oi = old.idx[t + k];
          const unsigned nv = c.VtxOffset + ni, ov = c.VtxOffset + oi;
          if (ni != oi || nv >= old.vtx.size() || !same_vert(l.VtxBuffer[static_cast<int>(nv)], old.vtx[ov])) changed = true;
        }
        if (!changed) continue;
        for (unsigned k = 0; k < 3; ++k) {
          const unsigned nv = c.VtxOffset + l.IdxBuffer[static_cast<int>(t + k)];
          const unsigned ov = c.VtxOffset + old.idx[t + k];
          if (nv < static_cast<unsigned>(l.VtxBuffer.Size)) g.add(l.VtxBuffer[static_cast<int>(nv)].pos);
          if (ov < old.vtx.size()) g.add(old.vtx[ov].pos);
        }
      }
    }
  }
  if (!g.any) return Damage{Damage::Kind::Same, {}};

  // Whole pixels around it, one more on each side for the rasteriser's
  // rounding, and never outside the display.
  const float sx = d.FramebufferScale.x > 0 ? d.FramebufferScale.x : 1.0f;
  const float sy = d.FramebufferScale.y > 0 ? d.FramebufferScale.y : 1.0f;
  DamageBox b;
  b.x0 = std::max(d.DisplayPos.x, std::floor(g.box.x0 * sx - 1.0f) / sx);
  b.y0 = std::max(d.DisplayPos.y, std::floor(g.box.y0 * sy - 1.0f) / sy);
  b.x1 = std::min(d.DisplayPos.x + d.DisplaySize.x, std::ceil(g.box.x1 * sx + 1.0f) / sx);
  b.y1 = std::min(d.DisplayPos.y + d.DisplaySize.y, std::ceil(g.box.y1 * sy + 1.0f) / sy);
  if (b.x1 <= b.x0 || b.y1 <= b.y0) return Damage{Damage::Kind::Same, {}};
  const float area = (b.x1 - b.x0) * (b.y1 - b.y0), display = d.DisplaySize.x * d.DisplaySize.y;
  if (display <= 0 || area > full_share * display) return full;
  return Damage{Damage::Kind::Part, b};
}

void FrameDamage::keep(const ImDrawData& d, std::span<const std::uint8_t> extra) {
  kept_ = d.Valid;
  extra_.assign(extra.begin(), extra.end());
  pos_ = d.DisplayPos;
  size_ = d.DisplaySize;
  scale_ = d.FramebufferScale;
  // The vectors keep their capacity from frame to frame.
  lists_.resize(static_cast<std::size_t>(std::max(d.CmdListsCount, 0)));
  for (int i = 0; i < d.CmdListsCount; ++i) {
    const ImDrawList& l = *d.CmdLists[i];
    List& k = lists_[static_cast<std::size_t>(i)];
    k.vtx.assign(l.VtxBuffer.Data, l.VtxBuffer.Data + l.VtxBuffer.Size);
    k.idx.assign(l.IdxBuffer.Data, l.IdxBuffer.Data + l.IdxBuffer.Size);
    k.cmds.clear();
    for (const ImDrawCmd& c : l.CmdBuffer) {
      if (c.UserCallback) kept_ = false;  // its drawing is nothing these data describe
      k.cmds.push_back(Cmd{c.ClipRect, c.TextureId, c.VtxOffset, c.IdxOffset, c.ElemCount});
    }
  }
}

void clip_draw_data(ImDrawData& d, const DamageBox& b) {
  for (int i = 0; i < d.CmdListsCount; ++i)
    for (ImDrawCmd& c : d.CmdLists[i]->CmdBuffer) {
      c.ClipRect.x = std::max(c.ClipRect.x, b.x0);
      c.ClipRect.y = std::max(c.ClipRect.y, b.y0);
      c.ClipRect.z = std::min(c.ClipRect.z, b.x1);
      c.ClipRect.w = std::min(c.ClipRect.w, b.y1);
    }
}

}  // namespace uictx
