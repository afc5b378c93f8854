// Starting a camera broadcast: the video module's worker behind the
// application's BroadcastWorker, and the camera microphone beside it.

#include <memory>

#include "app/broadcast/broadcast.h"
#include "app/seams.h"
#include "audio/audio_engine.h"
#include "apploop/apploop.h"
#include "cammic/cammic.h"
#include "net/network.h"

namespace app {

namespace {

// Adapts the video module's worker handle to BroadcastWorker, so Broadcast can stop, poll and
// preview a camera without knowing the handle's type.
class CameraWorker final : public BroadcastWorker {
 public:
  explicit CameraWorker(video::WorkerHandle h) : h_(std::move(h)) {}
  void stop() override { h_.stop(); }
  bool running() const override { return h_.running(); }
  std::shared_ptr<video::PreviewSlot> preview() const override { return h_.preview(); }

 private:
  video::WorkerHandle h_;
};

// While Broadcast holds this source, media_inputs() copies its status_text() into mic_status.
class CamMicSource final : public SoundSource {
 public:
  explicit CamMicSource(cammic::CamMicHandle h) : h_(std::move(h)) {}
  void stop() override { h_.stop(); }
  std::optional<std::string> status_text() const override { return h_.status_text(); }

 private:
  cammic::CamMicHandle h_;
};

}  // namespace

void Broadcast::start_camera_worker(uictx::Context& ctx) {
  stop();  // joins every running worker and sound source first
  video::CameraDeps deps = seams_.camera_deps;
  // A repaint already set in the seams wins. The lambda captures the shared repaint handle, not
  // ctx, since the worker may call it after this frame.
  if (!deps.repaint) deps.repaint = [r = ctx.shared().repaint] { r->request_repaint(uictx::kMainViewport); };
  camera_worker = std::make_unique<CameraWorker>(video::spawn_camera_worker(core_.video_tx, video_send_state, std::move(deps)));
  // Set after stop(), which resets kind.
  kind = BroadcastKind::Camera{};
  if (cammic) cammic->stop();
  cammic.reset();
  // With camera_sound off or no seam, cammic stays null and the camera runs without sound.
  if (camera_sound && seams_.spawn_cammic) cammic = seams_.spawn_cammic();
}

// Fills only empty seams, so a test's own stay. Each lambda copies the queue handle and keeps no
// reference to core.
void fill_sound_seams(Seams& seams, const net::NetHandle& core) {
  if (!seams.spawn_cammic) {
    seams.spawn_cammic = [q = core.broadcast_audio]() -> std::unique_ptr<SoundSource> {
      return std::make_unique<CamMicSource>(cammic::spawn(q, audio::system_audio_host()));
    };
  }
  // Takes a process id, not a window handle.
  if (!seams.spawn_apploop) {
    seams.spawn_apploop = [q = core.broadcast_audio](std::uint32_t pid) {
      return apploop::spawn(pid, q, audio::system_audio_host());
    };
  }
}

}  // namespace app
