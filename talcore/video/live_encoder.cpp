/*
 * Takes one NV12 picture per call through a hardware or software encoder and passes the results to
 * a channel, adapting to viewer loss as it goes. A congestion figure becomes a step from 0 to 3,
 * which scales a bit rate computed from picture size, frame rate and codec. Each call then keeps
 * the encoder, retunes it in place or replaces it, before deciding on a key frame and encoding.
 * LiveEncoder carries the encoder and its timers between calls, while VideoSendState carries the
 * loss figures and key-frame bookkeeping in atomics shared with other threads.
 */
#include "video/live_encoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "clientlog/tags.h"

namespace video {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

void emit(const hevc::LogSink& log, std::string_view line) {
  if (log)
    log(line);
  else
    clientlog::append_line(line);
}

std::uint32_t saturate_u32(double v) {
  // Written as a negation so that NaN gives 0 too; converting NaN or an out-of-range double to an
  // integer is undefined behaviour.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}


std::uint64_t ms_since_epoch(const VideoSendState& s, runtime::MonoTime now) {
  const auto d = duration_cast<milliseconds>(now - s.epoch).count();
  return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

}  // namespace

std::shared_ptr<VideoSendState> new_send_state(runtime::MonotonicClock& clock) {
  return std::make_shared<VideoSendState>(clock.now());
}

// The clamp comes before the step factor, so congestion can push the result below 1 Mbit/s.
// 1920x1080 at 30 fps in H.264 gives 4,976,640 bit/s, and step 1 brings that to about 2.74 Mbit/s.
std::uint32_t target_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint8_t codec, std::uint8_t step) {
  const double k = codec == 2 ? 0.055 : 0.08;
  double base = double(fps) * (double(height) * double(width)) * k;
  base = std::clamp(base, 1'000'000.0, 60'000'000.0);
  const std::uint32_t clamped = saturate_u32(base);
  return saturate_u32(double(clamped) * kStepFactor[std::min<std::uint8_t>(step, 3)]);
}

std::uint8_t raw_step(std::uint8_t c) { return c > 25 ? 3 : c > 15 ? 2 : c > 5 ? 1 : 0; }

// The thresholds for leaving a step lie below those for entering it, so a figure hovering at a
// border doesn't flip the encoder. From step 3, a figure of 20 stays at 3 although its raw step is
// 2; 17 gives 2, and so does 0.
std::uint8_t congestion_step(std::uint8_t c, bool has_encoder, std::uint8_t running) {
  const std::uint8_t raw = raw_step(c);
  if (!has_encoder || raw >= running) return raw;
  switch (running) {
    case 3: return c >= 18 ? 3 : 2;
    case 2: return c >= 8 ? 2 : 1;
    case 1: return c >= 2 ? 1 : 0;
    default: return raw;
  }
}

tl::expected<std::size_t, hevc::Error> encode_and_send(LiveEncoder& live, VideoSendState& state, VideoKind kind,
                                                       std::uint8_t codec, std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t fps, std::span<const std::uint8_t> nv12,
                                                       const VideoSender& tx) {
  runtime::MonotonicClock& clock = *live.clock;
  const auto now = clock.now();
  const bool has = live.created_at.has_value() && live.encoder.has_value();
  // 1. The step.
  const std::uint8_t step = congestion_step(state.congestion.load(std::memory_order_relaxed), has, live.step);
  bool recreate = !has;
  if (has) {
    // 2. Size tracking.
    const bool same_size = width == live.width && height == live.height;
    bool size_due = false;
    if (same_size) {
      live.pending_since.reset();
    } else if (live.pending_since && live.pending_size == std::pair{width, height}) {
      size_due = now - *live.pending_since >= milliseconds(300);
    } else {
      // Another size restarts the wait, so a window being dragged larger causes one re-creation
      // after it has settled for 300 ms, not one per picture.
      live.pending_size = {width, height};
      live.pending_since = now;
    }
    // 3. Live bit rate change.
    if (step != live.step && codec == live.codec && same_size && runtime::whole_seconds(now - live.last_bitrate_change) >= 1) {
      const std::uint32_t br = target_bitrate(width, height, fps, codec, step);
      // A refusal leaves step and timer untouched: the next picture tries again, and the age rules
      // below may replace the encoder instead. Success makes the steps equal, so those rules no
      // longer fire.
      if (hevc::set_codec_value(*live.encoder, br)) {
        emit(live.log, fmt::format(clientlog::tagged<clientlog::tags::kVideoTx, "битрейт на лету: ступень {} → {}, {:.1f} Мбит/с (без пересоздания)">(), live.step, step,
                                   br / 1'000'000.0));
        live.step = step;
        live.last_bitrate_change = now;
      }
    }
    // 4. Re-creation.
    const auto age = runtime::whole_seconds(now - *live.created_at);
    if (codec != live.codec || size_due)
      recreate = true;
    else if (step > live.step && age >= 2)
      recreate = true;
    else if (step < live.step && age >= 20)
      recreate = true;
    if (!recreate && !same_size) return std::size_t{0};  // a size change not yet due
  }
  if (recreate) {
    // 5. Creation.
    if (codec == 0) return tl::unexpected(hevc::Error{platform::kCodecFail, "кодек не задан"});
    // The old encoder is released before the new one is requested. If creation fails, created_at
    // stays empty and the next call starts here again.
    live.reset();
    const auto c = codec == 1 ? hevc::Codec::H264 : hevc::Codec::Hevc;
    const std::uint32_t br = target_bitrate(width, height, fps, codec, step);
    const auto t0 = clock.now();
    auto made = hevc::create_encoder(width, height, fps, br, c, live.factory, live.log);
    if (!made) return tl::unexpected(made.error());
    const auto took = duration_cast<milliseconds>(clock.now() - t0).count();
    emit(live.log, fmt::format(clientlog::tagged<clientlog::tags::kVideoTx, "энкодер {} {} {}x{}@{} битрейт {:.1f} Мбит/с ступень_потерь={} (создан за {}мс)">(),
                               kind == VideoKind::Camera ? "Camera" : "Screen", hevc::codec_name(c), width, height, fps,
                               br / 1'000'000.0, step, took));
    live.encoder.emplace(std::move(*made));
    live.created_at = now;
    live.last_bitrate_change = now;
    live.pending_since.reset();
    live.width = width;
    live.height = height;
    live.fps = fps;
    live.codec = codec;
    live.step = step;
    // At least 1, because 0 means no key frame yet. Counting from creation also delays the first
    // forced one.
    state.last_keyframe_ms.store(std::max<std::uint64_t>(ms_since_epoch(state, now), 1), std::memory_order_relaxed);
    state.keyframe_request.exchange(0);
  }
  // 6. Forced key frame.
  bool force = false;
  const std::uint8_t loss = state.loss.load(std::memory_order_relaxed);
  if ((loss > 2 && loss < 90) || state.keyframe_request.load(std::memory_order_relaxed) != 0) {
    const std::uint64_t last = state.last_keyframe_ms.load(std::memory_order_relaxed);
    const std::uint64_t ms = ms_since_epoch(state, now);
    const std::uint64_t since = ms > last ? ms - last : 0;
    // Key frames are costly, so higher steps space them wider. At step 2, a request 1,200 ms after
    // the last one stays set and is served by a picture from 1,500 ms on.
    const std::uint64_t interval = live.step <= 1 ? 500 : 1'500;
    if (last == 0 || since >= interval) {
      // Every encoder here takes a forced IDR through the picture itself;
      // a refusal would surface as an encode error below.
      force = true;
      state.last_keyframe_ms.store(std::max<std::uint64_t>(ms, 1), std::memory_order_relaxed);
      state.keyframe_request.exchange(0);
    }
  }
  // 7. Encode.
  auto out = live.encoder->encode(nv12, force);
  if (!out) return tl::unexpected(out.error());
  // 8. Queue every output; a closed channel drops them, their bytes count.
  // A full queue (the network side is behind) refuses a frame: the viewers
  // then miss what it referred to, so the next one is a key frame.
  std::size_t bytes = 0;
  for (auto& p : *out) {
    // Counted before the move below empties the buffer.
    bytes += p.data.size();
    if (tx.try_send(net::EncodedVideoFrame{static_cast<std::uint8_t>(kind), p.key, codec, 0, std::move(p.data)}) ==
        runtime::SendResult::Full)
      state.keyframe_request.store(1, std::memory_order_relaxed);
  }
  return bytes;
}

}  // namespace video
