#pragma once
// The send side shared by the camera and screen threads: the program's one
// VideoSendState (viewer wishes and key-frame bookkeeping, all atomics),
// the per-thread LiveEncoder, the bit rate ladder and encode_and_send,
// which sizes, re-creates or live-tunes the encoder, forces key frames and
// queues every output for the session loop.
//
// Thread contract: VideoSendState fields are independent relaxed atomics
// (GUI thread writes the viewer fields, capture threads the bookkeeping).
// A LiveEncoder and its encode_and_send calls belong to one capture thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <tl/expected.hpp>

#include "net/commands/video_frames.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "video/hevc.h"

namespace video {

enum class VideoKind : std::uint8_t { Camera = 0, Screen = 1 };

struct VideoSendState {
  explicit VideoSendState(runtime::MonoTime epoch_) : epoch(epoch_) {}
  const runtime::MonoTime epoch;                    // time base of last_keyframe_ms
  std::atomic<std::uint64_t> last_keyframe_ms{0};   // 0 never; stored values are ≥ 1
  std::atomic<std::uint32_t> max_dim{0};            // 0: no request
  std::atomic<std::uint8_t> level{2};               // 1–5
  std::atomic<std::uint8_t> codec_pref{1};          // 1 H.264, 2 HEVC
  std::atomic<std::uint8_t> keyframe_request{0};    // cleared only by an atomic swap
  std::atomic<std::uint8_t> congestion{0};          // 0–100, mean viewer loss
  std::atomic<std::uint8_t> loss{0};                // 0–100, worst viewer loss
};

std::shared_ptr<VideoSendState> new_send_state(runtime::MonotonicClock& clock = runtime::steady_clock());

using VideoSender = runtime::Sender<net::EncodedVideoFrame>;

// The ladder's factors for steps 0–3.
inline constexpr double kStepFactor[4] = {1.0, 0.55, 0.35, 0.2};

// fps × h × w × k (k 0.055 for HEVC, 0.08 otherwise), clamped to 1–60
// Mbit/s, then times the step's factor; bits per second.
std::uint32_t target_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint8_t codec, std::uint8_t step);

// The step straight from the congestion figure (rising is immediate).
std::uint8_t raw_step(std::uint8_t congestion);
// With hysteresis: falling goes at most one step below the running one.
std::uint8_t congestion_step(std::uint8_t congestion, bool has_encoder, std::uint8_t running_step);

struct LiveEncoder {
  std::optional<runtime::MonoTime> created_at;  // absent: no encoder
  runtime::MonoTime last_bitrate_change{};
  std::pair<std::uint32_t, std::uint32_t> pending_size{0, 0};
  std::optional<runtime::MonoTime> pending_since;
  std::optional<hevc::Encoder> encoder;
  std::uint32_t width = 0, height = 0, fps = 0;
  std::uint8_t codec = 0;
  std::uint8_t step = 0;

  // Seams: the clock every rule reads, where encoders come from, where the
  // log lines go (default clientlog).
  runtime::MonotonicClock* clock = &runtime::steady_clock();
  hevc::EncoderFactory factory;
  hevc::LogSink log;

  // Drops the encoder; the next picture creates a new one.
  void reset() {
    encoder.reset();
    created_at.reset();
  }
};

// One NV12 picture (width, height multiples of 16; width × height × 3 / 2
// bytes). The bytes of all outputs, 0 when skipped or nothing came out yet.
tl::expected<std::size_t, hevc::Error> encode_and_send(LiveEncoder& live, VideoSendState& state, VideoKind kind,
                                                       std::uint8_t codec, std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t fps, std::span<const std::uint8_t> nv12,
                                                       const VideoSender& tx);

}  // namespace video
