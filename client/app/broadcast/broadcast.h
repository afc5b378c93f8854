#pragma once
// Broadcast and video, the application object's part that owns the own
// broadcast (the camera or screen worker, its sound, its preview) and the
// received video handed over by the decode thread. The frame starts and
// stops workers through App (which knows the core's video channel and the
// seams); everything that only ends or reads them lives here. GUI thread,
// except the workers' own threads behind their handles.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "apploop/apploop.h"
#include "screen_capture.h"
#include "ui/main_window/main_window_state.h"
#include "ui/main_window/media_windows.h"
#include "ui/video/gpuvid.h"
#include "app/broadcast/video_wants.h"
#include "uictx/texture.h"
#include "video/live_encoder.h"
#include "video/preview_frame.h"
#include "video/vdec.h"

namespace app {

// A running camera or screen broadcast worker (the video module's); stop()
// sets its stop flag and waits for its thread. running() turns false when
// the worker gave up by itself; preview() is its own-video picture slot.
class BroadcastWorker {
 public:
  virtual ~BroadcastWorker() = default;
  virtual void stop() = 0;
  virtual bool running() const { return true; }
  virtual std::shared_ptr<video::PreviewSlot> preview() const { return nullptr; }
};
// A running source of shared sound beside the broadcast (the camera's
// microphone); stop() ends its thread.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual void stop() = 0;
  // The error that stopped the source, shown under the own preview.
  virtual std::optional<std::string> status_text() const { return std::nullopt; }
};
// What is being broadcast: the camera, a rectangle of the screen (none: the
// whole screen) or one window by its handle. Each alternative converts to
// the kind, so `app.broadcast.kind = BroadcastKind::Camera{}` reads as it says.
struct BroadcastKind {
  struct Camera {
    friend bool operator==(const Camera&, const Camera&) = default;
  };
  struct ScreenRegion {
    std::optional<ui::ScreenArea> rect;
    friend bool operator==(const ScreenRegion&, const ScreenRegion&) = default;
  };
  struct Window {
    std::uint64_t handle = 0;
    friend bool operator==(const Window&, const Window&) = default;
  };
  std::variant<Camera, ScreenRegion, Window> what;
  BroadcastKind(Camera c) : what(c) {}
  BroadcastKind(ScreenRegion r) : what(r) {}
  BroadcastKind(Window w) : what(w) {}
  friend bool operator==(const BroadcastKind&, const BroadcastKind&) = default;
};

// The own broadcast's preview picture (the capture worker's slot, filled by
// its thread, emptied by the GUI thread).
using video::PreviewFrame;
using video::PreviewSlot;
// Takes the slot's picture when it is new (seq differs from `last_seq`)
// and complete (width × height × 3 bytes); otherwise leaves the slot as it is.
std::optional<PreviewFrame> take_preview(PreviewSlot& slot, std::uint64_t last_seq);
// Shows the frame in `texture`: replaced in place when the size is the same,
// else a new texture "my_video". False when the manager refused the pixels.
bool show_preview(uictx::TextureManager& textures, uictx::TextureHandle& texture, const PreviewFrame& frame);

// The region picker's refusals: the rectangle is not wholly on one monitor
// (partly or wholly off every one), or the monitors cannot be read.
inline constexpr const char* kRegionOffScreen = "Выделенная область не на экране — выдели её заново.";
inline constexpr const char* kRegionAcrossEdge =
    "Выделенная область выходит за край монитора — выдели её в пределах одного монитора.";
inline constexpr const char* kRegionNoScreen = "Не удалось узнать, где монитор на экране, — область не транслируется.";

// Where a rectangle picked on the region picker's screenshot lies on the
// desktop. The screenshot (shot_width × shot_height pixels) shows the
// monitor `shown` (root coordinates), so a screenshot pixel is that
// monitor's corner plus the pixel scaled by monitor size over screenshot
// size, rounded half away from zero. The result must lie wholly on one of
// `monitors` (as they are now): a rectangle partly or wholly off every one
// is refused with the Russian text the picker shows, so nothing of another
// monitor, or of no monitor, is ever sent.
tl::expected<ui::ScreenArea, std::string> desktop_region(const ui::ScreenArea& picked, const platform::ScreenRegion& shown,
                                                         std::uint32_t shot_width, std::uint32_t shot_height,
                                                         const std::vector<platform::ScreenRegion>& monitors);

struct Broadcast {
  // ------------------------------------------------ the own broadcast
  std::unique_ptr<BroadcastWorker> camera_worker, screen_worker;  // broadcasts running
  std::optional<BroadcastKind> kind;    // what is being broadcast now
  std::optional<BroadcastKind> paused;  // stopped by a lost connection, to be resumed
  std::uint64_t started_ms = 0;         // zeroed when a broadcast stops
  bool picker_open = false;             // the source picker is showing
  bool camera_sound = false;            // the picker's "Звук с камеры (микрофон)"
  std::shared_ptr<apploop::StopFlag> apploop_stop;  // the application-sound loop's stop flag
  std::unique_ptr<SoundSource> cammic;              // the camera microphone while it runs
  // The program's one send state, handed to every capture worker.
  std::shared_ptr<video::VideoSendState> video_send_state = video::new_send_state();
  // A broadcast running turned the voice on once (the latch of the frame step).
  bool voice_on_latch = false;
  // The own broadcast's preview picture ("my_video") and the seq last uploaded.
  uictx::TextureHandle own_video_texture;
  std::uint64_t own_video_seq = 0;

  // ------------------------------------------------ received video
  // The decode thread's tables (LatestFrames, LastArrivals, StreamRequests).
  video::vdec::Tables video_tables;
  // The latest picture of each received stream as the tiles draw it (the
  // upload step fills it), shown full screen by the main window too.
  std::map<std::uint64_t, ui::VideoPicture> video_textures;
  // The GPU side of received video (broadcast/video_upload.cpp): the
  // renderer, made on the first frame with video work; per stream the
  // decode thread's seq uploaded last and the GUI time of that upload; the
  // picture taken from the mailbox last (given back to it with the next
  // take, so the decoder writes into its buffer); streams whose texture is
  // freed once two frames have passed (stream, frame_no when queued); the
  // statistics of the "[gpu-vid]" line.
  std::unique_ptr<gpuvid::Renderer> video_renderer;
  std::map<std::uint64_t, std::uint64_t> video_seq;
  std::map<std::uint64_t, double> video_painted_at;
  std::map<std::uint64_t, video::Nv12Frame> video_held;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> video_free_queue;
  double gpu_stats_at = 0;
  std::uint32_t gpu_paints = 0, gpu_paint_ms = 0;
  // The grid's streams in order of first appearance (at most eight), the
  // level and GUI time of the last quality request sent per stream, and
  // what the sender side remembers of its viewers (video_wants.h).
  std::vector<std::uint64_t> video_order;
  std::map<std::uint64_t, std::pair<std::uint8_t, double>> quality_requests;
  WantsMemory wants;
  // The broadcasters' shared sound as their controls set it: who is
  // switched off, and each one's volume (0 to 2). The voice engine hears a
  // broadcaster's sound only with a volume and not switched off.
  std::set<std::uint64_t> stream_sound_off;
  std::map<std::uint64_t, float> stream_volume;

  // The worker running, the camera's first; none when nothing is broadcast.
  BroadcastWorker* worker() const { return camera_worker ? camera_worker.get() : screen_worker.get(); }
  // Ends the camera, screen or window broadcast and its sound sources,
  // joining their threads. A paused broadcast stays: the reconnect may
  // resume it.
  void stop();
};

}  // namespace app
