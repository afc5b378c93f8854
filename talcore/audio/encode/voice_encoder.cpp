#include "audio/encode/voice_encoder.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/base/audio_texts.h"
#include "audio/base/sample_math.h"
#include "audio/dsp/voice_gate.h"
#include "audio/base/wire_clock.h"
#include "clientlog/client_log.h"

namespace audio {

tl::expected<std::unique_ptr<VoiceEncoder>, std::string> VoiceEncoder::create(EncoderLinks links) {
  auto voice = OpusFrameEncoder::create(OpusApplication::Voip);
  if (!voice) return tl::unexpected(voice.error());
  auto ns = NoiseSuppressor::create();
  if (!ns) return tl::unexpected(ns.error());
  std::unique_ptr<VoiceEncoder> enc(new VoiceEncoder(std::move(links), std::move(*voice), std::move(*ns)));
  if (auto shared = OpusFrameEncoder::create(OpusApplication::Audio)) enc->pump_.encoder.emplace(std::move(*shared));
  return enc;
}

VoiceEncoder::VoiceEncoder(EncoderLinks links, OpusFrameEncoder voice, NoiseSuppressor ns)
    : links_(std::move(links)),
      voice_encoder_(std::move(voice)),
      denoiser_(std::move(ns)),
      dsp_(clock_ms(*links_.clock.mono)) {}

void VoiceEncoder::on_chunk(std::span<const std::int16_t> chunk, bool newest) noexcept {
  // One short copy under the prefs lock per chunk: it holds for every block
  // and frame of the chunk.
  const ChunkPrefs prefs = links_.prefs->read([](const state::VoicePrefs& p) {
    ChunkPrefs c{};
    c.mic_gain = p.mic_gain;
    c.noise_suppression = p.noise_suppression;
    c.agc = p.agc;
    c.high_pass = p.high_pass;
    c.echo_suppression = p.echo_suppression;
    c.muted = p.muted;
    c.vox_enabled = p.vox_enabled;
    c.voice_active = p.voice_active;
    c.vox_threshold = p.vox_threshold;
    c.hang_frames = state::vox_hangover_frames(p.vox_hangover_ms);
    return c;
  });
  const float mic_gain = prefs.mic_gain;
  const float out = links_.output_level->load(std::memory_order_relaxed);
  const bool amplify = mic_gain > kMicGainThreshold;
  const bool stale = idle_ && !newest;

  for (std::int16_t s : chunk) {
    pending_[pending_n_++] = amplify ? static_cast<float>(to_i16(static_cast<float>(s) * mic_gain)) : s;
    if (pending_n_ == kBlockSamples) {
      pending_n_ = 0;
      if (stale || can_idle(prefs)) {
        if (!idle_) enter_idle(prefs);
        idle_block(prefs, out);
      } else {
        if (idle_) leave_idle(prefs, out);
        run_block(prefs, out, pending_, Pass::Live);
      }
    }
  }
}

// Nothing of the frame would be sent or shown: push-to-talk up with voice
// activation off (on air), or muted; and the last frame's "speaking" has
// been told. Off air the chain still runs: speaking there is noticed.
bool VoiceEncoder::can_idle(const ChunkPrefs& prefs) const noexcept {
  if (last_sent_) return false;
  if (links_.ptt_hotkey->load(std::memory_order_relaxed) || links_.ptt_screen->load(std::memory_order_relaxed))
    return false;
  return prefs.muted || (prefs.voice_active && !prefs.vox_enabled);
}

void VoiceEncoder::enter_idle(const ChunkPrefs& prefs) noexcept {
  idle_ = true;
  // A frame in progress is one the gate would not send: it goes.
  frame_n_ = 0;
  probs_n_ = 0;
  history_n_ = 0;
  history_at_ = 0;
  idle_blocks_ = 0;
  idle_pump_turn_ = false;
  if (prefs.muted) hang_ = 0;  // as the gate does on mute
}

void VoiceEncoder::idle_block(const ChunkPrefs& prefs, float out) noexcept {
  if (links_.memo_buffer) links_.memo_buffer->append(pending_);
  history_[history_at_] = pending_;
  history_at_ = (history_at_ + 1) % kPrimeBlocks;
  history_n_ = std::min(history_n_ + 1, kPrimeBlocks);
  // The shared-sound pump's pace is one frame per two blocks, idle or not.
  idle_pump_turn_ = !idle_pump_turn_;
  if (!idle_pump_turn_)
    pump_broadcast_audio(links_.broadcast_queue, pump_, links_.shared_sound_tx, false, links_.outbox.get());
  if (links_.speaking_resend->exchange(false)) links_.speaking_tx.send(0);
  if (++idle_blocks_ >= kIdleLevelBlocks && history_n_ >= 2) {
    idle_blocks_ = 0;
    run_history(prefs, out, 2, Pass::Level);
  }
}

void VoiceEncoder::leave_idle(const ChunkPrefs& prefs, float out) noexcept {
  idle_ = false;
  run_history(prefs, out, history_n_, Pass::Prime);
  history_n_ = 0;
  history_at_ = 0;
}

// The newest `blocks` of the history (a whole number of frames), oldest
// first, through the chain without the gate.
void VoiceEncoder::run_history(const ChunkPrefs& prefs, float out, std::size_t blocks, Pass pass) noexcept {
  blocks = std::min(blocks, history_n_) / 2 * 2;
  frame_n_ = 0;
  probs_n_ = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    scratch_ = history_[(history_at_ + kPrimeBlocks - blocks + i) % kPrimeBlocks];
    run_block(prefs, out, scratch_, pass);
  }
}

void VoiceEncoder::on_timeout() noexcept {
  pump_broadcast_audio(links_.broadcast_queue, pump_, links_.shared_sound_tx, true, links_.outbox.get());
}

void VoiceEncoder::run_block(const ChunkPrefs& prefs, float out, std::span<float> x, Pass pass) noexcept {
  const bool live = pass == Pass::Live;
  ++blocks_cleaned_;
  const double ms_in = live ? mean_square(x) : 0.0;
  if (live && links_.memo_buffer) links_.memo_buffer->append(x);

  high_pass_.process(x, prefs.high_pass);
  ducker_.process(x, out, prefs.echo_suppression);
  float p = -1.0f;
  if (prefs.noise_suppression) p = denoiser_.process(x);

  if (live) {
    const double rms_out = std::sqrt(static_cast<double>(mean_square(x)));
    if (auto report = dsp_.add_block(std::sqrt(ms_in), rms_out,
                                     {prefs.noise_suppression, prefs.agc, prefs.high_pass, prefs.echo_suppression},
                                     clock_ms(*links_.clock.mono)))
      if (links_.outbox) links_.outbox->post(*report);
  }

  probs_[probs_n_++] = p;
  for (float v : x) frame_acc_[frame_n_++] = static_cast<float>(to_i16(v));
  if (frame_n_ == kFrameSamples) {
    frame_n_ = 0;
    run_frame(prefs, pass);
  }
}

void VoiceEncoder::run_frame(const ChunkPrefs& prefs, Pass pass) noexcept {
  agc_.process(frame_acc_, last_voice_, prefs.agc);
  for (std::size_t i = 0; i < kFrameSamples; ++i) frame16_[i] = to_i16(frame_acc_[i]);

  const float p = frame_probability(probs_n_ > 0 ? probs_[0] : -1.0f, probs_n_ > 1 ? probs_[1] : -1.0f);
  probs_n_ = 0;
  const double level = rms_full_scale(frame16_);
  if (pass != Pass::Prime) links_.mic_level->store(static_cast<float>(level), std::memory_order_relaxed);

  const bool voice = frame_is_voice(prefs.noise_suppression, p, static_cast<float>(level), prefs.vox_threshold);
  if (pass != Pass::Live) {
    last_voice_ = voice;  // the gain control's cue for the next frame
    return;
  }
  GateInput in;
  in.voice = voice;
  in.muted = prefs.muted;
  in.voice_active = prefs.voice_active;
  in.vox_enabled = prefs.vox_enabled;
  in.ptt = links_.ptt_hotkey->load(std::memory_order_relaxed) || links_.ptt_screen->load(std::memory_order_relaxed);
  in.hang_frames = prefs.hang_frames;
  const GateDecision d = decide_transmit(in, hang_);
  hang_ = d.hang;
  if (d.stamp_voice_off_air) {
    const std::uint64_t now = runtime::wall_ms(*links_.clock.wall);
    links_.prefs->set(&state::VoicePrefs::spoke_off_air_ms, now);
  }
  last_voice_ = voice;

  pump_broadcast_audio(links_.broadcast_queue, pump_, links_.shared_sound_tx, false, links_.outbox.get());

  if (links_.speaking_resend->exchange(false)) last_sent_ = !d.transmit;
  if (d.transmit != last_sent_) {
    links_.speaking_tx.send(d.transmit ? 1 : 0);
    last_sent_ = d.transmit;
  }

  if (d.transmit) {
    const int n = voice_encoder_.encode(frame16_, packet_buf_);
    if (n >= 0) {
      try {
        // The packet the session takes: a vector of the pool, which the
        // session hands back once it has sealed it; a fresh one only when
        // the pool has none left.
        Packet packet = links_.packet_pool ? links_.packet_pool->take() : Packet{};
        packet.assign(packet_buf_.begin(), packet_buf_.begin() + n);
        links_.voice_tx.send(std::move(packet));
      } catch (...) {
        // Out of memory for one packet: the frame is lost.
      }
    }
  }
}

void encoder_loop(std::shared_ptr<CaptureRing> capture, EncoderLinks links) {
  const BroadcastAudioQueue shared = links.broadcast_queue;
  const std::shared_ptr<LoopTurns> turns = links.turns;
  const std::shared_ptr<DiagnosticsOutbox> outbox = links.outbox;
  const std::shared_ptr<MemoBuffer> memo = links.memo_buffer;
  auto made = VoiceEncoder::create(std::move(links));
  if (!made) {
    clientlog::append_line(fmt::format(fmt::runtime(texts::kEncoderFailed), made.error()));
    return;
  }
  VoiceEncoder& enc = **made;
  WakeWord& wake = capture->wake();
  std::array<std::int16_t, kCaptureChunkMaxSamples> chunk{};
  using Clock = std::chrono::steady_clock;
  constexpr auto kPumpPace = std::chrono::milliseconds(kFrameMs);
  // A pump turn is due 20 ms after the last chunk or the last pump turn,
  // as the old 20 ms receive timeout had it.
  auto pump_due = Clock::now() + kPumpPace;
  for (;;) {
    const std::uint32_t seen = wake.seen();
    if (const auto n = capture->pop(chunk)) {
      enc.on_chunk(std::span<const std::int16_t>(chunk.data(), *n), capture->empty());
      pump_due = Clock::now() + kPumpPace;
      continue;
    }
    if (capture->closed()) break;
    // An idle chain needs no wake per chunk; a recording does (its stop
    // takes what has been appended so far).
    capture->set_quiet(enc.idle() && !(memo && memo->recording()));
    // Only whole frames leave on a timeout, so less than one waiting gives
    // the pump nothing to do: sleep until an input wakes the thread.
    const bool frames_waiting = shared.size() >= kFrameSamples;
    const auto now = Clock::now();
    if (frames_waiting && now >= pump_due) {
      enc.on_timeout();
      pump_due = now + kPumpPace;
      continue;
    }
    const auto wait = frames_waiting
                          ? std::chrono::ceil<std::chrono::milliseconds>(pump_due - now)
                          : kEncoderIdleWait;
    if (outbox) outbox->set_producer_idle(!frames_waiting);
    wake.wait_for(seen, wait);
    if (outbox) outbox->set_producer_idle(false);
    if (turns) turns->encoder.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace audio
