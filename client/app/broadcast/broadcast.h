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

#include "app/core_link.h"
#include "apploop/apploop.h"
#include "screen_capture.h"
#include "state/shared/snapshot.h"
#include "ui/main_window/main_window_state.h"
#include "ui/main_window/media_windows.h"
#include "ui/video/gpuvid.h"
#include "ui/video/video_tiles.h"
#include "app/broadcast/video_wants.h"
#include "uictx/texture.h"
#include "video/live_encoder.h"
#include "video/preview_frame.h"
#include "video/vdec.h"

namespace net {
struct NetHandle;
}

namespace app {

struct Seams;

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

// Who starts the broadcast's sound sources when no test seam is set: the
// camera microphone and a window's program sound, both into the started
// core's broadcast sound queue.
void fill_sound_seams(Seams& seams, const net::NetHandle& core);

// What a start that could not start anything says (no channel and no seam).
inline constexpr const char* kNoCapture = "Захват видео на этом компьютере пока недоступен";
// How long a broadcast's start refusal or end is said in the notice.
inline constexpr double kCaptureNoticeS = 6.0;
// The notice of a camera that gave up by itself: "{kCameraFailed}: {cause}".
inline constexpr const char* kCameraFailed = "Камера не включилась";

struct Broadcast {
  // The workers go to the core's video channel, or to seams.start_capture
  // when a test set it; the sound sources through seams.spawn_cammic and
  // seams.spawn_apploop (read at each start).
  Broadcast(CoreLink core, Seams& seams);
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  // Starts a camera, or a screen or window broadcast of the request (with
  // `app_sound`, and a window, the loopback of the program that owns it);
  // the notice when no worker could be started.
  tl::expected<void, std::string> start_camera(uictx::Context& ctx);
  tl::expected<void, std::string> start_screen(uictx::Context& ctx, const ui::ScreenBroadcastRequest& request,
                                               bool app_sound);
  // Lets go of a broadcast whose worker ended by itself; a camera that gave
  // up says why ("Камера не включилась: {cause}").
  std::optional<std::string> stop_ended();
  // The own tile's two button flags, read by the video grid after it drew
  // ui::show_tile_area_alt: "Источник" opens the source picker (an open one
  // stays open), "Стоп" ends every running broadcast source.
  void apply_own_tile(bool source, bool stop);
  // The display's capture backend the screen worker is given too (a test's
  // seams.screen_deps.capture, else the X server's, made on first use).
  platform::ScreenCapture& screen_capture();

  // ------------------------------------------------ once a frame
  // The own preview: the slot's new picture uploaded into "my_video";
  // true when the worker ended by itself (App lets it go with stop_ended).
  bool step_own_preview(uictx::Context& ctx);
  // Received video on the GPU: each stream's new picture uploaded once
  // through the renderer, the due frees done, everything released two
  // frames after the connection came up at `connected_frame`, a "[gpu-vid]"
  // line every 3 s. True when that reset point has passed (the session
  // forgets the frame).
  bool upload_decoded_video(uictx::Context& ctx, std::uint64_t frame_no, std::optional<std::uint64_t> connected_frame);
  // The textures of streams silent for 2 s forgotten and freed two frames
  // later; frames asked for while a reset (`reset_pending`) or a free waits.
  void stale_video_streams(uictx::Context& ctx, std::uint64_t frame_no, bool reset_pending);
  // The grid's order (hidden streams and, with `hide_own_video`, the own
  // one left out) and the broadcast sound the voice engine hears.
  void sound_wants(const state::StateSnapshot& s, const std::set<std::uint64_t>& hidden_videos,
                   std::optional<std::uint64_t> fullscreen_video, bool hide_own_video);
  // While connected: the sender's target from its viewers' wants, and the
  // quality requests to the senders shown.
  void viewer_wants(uictx::Context& ctx, const state::StateSnapshot& s, std::uint8_t stream_quality,
                    std::optional<std::uint64_t> fullscreen_video);

  // ------------------------------------------------ the own broadcast
  std::unique_ptr<BroadcastWorker> camera_worker, screen_worker;  // broadcasts running
  std::optional<BroadcastKind> kind;    // what is being broadcast now
  std::optional<BroadcastKind> paused;  // stopped by a lost connection, to be resumed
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

  // A broadcaster's sound controls (full-screen view, tiles): the switch and
  // volume kept here, then the volumes the voice engine's mixer hears.
  void set_stream_sound(std::uint64_t sender, const ui::StreamSoundIntents& intents);
  // What the main window's media windows are given this frame: the workers,
  // the pictures, the sound controls' values, the picker's flags, the
  // full-screen stream's statistics, and a photo's bytes when the viewer
  // waits for them (copied out of the received files, under the lock for
  // that one copy, only while it has no picture and no decode under way).
  ui::MediaInputs media_inputs(const ui::MediaFields& media) const;
  // What the video grid above the chat shows this frame: the streams in
  // order, their pictures and requests (copied under the table's lock, so
  // the draw holds no lock of the decoder's), the own preview, the
  // members' names, the sound controls' values, the accent's colour.
  ui::VideoGridInputs grid_inputs(const state::StateSnapshot& s, std::uint8_t accent) const;

  // A broadcast that started turns the voice on once (SetVoiceActive), so
  // its viewers in the channel hear it; a voice turned off later stays off.
  void step_voice_latch(const state::StateSnapshot& s);

  // The worker running, the camera's first; none when nothing is broadcast.
  BroadcastWorker* worker() const { return camera_worker ? camera_worker.get() : screen_worker.get(); }
  // Ends the camera, screen or window broadcast and its sound sources,
  // joining their threads. A paused broadcast stays: the reconnect may
  // resume it.
  void stop();

 private:
  // Stops any broadcast, then starts the camera worker on the core's video
  // channel and, with camera_sound on, the camera microphone.
  void start_camera_worker(uictx::Context& ctx);
  // Stops any broadcast, then starts the screen worker for the request's
  // screen, region or window on the core's video channel.
  void start_screen_worker(uictx::Context& ctx, const ui::ScreenBroadcastRequest& request);
  // A window broadcast's sound; the previous one is stopped.
  void start_app_sound(std::uint64_t window, bool app_sound);

  CoreLink core_;
  Seams& seams_;
};

}  // namespace app
