#pragma once
// The voice engine's numbers in one place, each with its unit and where it
// comes from. Inside the engine all audio is mono, 48000 Hz, signed 16-bit.

#include <cstddef>
#include <cstdint>

namespace audio {

inline constexpr int kSampleRateHz = 48000;
inline constexpr std::size_t kBlockSamples = 480;  // 10 ms: the cleaning stages' unit
inline constexpr std::size_t kFrameSamples = 960;  // 20 ms: gain control, gate and Opus unit
inline constexpr std::uint32_t kFrameMs = 20;

// Opus output limit per packet (bytes); also the size of each encoder's
// output buffer.
inline constexpr std::size_t kOpusMaxPacketBytes = 4000;
inline constexpr int kOpusExpectedLossPercent = 15;

// ---- capture chain ----
// A gain at or below this leaves the microphone untouched (a gain below 1.0
// included: the slider only ever amplifies).
inline constexpr float kMicGainThreshold = 1.001f;
// First-order high-pass at 80 Hz: a = e^(-2*pi*80/48000).
inline constexpr float kHighPassCoefficient = 0.98958266f;
// Echo ducking: no ducking below this playback level (i16 RMS scale); the
// duck gain never goes below kDuckFloor and recovers 15 % of the distance
// per block.
inline constexpr float kDuckMinOutputLevel = 150.0f;
inline constexpr float kDuckFloor = 0.3f;
inline constexpr float kDuckRecovery = 0.15f;
// Automatic gain: aim at RMS 0.12 of full scale within gains 0.3..8; the
// gain falls half the distance per frame and rises 2 % of it per voiced
// frame; at or below level 0.005 it holds.
inline constexpr float kAgcTargetRms = 0.12f;
inline constexpr float kAgcMinGain = 0.3f;
inline constexpr float kAgcMaxGain = 8.0f;
inline constexpr float kAgcFallStep = 0.5f;
inline constexpr float kAgcRiseStep = 0.02f;
inline constexpr float kAgcMinLevel = 0.005f;
// Voice gate: a frame is voice when the suppressor's speech probability
// exceeds this (when it gives one), else when its RMS exceeds vox_threshold.
inline constexpr float kVoiceProbabilityThreshold = 0.6f;
// Voice-message recording stops growing at 60 s.
inline constexpr std::size_t kMemoMaxSamples = 2'880'000;
// "[dsp]" line: evaluated every 500 blocks (5 s of audio), written at least
// every 60 s or when the flags or the level ratio change.
inline constexpr std::uint32_t kDspEvalBlocks = 500;
inline constexpr std::uint64_t kDspMaxSilenceMs = 60'000;

// The capture ring between the capture callback and the encoder: 4 s of
// samples. A source with a fixed latency hands out its whole latency in one
// read (PulseAudio's sine source: 2 s, cut into ten 9600-sample chunks
// pushed at once); the ring holds two such reads while the encoder, which
// drains it chunk by chunk, catches up. A chunk finding it full is dropped.
inline constexpr std::size_t kCaptureRingSamples = 4 * 48'000;

// ---- shared sound ----
inline constexpr std::size_t kBroadcastQueueMaxSamples = 24'000;  // 0.5 s
inline constexpr std::uint64_t kAppTxLogEveryFrames = 150;        // 3 s of sound

// ---- mixer ----
inline constexpr std::uint32_t kMixerWaitMs = 5;         // packet wait per pass
inline constexpr std::uint32_t kStreamExpiryMs = 10'000;  // forget a silent stream
inline constexpr std::uint32_t kTimingRecalcMs = 250;
inline constexpr std::uint32_t kLatenessWindowMs = 5'000;
inline constexpr std::size_t kLatenessHistory = 400;
inline constexpr std::int32_t kLatenessRestartMs = 1'000;
inline constexpr std::int32_t kLatenessRestartUnstampedMs = 100;
inline constexpr std::uint32_t kLateEpisodeMs = 300;    // a concealed frame whose packet came this soon was late
inline constexpr float kSpikeStepMs = 20.0f;
inline constexpr float kSpikeMaxMs = 60.0f;
inline constexpr float kTargetDecayPerMs = 0.01f;      // 10 ms per second
inline constexpr float kTargetMaxMs = 300.0f;
inline constexpr float kBaseMarginMs = 20.0f;          // p95 lateness + 20 ms
inline constexpr std::uint32_t kMaxRepairGap = 4;      // g = seq - last - 2; 1..5 frames missing
inline constexpr std::uint32_t kStarvedFramesBeforeRebuffer = 4;
inline constexpr std::uint32_t kMaxExtraOutputFrames = 4;
inline constexpr std::uint32_t kUnderrunLogMaxExtra = 3;
inline constexpr std::uint64_t kExtraOutputDecayMs = 300'000;
inline constexpr std::uint64_t kLateWaitMs = 20;       // wait for a late frame above base depth
inline constexpr std::uint64_t kStatsWindowMs = 3'000;
inline constexpr std::uint64_t kStatsQuietLogMs = 60'000;
inline constexpr std::uint64_t kStatsTelemetryMs = 300'000;
inline constexpr std::uint64_t kStallMinReceived = 50;
inline constexpr std::uint32_t kStallWindows = 2;
inline constexpr std::uint32_t kDelayTotalLogMs = 251;
// Preallocated streams: 64 senders with voice and shared sound each.
inline constexpr std::size_t kMaxStreams = 128;
// Deepest stream queue: the 300 ms target cap (15 frames), plus one packet's
// worth of repairs (5 concealed, 1 FEC) and its own frame before the trim.
inline constexpr std::size_t kStreamQueueSamples = (15 + 7) * kFrameSamples;
// The playback ring's base depth is max(playback_frames, 2); a hand-edited
// value is held to this many frames so the ring's capacity stays fixed.
inline constexpr std::uint32_t kMaxBaseOutputFrames = 20;
inline constexpr std::size_t kPlaybackRingSamples =
    (kMaxBaseOutputFrames + kMaxExtraOutputFrames + 1) * kFrameSamples;

// ---- tones ----
inline constexpr std::size_t kToneRingResetSamples = 48'000;  // a backlog of more than 1 s is dropped
inline constexpr std::size_t kToneRingSamples = 65'536;

}  // namespace audio
