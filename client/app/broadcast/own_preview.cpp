// The own broadcast's preview: the capture thread leaves its newest frame
// in the worker's slot (the camera's RGB) or its channel (the screen's
// R, G, B, A at the drawn size); each frame the GUI thread tells the slot
// where the last frame drew it, takes what is new and uploads it.

#include "app/broadcast/own_preview.h"

#include <algorithm>
#include <cmath>

#include "app/broadcast/broadcast.h"
#include "imgui_internal.h"

namespace app {

std::optional<PreviewFrame> take_preview(PreviewSlot& slot, std::uint64_t last_seq) {
  std::lock_guard lock(slot.mutex);
  if (!slot.frame) return std::nullopt;
  const PreviewFrame& f = *slot.frame;
  const std::size_t want = static_cast<std::size_t>(f.width) * f.height * 3;
  if (f.seq == last_seq || want == 0 || f.rgb.size() != want) return std::nullopt;
  return std::exchange(slot.frame, std::nullopt);
}

bool show_preview(uictx::TextureManager& textures, uictx::TextureHandle& texture, const PreviewFrame& f) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(f.width) * f.height * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(f.width) * f.height; i < n; ++i) {
    rgba[i * 4] = f.rgb[i * 3];
    rgba[i * 4 + 1] = f.rgb[i * 3 + 1];
    rgba[i * 4 + 2] = f.rgb[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
  if (texture && textures.update_same_size(texture, rgba, w, h)) return true;
  auto made = textures.upload("my_video", rgba, w, h);
  if (!made) return false;
  texture = std::move(made);
  return true;
}

std::optional<video::RgbaPreview> take_rgba_preview(video::PreviewSlot& slot) {
  std::optional<video::RgbaPreview> newest;
  while (auto r = slot.rgba.try_recv()) newest = std::move(r.value);
  return newest;
}

bool show_rgba_preview(uictx::TextureManager& textures, uictx::TextureHandle& texture, const video::RgbaPreview& p) {
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  if (texture && textures.update_same_size(texture, p.rgba, w, h)) return true;
  auto made = textures.upload("my_video", p.rgba, w, h);
  if (!made) return false;
  texture = std::move(made);
  return true;
}

std::pair<std::uint32_t, std::uint32_t> drawn_box(ImTextureID id, int tex_w, int tex_h) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g || !id || tex_w <= 0 || tex_h <= 0) return {0, 0};
  float bw = 0, bh = 0;
  for (ImGuiWindow* win : g->Windows) {
    if (!win->WasActive || !win->DrawList) continue;
    const ImDrawList& dl = *win->DrawList;
    for (const ImDrawCmd& cmd : dl.CmdBuffer) {
      if (cmd.TextureId != id || cmd.ElemCount == 0) continue;
      ImVec2 lo(INFINITY, INFINITY), hi(-INFINITY, -INFINITY);
      for (unsigned e = 0; e < cmd.ElemCount; ++e) {
        const unsigned at = cmd.IdxOffset + e;
        if (at >= static_cast<unsigned>(dl.IdxBuffer.Size)) break;
        const unsigned v = cmd.VtxOffset + dl.IdxBuffer[static_cast<int>(at)];
        if (v >= static_cast<unsigned>(dl.VtxBuffer.Size)) continue;
        const ImVec2 pos = dl.VtxBuffer[static_cast<int>(v)].pos;
        lo = ImVec2(std::min(lo.x, pos.x), std::min(lo.y, pos.y));
        hi = ImVec2(std::max(hi.x, pos.x), std::max(hi.y, pos.y));
      }
      if (hi.x > lo.x && hi.y > lo.y) {
        bw = std::max(bw, hi.x - lo.x);
        bh = std::max(bh, hi.y - lo.y);
      }
    }
  }
  // The preview window draws the picture at most as wide as the texture:
  // what it could show is its content's width.
  if (ImGuiWindow* win = ImGui::FindWindowByName("###own_preview"); win && win->WasActive) {
    const float cw = win->ContentRegionRect.GetWidth();
    if (cw > 0) {
      bw = std::max(bw, cw);
      bh = std::max(bh, cw * static_cast<float>(tex_h) / static_cast<float>(tex_w));
    }
  }
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  auto px = [](float v, float s) { return static_cast<std::uint32_t>(std::max(0.0f, std::round(v * (s > 0 ? s : 1.0f)))); };
  return {px(bw, scale.x), px(bh, scale.y)};
}

bool Broadcast::step_own_preview(uictx::Context& ctx) {
  BroadcastWorker* w = worker();
  if (!w) return false;
  // A worker that ended by itself is cleaned up in the first frame that sees it.
  if (!w->running()) return true;
  std::shared_ptr<PreviewSlot> slot = w->preview();
  if (!slot) return false;
  if (own_video_texture) {
    const auto [bw, bh] = drawn_box(own_video_texture->imgui_id(), own_video_texture->width, own_video_texture->height);
    slot->drawn_width.store(bw, std::memory_order_relaxed);
    slot->drawn_height.store(bh, std::memory_order_relaxed);
  }
  if (auto p = take_rgba_preview(*slot)) {
    if (ctx.shared().textures && !show_rgba_preview(*ctx.shared().textures, own_video_texture, *p)) return false;
    own_video_seq = p->seq;
    return false;
  }
  auto frame = take_preview(*slot, own_video_seq);
  if (!frame) return false;
  if (ctx.shared().textures && !show_preview(*ctx.shared().textures, own_video_texture, *frame)) return false;
  own_video_seq = frame->seq;
  return false;
}

}  // namespace app
