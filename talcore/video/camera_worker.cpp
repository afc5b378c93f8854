/*
 * Captures camera pictures on one thread and encodes, sends and previews them on a second one,
 * which starts the first and joins it before it ends. Both share a `running` flag and a one-frame
 * slot: the grab loop fills the slot, the encode loop empties it, and either side clears the flag
 * to end the pair. A grab failure is written to the slot before the flag falls, and the encode
 * loop copies it to the preview slot after the join. Resolution is picked on the grab side by
 * measured frame rate, while size, rate and pauses of what is sent are decided per frame on the
 * encode side.
 */
#include "video/camera_worker.h"

#include <algorithm>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "clientlog/tags.h"
#include "runtime/thread_name.h"
#include "video/yuv.h"

namespace video {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// An empty sink means the process-wide client log, so both camera threads can log without checking
// deps.log themselves.
void emit(const CameraDeps& d, std::string_view line) {
  if (d.log)
    d.log(line);
  else
    clientlog::append_line(line);
}

std::int64_t ms_of(runtime::MonoDuration d) { return duration_cast<milliseconds>(d).count(); }

// Each exit of the grab loop passes through here, as the encode loop waits on the slot and must be
// woken to notice the end. The reason is stored first: once `running` reads false, the encode loop
// may go on to collect it. Without `why`, an ordinary stop, the failure stays empty.
void end_grab(std::atomic<bool>& running, CameraFrameSlot& slot, std::optional<std::string> why = std::nullopt) {
  if (why) {
    std::lock_guard lock(slot.mutex);
    slot.failure = std::move(why);
  }
  running.store(false);
  std::lock_guard lock(slot.mutex);  // a waiter between its test and its wait still sees the wake
  slot.cv.notify_all();
}

}  // namespace

// Level 1 starts at 640x480, 2 at 960x540, 3 at 1280x720, anything else at 1920x1080. Up to level
// 4 the rung's width is at least the longest side send_limits allows for that level, so the sender
// has no need to enlarge.
std::uint8_t start_rung(std::uint8_t level) {
  switch (level) {
    case 1: return 3;
    case 2: return 2;
    case 3: return 1;
    default: return 0;
  }
}

// For 30 fps, a figure of 9 to 15 gives 90 / 4 = 22, 16 to 30 gives 15, and above 30 gives 10. The
// floors matter for low rates: at 10 fps, a figure of 9 would give 7 but is held at 10, and 31
// would give 3 but is held at 4.
std::uint32_t congested_fps(std::uint32_t fps, std::uint8_t c) {
  if (c > 30) return std::max<std::uint32_t>(fps / 3, 4);
  if (c >= 16) return fps / 2;
  if (c >= 9) return std::max<std::uint32_t>(3 * fps / 4, 10);
  return fps;
}

SendLimits send_limits(std::uint8_t level, std::uint32_t max_dim, std::uint8_t c) {
  SendLimits l;
  switch (level) {
    case 1: l = {320, 10}; break;
    case 2: l = {640, 20}; break;
    case 3: l = {1280, 30}; break;
    case 4: l = {1920, 30}; break;
    default: l = {3840, 30}; break;
  }
  // Zero means the viewers set no limit. Other values can only shrink the side, and not below 240:
  // at level 4, 1280 gives 1280 and 100 gives 240.
  if (max_dim != 0) l.max_side = std::min(l.max_side, std::max<std::uint32_t>(max_dim, 240));
  l.fps = congested_fps(l.fps, c);
  // The rates above are 10 or more and congested_fps leaves at least 4 of them, so the divisor is
  // not zero. 22 fps gives 45 ms.
  l.interval_ms = 1000 / l.fps;
  return l;
}

void camera_grab_loop(VideoSendState& state, std::atomic<bool>& running, CameraFrameSlot& slot, const CameraDeps& deps) {
  runtime::MonotonicClock& clock = *deps.clock;
  // With no opener given, the reference binds to a temporary that lives as long as the reference,
  // to the end of this function.
  const auto& open = deps.open ? deps.open : platform::CameraOpener(platform::open_camera);
  // The level is read once. A later change of level acts through send_limits on the encode side
  // and does not reopen the camera.
  std::uint8_t rung = start_rung(state.level.load(std::memory_order_relaxed));
  std::optional<std::uint32_t> slow_fps;  // the fps of the rung left for being slow
  // Set after stepping back up; it turns the speed probe off so the two rungs cannot alternate for
  // ever.
  bool hold = false;
  for (;;) {
    // Opening: from the current rung downwards.
    std::unique_ptr<platform::Camera> cam;
    std::string why;  // the last rung's refusal
    // `rung` keeps its place across passes, so a refused resolution is not tried again unless the
    // slow-camera check steps back up to it.
    for (; rung < 4; ++rung) {
      const auto [w, h] = kCameraRungs[rung];
      platform::CameraRequest req;
      req.width = w;
      req.height = h;
      auto c = open(0, req);
      if (c) {
        cam = std::move(*c);
        break;
      }
      emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCamera, "{}x{} не открылась ({}) — пробую ниже">(), w, h, c.error()));
      why = c.error();
    }
    if (!cam) {
      emit(deps, clientlog::tagged<clientlog::tags::kCamera, "не открыть камеру ни в одном разрешении">());
      end_grab(running, slot, why);
      return;
    }
    const auto wanted = kCameraRungs[rung];
    platform::CameraMode mode = cam->mode();
    emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCamera, "открыта {}x{} (просили {}x{})">(), mode.width, mode.height, wanted.width, wanted.height));
    if (auto s = cam->start(); !s) {
      emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCamera, "не открыть поток: {}">(), s.error()));
      end_grab(running, slot, s.error());
      return;
    }
    emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCamera, "формат {}x{}@{} к/с {}">(), mode.width, mode.height, mode.fps, platform::camera_format_name(mode.format)));
    // The lowest rung is not measured, since there is nothing below it to try. This also keeps the
    // ++rung further down within the table.
    bool probing = rung <= 2 && !hold;
    std::uint64_t frames = 0;
    const auto opened_at = clock.now();
    bool reopen = false;
    while (running.load()) {
      auto f = cam->read_frame(kCameraSlice);
      if (!f) {
        emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCamera, "кадр не получен: {}">(), f.error()));
        cam->stop();
        end_grab(running, slot, f.error());
        return;
      }
      if (!*f) continue;  // nothing within the slice: test `running` again
      {
        std::lock_guard lock(slot.mutex);
        slot.frame = std::move(**f);  // an unconsumed older frame is dropped
      }
      // Notifying after the lock is released lets the encode thread take the mutex as soon as it
      // wakes.
      slot.cv.notify_one();
      if (!probing) continue;
      ++frames;
      const auto secs = runtime::whole_seconds(clock.now() - opened_at);
      // The rate is taken once, over at least two whole seconds, which also keeps the divisor
      // below from being zero. 25 frames in 2 s count as 12 fps, under the limit of 15.
      if (secs < 2) continue;
      const auto fps = static_cast<std::uint32_t>(frames / std::uint64_t(secs));
      mode = cam->mode();
      probing = false;
      if (fps >= kSlowCameraFps) continue;
      // A lower resolution that gains 3 fps or less was not the cure, so the larger picture is
      // taken back. With 10 fps at 1920x1080, 12 at 1280x720 returns to 1920x1080 and stays there,
      // while 14 moves on to 960x540 with 14 as the new mark. slow_fps is set only together with
      // ++rung, so rung - 1 is valid here.
      if (slow_fps && fps <= *slow_fps + 3) {
        const auto prev = kCameraRungs[rung - 1];
        emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCamera, "{}x{} даёт ~{} к/с — понижение не помогло (было ~{}); держу {}x{}">(), mode.width, mode.height, fps,
                               *slow_fps, prev.width, prev.height));
        --rung;
        hold = true;
      } else {
        emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCamera, "{}x{} даёт ~{} к/с (<{}) — пробую ступень ниже">(), mode.width, mode.height, fps, kSlowCameraFps));
        slow_fps = fps;
        ++rung;
      }
      reopen = true;
      break;
    }
    // The stream is stopped and `cam` destroyed at the end of this pass, before the next pass
    // opens the device again.
    cam->stop();
    if (!reopen) {
      end_grab(running, slot);
      return;
    }
  }
}

void camera_encode_loop(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<VideoSendState> state, VideoSender tx,
                        std::shared_ptr<PreviewSlot> preview, CameraDeps deps) {
  runtime::MonotonicClock& clock = *deps.clock;
  auto slot = std::make_shared<CameraFrameSlot>();
  std::optional<std::thread> grab;
  try {
    grab.emplace([running, state, slot, deps] {
      runtime::set_thread_name("talvorin-cam-grab");
      camera_grab_loop(*state, *running, *slot, deps);
    });
  } catch (const std::system_error&) {
    // Without a grab thread nothing arrives; the loop ends with `running`.
  }
  LiveEncoder live;
  live.clock = deps.clock;
  live.factory = deps.encoder_factory;
  live.log = deps.log;
  const yuv::ConvertOptions convert{deps.processors, deps.log};
  // Dated one second back so that the first decoded frame is shown at once.
  auto last_preview = clock.now() - std::chrono::seconds(1);
  auto period_start = clock.now();
  std::optional<runtime::MonoTime> last_taken, pause_until;
  std::uint64_t seq = 0, sent = 0;
  std::int64_t wait_ms = 0, decode_ms = 0, scale_ms = 0, nv12_ms = 0, enc_ms = 0;
  std::uint32_t sensor_max = 0, coder_w = 0, coder_h = 0;
  while (running->load()) {
    // 2. Wait in 200 ms slices, so a cleared `running` is seen.
    const auto t_wait = clock.now();
    std::optional<platform::CameraFrame> frame;
    {
      std::unique_lock lock(slot->mutex);
      while (!slot->frame && running->load()) slot->cv.wait_for(lock, kCameraSlice);
      frame = std::move(slot->frame);
      // Moving from an optional leaves it engaged, so without the reset the next wait would find
      // an emptied frame and return immediately.
      slot->frame.reset();
    }
    // The wait ends without a frame only when `running` has been cleared.
    if (!frame) break;
    const auto t_dec = clock.now();
    wait_ms += ms_of(t_dec - t_wait);
    // 3. Decode.
    auto rgb = platform::decode_to_rgb(*frame);
    // The conversions below read width x height x 3 bytes, so a shorter buffer is dropped along
    // with frames that fail to decode.
    if (!rgb || rgb->size() < std::size_t(frame->width) * frame->height * 3) continue;
    const std::uint32_t fw = frame->width, fh = frame->height;
    auto now = clock.now();
    decode_ms += ms_of(now - t_dec);
    // 4. Limits.
    const auto lim = send_limits(state->level.load(std::memory_order_relaxed), state->max_dim.load(std::memory_order_relaxed),
                                 state->congestion.load(std::memory_order_relaxed));
    // 5. Pacing, then the failure pause.
    const bool paced_out = last_taken && now - *last_taken < milliseconds(lim.interval_ms);
    const bool paused = pause_until && now < *pause_until;
    if (!paced_out && !paused) {
      last_taken = now;
      // 6. Size and NV12.
      const auto t_scale = clock.now();
      std::optional<yuv::Nv12Picture> nv12;
      // The picture is only ever made smaller; a limit at or above its longest side leaves the
      // size alone.
      if (lim.max_side >= std::max(fw, fh)) {
        scale_ms += ms_of(clock.now() - t_scale);
        const auto t_nv = clock.now();
        nv12 = yuv::rgb_to_nv12(*rgb, fw, fh, convert);
        nv12_ms += ms_of(clock.now() - t_nv);
      } else {
        auto small = yuv::downscale_rgb(*rgb, fw, fh, lim.max_side);
        scale_ms += ms_of(clock.now() - t_scale);
        const auto t_nv = clock.now();
        nv12 = yuv::rgb_to_nv12(small.rgb, small.width, small.height, convert);
        nv12_ms += ms_of(clock.now() - t_nv);
      }
      if (nv12) {
        sensor_max = std::max(fw, fh);
        coder_w = nv12->width;
        coder_h = nv12->height;
        // 7. Encode.
        const std::uint8_t codec = state->codec_pref.load(std::memory_order_relaxed) == 2 ? 2 : 1;
        const auto t_enc = clock.now();
        auto r = encode_and_send(live, *state, VideoKind::Camera, codec, nv12->width, nv12->height, lim.fps, nv12->data, tx);
        if (r) {
          enc_ms += ms_of(clock.now() - t_enc);
          ++sent;
        } else {
          emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCameraTx, "HW-энкодер отказал (0x{:08X}) — пауза 5с">(), r.error().code));
          // Dropping the encoder state makes the next attempt after the pause start afresh.
          live.reset();
          pause_until = clock.now() + std::chrono::seconds(5);
        }
      }
    }
    // 8. Statistics.
    now = clock.now();
    if (runtime::whole_seconds(now - period_start) >= 3) {
      // Times are averaged per sent frame, though decoding also covers frames that were held back:
      // 90 decodes of 10 ms with 45 sent show as 20 ms. With nothing sent the divisor is 1.
      const std::int64_t n = std::max<std::int64_t>(std::int64_t(sent), 1);
      emit(deps, fmt::format(clientlog::tagged<clientlog::tags::kCameraTx, "отдано={} (~{} fps) wait={}мс mjpeg={}мс scale={}мс nv12={}мс enc={}мс сенсор_max={} кодер={}x{}">(),
                             sent, sent / 3, wait_ms / n, decode_ms / n, scale_ms / n, nv12_ms / n, enc_ms / n, sensor_max, coder_w,
                             coder_h));
      sent = 0;
      wait_ms = decode_ms = scale_ms = nv12_ms = enc_ms = 0;
      period_start = now;
    }
    // 9. Preview.
    ++seq;
    if (now - last_preview >= milliseconds(100)) {
      last_preview = now;
      PreviewFrame p{};
      if (std::max(fw, fh) > 720) {
        auto small = yuv::downscale_rgb(*rgb, fw, fh, 720);
        p = PreviewFrame{std::move(small.rgb), seq, small.width, small.height};
      } else {
        // The pixels can be moved out because encoding has finished with them and nothing later in
        // the pass reads them.
        p = PreviewFrame{std::move(*rgb), seq, fw, fh};
      }
      {
        std::lock_guard lock(preview->mutex);
        preview->frame = std::move(p);
      }
      if (deps.repaint) deps.repaint();
    }
  }
  // 10. End: the grab thread has seen `running` cleared (or cleared it).
  running->store(false);
  // The thread must be joined before `grab` is destroyed, since destroying a joinable std::thread
  // terminates the process.
  if (grab) grab->join();
  // The grab thread's reason goes where the GUI looks once it has joined.
  std::optional<std::string> failure;
  {
    std::lock_guard lock(slot->mutex);
    failure = slot->failure;
  }
  if (failure) {
    std::lock_guard lock(preview->mutex);
    preview->failure = std::move(failure);
  }
}

void WorkerHandle::stop() {
  if (running_) running_->store(false);
  if (thread_) {
    // A moved-from handle may still hold an engaged optional around an empty thread, hence the
    // joinable test. The reset makes a second call do nothing.
    if (thread_->joinable()) thread_->join();
    thread_.reset();
  }
}

WorkerHandle spawn_camera_worker(VideoSender tx, std::shared_ptr<VideoSendState> state, CameraDeps deps) {
  auto preview = std::make_shared<PreviewSlot>();
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::optional<std::thread> thread;
  try {
    // The lambda is mutable so that its captures can be moved on into the loop. It shares
    // ownership of the flag and preview, which therefore outlive whichever of handle and thread
    // ends first.
    thread.emplace([running, state, tx = std::move(tx), preview, deps = std::move(deps)]() mutable {
      runtime::set_thread_name("talvorin-camera");
      camera_encode_loop(running, std::move(state), std::move(tx), preview, std::move(deps));
    });
  } catch (const std::system_error&) {
    // No thread: the handle says so and stop() has nothing to join.
  }
  return WorkerHandle(std::move(preview), std::move(running), std::move(thread));
}

}  // namespace video
