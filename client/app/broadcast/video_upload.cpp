// Received video onto the GPU, on the GUI thread before the screens draw:
// the decode thread leaves each sender's newest picture in the mailbox; a
// new one is uploaded once through the renderer, whose output texture the
// tiles draw. A stream silent for 2 s is forgotten at once and its texture
// freed two frames later, since the frame being built may still draw it;
// after a new connection everything goes two frames after it came up.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/broadcast/broadcast.h"
#include "app/seams.h"
#include "clientlog/client_log.h"
#include "uictx/queries.h"

#include "clientlog/tags.h"

namespace app {

namespace {

constexpr double kStaleAfterS = 2.0;
constexpr double kStaleSlackS = 0.02;  // past the limit, so that frame finds the stream stale
constexpr std::uint64_t kFreeAfterFrames = 2;
constexpr double kStatsEveryS = 3.0;
constexpr double kNextPictureRepaintS = 0.015;
constexpr double kPendingWorkRepaintS = 0.030;

std::chrono::steady_clock::time_point paint_now(const Seams& seams) {
  return seams.paint_clock ? seams.paint_clock() : std::chrono::steady_clock::now();
}

// The tiles' picture of a paint: the same handle while the texture name and
// size stay, so a frame that draws an unchanged stream builds nothing new.
void record(ui::VideoPicture& pic, std::uint64_t stream, const gpuvid::Painted& p) {
  if (pic.texture && pic.texture->id == p.texture && pic.texture->width == p.width && pic.texture->height == p.height)
    return;
  pic.texture = std::make_shared<const uictx::Texture>(
      uictx::Texture{fmt::format("video_{}", stream), p.texture, p.width, p.height});
  pic.width = p.width;
  pic.height = p.height;
}

// The new pictures of the mailbox. Each one taken is swapped with the
// stream's picture taken before, so the decoder gets that buffer back when
// its next picture replaces it; left with seq 0, it is never taken again.
std::vector<std::uint64_t> take_new_pictures(Broadcast& b) {
  std::vector<std::uint64_t> taken;
  if (!b.video_tables.latest) return taken;
  auto& mailbox = *b.video_tables.latest;
  std::lock_guard lock(mailbox.mutex);
  for (auto& [stream, frame] : mailbox.map) {
    auto seen = b.video_seq.find(stream);
    if (frame.seq == 0 || (seen != b.video_seq.end() && seen->second == frame.seq)) continue;
    std::swap(frame, b.video_held[stream]);
    frame.seq = 0;  // a buffer to write into, nothing to show
    taken.push_back(stream);
  }
  return taken;
}

void statistics(Broadcast& b, double now) {
  if (now - b.gpu_stats_at < kStatsEveryS) return;
  if (b.gpu_paints != 0)
    clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kGpuVid, "заливок={} (~{} fps показа) заливка_avg={}мс">(), b.gpu_paints,
                                       b.gpu_paints / 3, b.gpu_paint_ms / b.gpu_paints));
  b.gpu_paints = 0;
  b.gpu_paint_ms = 0;
  b.gpu_stats_at = now;
}

}  // namespace

bool Broadcast::upload_decoded_video(uictx::Context& ctx, std::uint64_t frame_no,
                                     std::optional<std::uint64_t> connected_frame) {
  Broadcast& b = *this;
  const double now = uictx::input_time(ctx);
  const bool reset_due = connected_frame && frame_no - *connected_frame >= kFreeAfterFrames;
  if (!seams_.video_renderer) {
    // No GPU render state: nothing was uploaded, so there is nothing to
    // release; the reset point passes without repaints of its own.
  } else {
    std::vector<std::uint64_t> fresh = take_new_pictures(b);
    // Frees that are due: queued at least two frames ago.
    std::vector<std::uint64_t> due;
    std::erase_if(b.video_free_queue, [&](const auto& q) {
      if (frame_no - q.second < kFreeAfterFrames) return false;
      due.push_back(q.first);
      return true;
    });
    const bool reset = reset_due;
    if (!fresh.empty() || reset || !due.empty()) {
      if (!b.video_renderer) b.video_renderer = seams_.video_renderer();
      if (b.video_renderer) {
        if (reset) {
          b.video_renderer->clear();
          b.video_free_queue.clear();  // every texture went with it
          b.video_textures.clear();
          b.video_seq.clear();
        } else {
          for (auto stream : due) b.video_renderer->remove(stream);
        }
        std::uint32_t painted = 0;
        for (auto stream : fresh) {
          const video::Nv12Frame& f = b.video_held[stream];
          if (auto seen = b.video_seq.find(stream); seen != b.video_seq.end() && seen->second == f.seq) continue;
          const auto started = paint_now(seams_);
          auto p = b.video_renderer->paint(stream, f);
          if (!p) continue;  // the stream's previous texture stays in use
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(paint_now(seams_) - started).count();
          std::erase_if(b.video_free_queue, [&](const auto& q) { return q.first == stream; });
          record(b.video_textures[stream], stream, *p);
          // The tiles sample the new pixels under the same texture name:
          // the frame gate and the partial redraw see this texture's version move.
          if (auto* textures = ctx.shared().textures.get()) textures->note_changed(p->texture);
          b.video_seq[stream] = f.seq;
          b.video_painted_at[stream] = now;
          ++b.gpu_paints;
          b.gpu_paint_ms += static_cast<std::uint32_t>(std::max<long long>(0, ms));
          ++painted;
        }
        if (painted) {
          ctx.repaint().request_repaint_after(ctx.viewport(), kNextPictureRepaintS);
        }
      }
    }
  }
  statistics(b, now);
  return reset_due;
}

void Broadcast::stale_video_streams(uictx::Context& ctx, std::uint64_t frame_no, bool reset_pending) {
  Broadcast& b = *this;
  const double now = uictx::input_time(ctx);
  std::vector<std::uint64_t> gone;
  for (const auto& [stream, at] : b.video_painted_at)
    if (now - at > kStaleAfterS) gone.push_back(stream);
  if (!gone.empty()) {
    if (b.video_tables.latest) {
      // A buffer handed back to a sender that stopped goes with it.
      std::lock_guard lock(b.video_tables.latest->mutex);
      for (auto stream : gone)
        if (auto it = b.video_tables.latest->map.find(stream); it != b.video_tables.latest->map.end() && it->second.seq == 0)
          b.video_tables.latest->map.erase(it);
    }
    const auto tiles = core_.state->read([](const state::State& st) { return st.overlay_tiles; });
    for (auto stream : gone) {
      b.video_painted_at.erase(stream);
      b.video_textures.erase(stream);
      b.video_seq.erase(stream);
      b.video_held.erase(stream);
      b.video_free_queue.emplace_back(stream, frame_no);
      if (std::find(tiles.begin(), tiles.end(), stream) != tiles.end())
        ctx.repaint().request_repaint(uictx::overlay_tile_viewport(stream));
    }
  }
  // A stream that stops brings no repaint of its own: a frame is asked for
  // just after the first remaining stream would have gone stale, so its
  // tile goes then even in a window that draws nothing else.
  if (!b.video_painted_at.empty()) {
    double oldest = now;
    for (const auto& [stream, at] : b.video_painted_at) oldest = std::min(oldest, at);
    ctx.repaint().request_repaint_after(ctx.viewport(), std::max(0.0, oldest + kStaleAfterS + kStaleSlackS - now));
  }
  // The reset and the deferred frees happen even when nothing else redraws.
  if ((seams_.video_renderer && reset_pending) || !b.video_free_queue.empty())
    ctx.repaint().request_repaint_after(ctx.viewport(), kPendingWorkRepaintS);
}

}  // namespace app
