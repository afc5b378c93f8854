#pragma once
// The microphone's road on the thread "talvorin-encoder": gain, then per
// 10 ms block high-pass, echo ducking and noise suppression, then per 20 ms
// frame automatic gain, the transmission gate and Opus (VOIP). It also
// records voice messages, publishes the mic level, keeps the "[dsp]" figures
// and drives the shared-sound pump.
//
// Thread contract: VoiceEncoder belongs to the encoder thread. What it shares
// (prefs, the atomic cells, the memo buffer, the broadcast queue, the
// senders) is thread-safe on its own.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "audio/base/audio_constants.h"
#include "audio/dsp/auto_gain.h"
#include "audio/encode/broadcast_audio_pump.h"
#include "audio/encode/broadcast_audio_queue.h"
#include "audio/base/capture_ring.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "audio/base/diagnostics.h"
#include "audio/dsp/dsp_meter.h"
#include "audio/dsp/echo_ducker.h"
#include "audio/dsp/high_pass_filter.h"
#include "audio/encode/memo_buffer.h"
#include "audio/dsp/noise_suppressor.h"
#include "audio/base/opus_codec.h"
#include "audio/base/packet_pool.h"
#include "state/settings/voice_prefs.h"

namespace audio {

using CaptureChunk = std::vector<std::int16_t>;
using Packet = std::vector<std::uint8_t>;

struct EncoderLinks {
  runtime::Sender<Packet> voice_tx;                // one Opus packet per transmitted frame
  runtime::Sender<Packet> shared_sound_tx;         // the pump's packets
  runtime::Sender<std::uint8_t> speaking_tx;       // 1 when transmission starts, 0 when it stops
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<std::atomic<bool>> ptt_hotkey, ptt_screen, speaking_resend;
  std::shared_ptr<std::atomic<float>> mic_level;     // full-scale RMS of each frame
  std::shared_ptr<std::atomic<float>> output_level;  // the mixer's, i16 RMS scale
  BroadcastAudioQueue broadcast_queue;
  std::shared_ptr<MemoBuffer> memo_buffer;
  std::shared_ptr<DiagnosticsOutbox> outbox;  // "[dsp]" and "[app-tx]" reports
  runtime::Clocks clock = runtime::Clocks::system();
  std::shared_ptr<LoopTurns> turns;  // optional: counts the loop's wake-ups
  // Optional: vectors for the voice packets, given back by the session once
  // sealed; without it each transmitted frame allocates its packet.
  std::shared_ptr<PacketPool> packet_pool;
};

// The idle chain: how much history primes the cleaning stages at a press
// (200 ms: the high-pass and ducker settle within a block, the noise
// suppressor's estimate follows within this), and how often the mic level
// is refreshed meanwhile (every 250 ms).
inline constexpr std::size_t kPrimeBlocks = 20;
inline constexpr std::size_t kIdleLevelBlocks = 25;
// The capture ring's wake while the chain idles: once per idle level.
inline constexpr std::size_t kIdleWakeSamples = kIdleLevelBlocks * kBlockSamples;

class VoiceEncoder {
 public:
  // Fails with libopus's text when the voice encoder cannot be made (or the
  // suppressor's, when speexdsp cannot start). The shared-sound encoder is
  // optional: without it the pump does nothing.
  static tl::expected<std::unique_ptr<VoiceEncoder>, std::string> create(EncoderLinks links);

  // Real-time: encoder thread, once per capture chunk (any length).
  // No allocation (but the packet handed to the session when the packet
  // pool has none to lend), no blocking lock
  // beyond the short prefs copy, no logging, no exceptions. The voice
  // switches are copied once for the whole chunk.
  //
  // With push-to-talk up and voice activation off (or muted) nobody hears
  // the microphone: the chain then idles. Blocks only go to the memo
  // recording and a short history, the shared-sound pump keeps its pace, and
  // every kIdleLevelBlocks the newest frame of the history is cleaned to
  // publish the mic level (the bar's few visible steps a second). The block
  // that ends the idle (a press) first has the history run through the
  // cleaning stages, so its frame leaves as clean as a chain that never
  // stopped. `newest` false: a chunk that waited in the ring behind newer
  // ones; while idle it only fills the history (it came before whatever
  // ends the idle, and is not sent late).
  void on_chunk(std::span<const std::int16_t> chunk, bool newest = true) noexcept;
  // True while the chain idles (the loop then lets the capture ring stop
  // waking it for every chunk).
  bool idle() const noexcept { return idle_; }
  // Real-time: encoder thread, when no chunk came for 20 ms while whole
  // shared frames wait; drains them.
  void on_timeout() noexcept;

  // For tests: figures of the stages.
  float agc_gain() const noexcept { return agc_.gain(); }
  float duck_gain() const noexcept { return ducker_.gain(); }
  std::size_t pending_samples() const noexcept { return pending_n_; }
  // Blocks that went through the cleaning stages (live, primed or for the
  // idle level).
  std::uint64_t blocks_cleaned() const noexcept { return blocks_cleaned_; }

 private:
  // The chain's copy of the voice preferences, taken once per chunk.
  struct ChunkPrefs {
    float mic_gain;
    bool noise_suppression, agc, high_pass, echo_suppression, muted, vox_enabled, voice_active;
    float vox_threshold;
    std::uint32_t hang_frames;
  };
  // Live: today's block, gated and sent. Prime: the cleaning stages and
  // the gain control only (states brought up to date, nothing published).
  // Level: as Prime, then the frame's level is published.
  enum class Pass { Live, Prime, Level };
  VoiceEncoder(EncoderLinks links, OpusFrameEncoder voice, NoiseSuppressor ns);
  bool can_idle(const ChunkPrefs& prefs) const noexcept;
  void enter_idle(const ChunkPrefs& prefs) noexcept;
  void idle_block(const ChunkPrefs& prefs, float out) noexcept;
  void leave_idle(const ChunkPrefs& prefs, float out) noexcept;
  void run_history(const ChunkPrefs& prefs, float out, std::size_t blocks, Pass pass) noexcept;
  void run_block(const ChunkPrefs& prefs, float out, std::span<float> x, Pass pass) noexcept;
  void run_frame(const ChunkPrefs& prefs, Pass pass) noexcept;

  EncoderLinks links_;
  OpusFrameEncoder voice_encoder_;
  BroadcastPumpState pump_;
  NoiseSuppressor denoiser_;
  HighPassFilter high_pass_;
  EchoDucker ducker_;
  AutoGain agc_;
  DspMeter dsp_;

  std::array<float, kBlockSamples> pending_{};
  std::size_t pending_n_ = 0;
  std::array<float, kFrameSamples> frame_acc_{};
  std::size_t frame_n_ = 0;
  std::array<float, 2> probs_{-1.0f, -1.0f};  // one per block of the frame in progress
  std::size_t probs_n_ = 0;
  std::array<std::int16_t, kFrameSamples> frame16_{};
  std::array<std::uint8_t, kOpusMaxPacketBytes> packet_buf_{};

  // The idle chain's history: the newest blocks, as they came (after the
  // mic gain), oldest at history_at_ once full.
  std::array<std::array<float, kBlockSamples>, kPrimeBlocks> history_{};
  std::size_t history_at_ = 0, history_n_ = 0;
  std::array<float, kBlockSamples> scratch_{};
  std::size_t idle_blocks_ = 0;  // since the last idle level
  bool idle_ = false;
  bool idle_pump_turn_ = false;  // a frame's first block seen
  std::uint64_t blocks_cleaned_ = 0;

  bool last_voice_ = false;
  std::uint32_t hang_ = 0;
  bool last_sent_ = false;
};

// The encoder thread's waits. While whole shared frames wait, a turn comes
// at least every 20 ms (the pump's pace); otherwise the thread sleeps on its
// inputs (a capture chunk, shared sound, the ring's close) with this long
// safety timeout.
inline constexpr std::chrono::milliseconds kEncoderIdleWait{10000};

// The thread body: runs until the capture ring is closed and drained. When
// the voice encoder cannot be made it logs "[audio] не создан
// Opus-энкодер: {}" and returns at once. The broadcast queue should bump
// the ring's wake word (BroadcastAudioQueue's constructor) so shared sound
// wakes an idle encoder.
void encoder_loop(std::shared_ptr<CaptureRing> capture, EncoderLinks links);

}  // namespace audio
