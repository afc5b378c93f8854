// The own broadcast's preview: the capture thread leaves its newest frame
// in the worker's slot; each frame the GUI thread moves new bytes out under
// the slot's lock and uploads them outside it.

#include "app/broadcast/broadcast.h"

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

bool Broadcast::step_own_preview(uictx::Context& ctx) {
  BroadcastWorker* w = worker();
  if (!w) return false;
  // A worker that ended by itself is cleaned up in the first frame that sees it.
  if (!w->running()) return true;
  std::shared_ptr<PreviewSlot> slot = w->preview();
  if (!slot) return false;
  auto frame = take_preview(*slot, own_video_seq);
  if (!frame) return false;
  if (ctx.shared().textures && !show_preview(*ctx.shared().textures, own_video_texture, *frame)) return false;
  own_video_seq = frame->seq;
  return false;
}

}  // namespace app
