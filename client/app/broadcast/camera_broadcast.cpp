// Starting a camera broadcast: the video module's worker behind the
// application's BroadcastWorker, and the camera microphone beside it.

#include <memory>

#include "app/app.h"
#include "audio/audio_engine.h"
#include "cammic/cammic.h"
#include "net/network.h"

namespace app {

namespace {

class CameraWorker final : public BroadcastWorker {
 public:
  explicit CameraWorker(video::WorkerHandle h) : h_(std::move(h)) {}
  void stop() override { h_.stop(); }
  bool running() const override { return h_.running(); }
  std::shared_ptr<video::PreviewSlot> preview() const override { return h_.preview(); }

 private:
  video::WorkerHandle h_;
};

class CamMicSource final : public SoundSource {
 public:
  explicit CamMicSource(cammic::CamMicHandle h) : h_(std::move(h)) {}
  void stop() override { h_.stop(); }
  std::optional<std::string> status_text() const override { return h_.status_text(); }

 private:
  cammic::CamMicHandle h_;
};

}  // namespace

void App::start_camera_worker(uictx::Context& ctx) {
  broadcast.stop();  // joins every running worker and sound source first
  if (!seams.spawn_cammic && net_) {
    seams.spawn_cammic = [q = net_->broadcast_audio]() -> std::unique_ptr<SoundSource> {
      return std::make_unique<CamMicSource>(cammic::spawn(q, audio::system_audio_host()));
    };
  }
  video::CameraDeps deps = seams.camera_deps;
  if (!deps.repaint) deps.repaint = [r = ctx.shared().repaint] { r->request_repaint(uictx::kMainViewport); };
  broadcast.camera_worker = std::make_unique<CameraWorker>(video::spawn_camera_worker(core_.video_tx, broadcast.video_send_state, std::move(deps)));
  broadcast.kind = BroadcastKind::Camera{};
  if (broadcast.cammic) broadcast.cammic->stop();
  broadcast.cammic.reset();
  if (broadcast.camera_sound && seams.spawn_cammic) broadcast.cammic = seams.spawn_cammic();
}

}  // namespace app
