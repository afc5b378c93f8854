/*
 * Hashes a frame's draw data together with the caller's extra bytes, and decides by that hash
 * whether the frame goes through. The gate remembers the hash it last admitted and counts an equal
 * one as skipped. A missing hash is admitted and also empties that memory, so the frame after it
 * is admitted too.
 */
#include "uictx/frame_gate.h"

#include <xxhash.h>

#include "imgui.h"

namespace uictx {

namespace {
// Hashes the raw bytes of v, so T must have no padding. A pointer counts by its address, not by
// what it points to.
template <class T>
void put(XXH3_state_t* s, const T& v) {
  XXH3_64bits_update(s, &v, sizeof v);
}
}  // namespace

std::optional<std::uint64_t> draw_data_hash(const ImDrawData& d, std::span<const std::uint8_t> extra) {
  XXH3_state_t* s = XXH3_createState();
  if (!s) return std::nullopt;
  XXH3_64bits_reset(s);
  put(s, extra.size());
  XXH3_64bits_update(s, extra.data(), extra.size());
  put(s, d.Valid);
  put(s, d.DisplayPos.x);
  put(s, d.DisplayPos.y);
  put(s, d.DisplaySize.x);
  put(s, d.DisplaySize.y);
  put(s, d.FramebufferScale.x);
  put(s, d.FramebufferScale.y);
  put(s, d.CmdListsCount);
  bool callback = false;
  for (int i = 0; i < d.CmdListsCount && !callback; ++i) {
    const ImDrawList* l = d.CmdLists[i];
    // The sizes first, so bytes moving between buffers change the hash.
    put(s, l->VtxBuffer.Size);
    put(s, l->IdxBuffer.Size);
    put(s, l->CmdBuffer.Size);
    XXH3_64bits_update(s, l->VtxBuffer.Data, static_cast<std::size_t>(l->VtxBuffer.Size) * sizeof(ImDrawVert));
    XXH3_64bits_update(s, l->IdxBuffer.Data, static_cast<std::size_t>(l->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& c : l->CmdBuffer) {
      if (c.UserCallback) {
        callback = true;
        break;
      }
      // Field by field: the struct has padding, whose bytes are not set.
      put(s, c.ClipRect.x);
      put(s, c.ClipRect.y);
      put(s, c.ClipRect.z);
      put(s, c.ClipRect.w);
      put(s, c.TextureId);
      put(s, c.VtxOffset);
      put(s, c.IdxOffset);
      put(s, c.ElemCount);
    }
  }
  // A callback only ends the loops, so the state is still freed here before the partial hash is
  // dropped.
  const std::uint64_t h = XXH3_64bits_digest(s);
  XXH3_freeState(s);
  if (callback) return std::nullopt;
  return h;
}

bool FrameGate::admit(std::optional<std::uint64_t> hash) {
  if (hash && shown_ && *hash == *shown_) {
    ++skipped_;
    return false;
  }
  shown_ = hash;
  ++rendered_;
  return true;
}

}  // namespace uictx
