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

Damage FrameDamage::compare(const ImDrawData& d, std::span<const std::uint8_t> extra, const TextureVersions& versions,
                            float full_share) const {
  const Damage full{Damage::Kind::Full, {}};
  if (!kept_ || !d.Valid) return full;
  if (extra.size() != extra_.size() || !std::equal(extra.begin(), extra.end(), extra_.begin())) return full;
  if (!same_vec2(d.DisplayPos, pos_) || !same_vec2(d.DisplaySize, size_) || !same_vec2(d.FramebufferScale, scale_))
    return full;
  if (d.CmdListsCount != static_cast<int>(lists_.size())) return full;

  // Each list is a sequence of triangles, each with its command's clip
  // rectangle and texture. Text that grows by a letter shifts every later
  // vertex and index, so the lists are paired from both ends: the longest
  // run of equal triangles from the front and from the back stays as it
  // was, and the triangles between them (old and new) are the damage. All
  // else is drawn in the same order with the same pixels.
  Grow g;
  auto add_triangle = [&](const ImVec4& clip, const ImVec2& a, const ImVec2& b, const ImVec2& c) {
    const float x0 = std::max(std::min({a.x, b.x, c.x}), clip.x), y0 = std::max(std::min({a.y, b.y, c.y}), clip.y);
    const float x1 = std::min(std::max({a.x, b.x, c.x}), clip.z), y1 = std::min(std::max({a.y, b.y, c.y}), clip.w);
    if (x1 < x0 || y1 < y0) return;  // wholly clipped: it draws nothing
    g.add(ImVec2(x0, y0));
    g.add(ImVec2(x1, y1));
  };
  for (int i = 0; i < d.CmdListsCount; ++i) {
    const ImDrawList& l = *d.CmdLists[i];
    const List& old = lists_[static_cast<std::size_t>(i)];
    new_tris_.clear();
    old_tris_.clear();
    for (int c = 0; c < l.CmdBuffer.Size; ++c) {
      const ImDrawCmd& n = l.CmdBuffer[c];
      if (n.UserCallback) return full;
      const unsigned end = std::min(n.IdxOffset + n.ElemCount, static_cast<unsigned>(l.IdxBuffer.Size));
      for (unsigned t = n.IdxOffset; t + 3 <= end; t += 3) new_tris_.push_back(Tri{static_cast<unsigned>(c), t});
    }
    for (std::size_t c = 0; c < old.cmds.size(); ++c) {
      const Cmd& o = old.cmds[c];
      const unsigned end = std::min(o.idx_offset + o.elems, static_cast<unsigned>(old.idx.size()));
      for (unsigned t = o.idx_offset; t + 3 <= end; t += 3) old_tris_.push_back(Tri{static_cast<unsigned>(c), t});
    }
    auto new_vert = [&](const Tri& t, unsigned k) -> const ImDrawVert* {
      const unsigned v = l.CmdBuffer[static_cast<int>(t.cmd)].VtxOffset + l.IdxBuffer[static_cast<int>(t.idx + k)];
      return v < static_cast<unsigned>(l.VtxBuffer.Size) ? &l.VtxBuffer[static_cast<int>(v)] : nullptr;
    };
    auto old_vert = [&](const Tri& t, unsigned k) -> const ImDrawVert* {
      const unsigned v = old.cmds[t.cmd].vtx_offset + old.idx[t.idx + k];
      return v < old.vtx.size() ? &old.vtx[v] : nullptr;
    };
    auto same = [&](const Tri& n, const Tri& o) {
      const ImDrawCmd& nc = l.CmdBuffer[static_cast<int>(n.cmd)];
      const Cmd& oc = old.cmds[o.cmd];
      if (!same_vec4(nc.ClipRect, oc.clip) || nc.TextureId != oc.texture) return false;
      if (versions && versions(nc.TextureId) != oc.version) return false;
      for (unsigned k = 0; k < 3; ++k) {
        const ImDrawVert *a = new_vert(n, k), *b = old_vert(o, k);
        if (!a || !b || !same_vert(*a, *b)) return false;
      }
      return true;
    };
    const std::size_t nn = new_tris_.size(), on = old_tris_.size(), shorter = std::min(nn, on);
    std::size_t front = 0, back = 0;
    while (front < shorter && same(new_tris_[front], old_tris_[front])) ++front;
    while (back < shorter - front && same(new_tris_[nn - 1 - back], old_tris_[on - 1 - back])) ++back;
    for (std::size_t t = front; t < nn - back; ++t) {
      const ImDrawVert *a = new_vert(new_tris_[t], 0), *b = new_vert(new_tris_[t], 1), *c = new_vert(new_tris_[t], 2);
      if (!a || !b || !c) return full;
      add_triangle(l.CmdBuffer[static_cast<int>(new_tris_[t].cmd)].ClipRect, a->pos, b->pos, c->pos);
    }
    for (std::size_t t = front; t < on - back; ++t) {
      const ImDrawVert *a = old_vert(old_tris_[t], 0), *b = old_vert(old_tris_[t], 1), *c = old_vert(old_tris_[t], 2);
      if (!a || !b || !c) return full;
      add_triangle(old.cmds[old_tris_[t].cmd].clip, a->pos, b->pos, c->pos);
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

void FrameDamage::keep(const ImDrawData& d, std::span<const std::uint8_t> extra, const TextureVersions& versions) {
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
      k.cmds.push_back(Cmd{c.ClipRect, c.TextureId, versions ? versions(c.TextureId) : 0, c.VtxOffset, c.IdxOffset,
                           c.ElemCount});
    }
  }
}

void clip_draw_data(ImDrawData& d, const DamageBox& b) {
  for (int i = 0; i < d.CmdListsCount; ++i) {
    ImDrawList& l = *d.CmdLists[i];
    for (ImDrawCmd& c : l.CmdBuffer) {
      c.ClipRect.x = std::max(c.ClipRect.x, b.x0);
      c.ClipRect.y = std::max(c.ClipRect.y, b.y0);
      c.ClipRect.z = std::min(c.ClipRect.z, b.x1);
      c.ClipRect.w = std::min(c.ClipRect.w, b.y1);
      if (c.UserCallback) continue;
      if (c.ClipRect.z <= c.ClipRect.x || c.ClipRect.w <= c.ClipRect.y) {
        c.ElemCount = 0;
        continue;
      }
      // Only the triangles that reach into the box go to the renderer: a
      // software one transforms and bins every triangle it is given, even
      // those the scissor then throws away. They are moved to the front of
      // the command's own index range, in their order.
      const unsigned end = std::min(c.IdxOffset + c.ElemCount, static_cast<unsigned>(l.IdxBuffer.Size));
      unsigned kept = c.IdxOffset;
      for (unsigned t = c.IdxOffset; t + 3 <= end; t += 3) {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool valid = true;
        for (unsigned k = 0; k < 3; ++k) {
          const unsigned v = c.VtxOffset + l.IdxBuffer[static_cast<int>(t + k)];
          if (v >= static_cast<unsigned>(l.VtxBuffer.Size)) {
            valid = false;
            break;
          }
          const ImVec2 p = l.VtxBuffer[static_cast<int>(v)].pos;
          x0 = k ? std::min(x0, p.x) : p.x;
          y0 = k ? std::min(y0, p.y) : p.y;
          x1 = k ? std::max(x1, p.x) : p.x;
          y1 = k ? std::max(y1, p.y) : p.y;
        }
        if (!valid || x1 < b.x0 || x0 > b.x1 || y1 < b.y0 || y0 > b.y1) continue;
        if (kept != t)
          for (unsigned k = 0; k < 3; ++k) l.IdxBuffer[static_cast<int>(kept + k)] = l.IdxBuffer[static_cast<int>(t + k)];
        kept += 3;
      }
      c.ElemCount = kept - c.IdxOffset;
    }
  }
}

}  // namespace uictx
