// Ending the own broadcast: every worker and sound source is stopped and
// joined before its handle goes, then the preview and the flags are reset.

#include "app/broadcast/broadcast.h"

#include <algorithm>

#include "app/seams.h"
#include "clientlog/client_log.h"
#include "state/settings/voice_prefs.h"
#include "theme/palette.h"
#include "ui/video/video_texture.h"

namespace app {

Broadcast::Broadcast(CoreLink core, Seams& seams) : core_(std::move(core)), seams_(seams) {}

tl::expected<void, std::string> Broadcast::start_camera(uictx::Context& ctx) {
  if (!seams_.start_capture && core_.video_tx) {
    start_camera_worker(ctx);
    return {};
  }
  std::unique_ptr<BroadcastWorker> w = seams_.start_capture ? seams_.start_capture(BroadcastKind::Camera{}, {}) : nullptr;
  if (!w) return tl::unexpected(std::string(kNoCapture));
  camera_worker = std::move(w);
  kind = BroadcastKind::Camera{};
  return {};
}

tl::expected<void, std::string> Broadcast::start_screen(uictx::Context& ctx, const ui::ScreenBroadcastRequest& r,
                                                        bool app_sound) {
  const BroadcastKind next = r.window_mode ? BroadcastKind(BroadcastKind::Window{r.window})
                                           : BroadcastKind(BroadcastKind::ScreenRegion{r.region});
  if (!seams_.start_capture && core_.video_tx) {
    start_screen_worker(ctx, r);
  } else {
    std::unique_ptr<BroadcastWorker> w = seams_.start_capture ? seams_.start_capture(next, r) : nullptr;
    if (!w) return tl::unexpected(std::string(kNoCapture));
    screen_worker = std::move(w);
  }
  kind = next;
  if (r.window_mode) start_app_sound(r.window, app_sound);
  return {};
}

std::optional<std::string> Broadcast::stop_ended() {
  // A camera that gave up by itself says why once its thread has joined;
  // the user is told on screen, not only in the log.
  std::shared_ptr<video::PreviewSlot> ended;
  if (camera_worker) ended = camera_worker->preview();
  stop();
  std::optional<std::string> why;
  if (ended) {
    std::lock_guard lock(ended->mutex);
    why = ended->failure;
  }
  if (!why) return std::nullopt;
  return std::string(kCameraFailed) + ": " + *why;
}

void Broadcast::apply_own_tile(bool source, bool stop_all) {
  if (source) picker_open = true;
  if (stop_all) stop();
}

platform::ScreenCapture& Broadcast::screen_capture() {
  if (!seams_.screen_deps.capture)
    seams_.screen_deps.capture = platform::x11_screen_capture([](std::string_view line) { clientlog::append_line(line); });
  return *seams_.screen_deps.capture;
}

void Broadcast::stop() {
  if (camera_worker) camera_worker->stop();
  camera_worker.reset();
  if (screen_worker) screen_worker->stop();
  screen_worker.reset();
  own_video_texture.reset();  // the texture goes with its last handle
  own_video_seq = 0;
  picker_open = false;
  kind.reset();  // a paused broadcast stays: the reconnect may resume it
  if (apploop_stop) {
    apploop_stop->store(true);
    apploop_stop.reset();
  }
  if (cammic) cammic->stop();
  cammic.reset();
}

void Broadcast::set_stream_sound(std::uint64_t sender, const ui::StreamSoundIntents& intents) {
  ui::apply_stream_sound(sender, intents, stream_sound_off, stream_volume);
  if (!core_.voice_prefs) return;
  // What the mixer reads: the volumes of the broadcasters whose sound is on.
  std::map<std::uint64_t, float> heard;
  for (const auto& [id, volume] : stream_volume)
    if (!stream_sound_off.count(id)) heard.emplace(id, volume);
  core_.voice_prefs->replace_stream_volumes(heard);
}

ui::MediaInputs Broadcast::media_inputs(const ui::MediaFields& media) const {
  ui::MediaInputs in;
  in.camera_worker = camera_worker != nullptr;
  in.screen_worker = screen_worker != nullptr;
  const BroadcastWorker* running = worker();
  in.worker_running = !running || running->running();
  in.own_video_texture = own_video_texture;
  if (cammic) in.mic_status = cammic->status_text();
  in.video_textures = &video_textures;
  in.stream_sound_off = &stream_sound_off;
  in.stream_volume = &stream_volume;
  in.broadcast_picker_open = picker_open;
  in.camera_sound = camera_sound;
  in.accent = theme::accent();
  if (ui::photo_needs_bytes(media)) {
    const std::uint64_t id = *media.photo_view;
    if (seams_.photo_source)
      in.photo_bytes = seams_.photo_source(id);
    else if (core_.state)
      in.photo_bytes = core_.state->read([id](const state::State& st) -> std::optional<std::vector<std::uint8_t>> {
        auto it = st.file_data.find(id);
        if (it == st.file_data.end()) return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
      });
  }
  // The full-screen stream's statistics: one look-up under the table's lock.
  if (media.fullscreen_video && video_tables.requests) {
    auto& table = *video_tables.requests;
    std::lock_guard lock(table.mutex);
    if (auto it = table.map.find(*media.fullscreen_video); it != table.map.end())
      in.fullscreen_stats = ui::StreamStats{it->second.width, it->second.height, it->second.fps, it->second.loss};
  }
  return in;
}

ui::VideoGridInputs Broadcast::grid_inputs(const state::StateSnapshot& s, std::uint8_t accent) const {
  ui::VideoGridInputs in;
  in.own_id = s.own_user;
  // Names only for the tiles there are (at most eight streams and the own
  // one): a large channel's every member, copied each pass, cost a fifth
  // of the frame.
  in.order = video_order;
  auto tiled = [&](std::uint64_t id) {
    return (s.own_user && id == *s.own_user) || std::find(in.order.begin(), in.order.end(), id) != in.order.end();
  };
  for (const auto& u : s.user_list)
    if (s.current_channel && u.channel_id == *s.current_channel && tiled(u.user_id)) in.member_names[u.user_id] = u.nickname;
  in.theme = s.current_theme;
  in.textures = &video_textures;
  in.own_preview = ui::own_preview_picture(own_video_texture);
  if (video_tables.requests) {
    // Copied under the table's lock, so the draw holds no lock of the decoder's.
    auto& table = *video_tables.requests;
    std::lock_guard lock(table.mutex);
    for (auto id : in.order)
      if (auto it = table.map.find(id); it != table.map.end()) in.requests[id] = it->second;
  }
  in.stream_sound_off = stream_sound_off;
  in.stream_volume = stream_volume;
  in.accent = theme::accent_colour(accent);
  return in;
}

void Broadcast::step_voice_latch(const state::StateSnapshot& s) {
  const bool running = camera_worker || screen_worker;
  if (running && !voice_on_latch && !s.self_voice_active) core_.send(net::cmd::SetVoiceActive{true});
  voice_on_latch = running;
}

}  // namespace app
