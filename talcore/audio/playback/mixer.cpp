#include "audio/playback/mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "audio/base/wire_clock.h"
#include "audio/base/opus_codec.h"
#include "audio/base/sample_math.h"
#include "runtime/process_wide.h"

namespace audio {

// Index of this file (grep "[SECTION]"):
//   PROCESS-WIDE READINGS
//   HELPERS
//   STREAMS
//   PACKETS IN
//   MIXING
//   END OF PASS AND STATISTICS
//   READINGS
//   THE LOOP

// ============================================================
// [SECTION] PROCESS-WIDE READINGS
// the delay breakdown and the stall flag other threads read
// ============================================================

namespace {
struct OutputStalled {
  std::atomic<bool> flag{false};
};
}  // namespace

VoiceDelayBreakdown& voice_delay_breakdown() { return runtime::process_wide<VoiceDelayBreakdown>(); }

std::atomic<bool>& output_stalled() { return runtime::process_wide<OutputStalled>().flag; }

// ============================================================
// [SECTION] HELPERS
// the stream queue and the sample arithmetic
// ============================================================

namespace {

// Fixed-capacity FIFO of decoded samples; pushing past capacity drops the
// oldest (the per-packet trim keeps it well below that). Its storage is left
// uninitialised (only the first size() samples are ever read): the mixer
// owns 128 slots of some 43 KiB each, and zeroing them made all of that
// resident though an idle program plays no stream.
class StreamQueue {
 public:
  std::size_t size() const noexcept { return size_; }
  void clear() noexcept { head_ = size_ = 0; }
  void push(std::span<const std::int16_t> s) noexcept {
    for (std::int16_t v : s) {
      if (size_ == kStreamQueueSamples) drop(1);
      data_[(head_ + size_) % kStreamQueueSamples] = v;
      ++size_;
    }
  }
  void drop(std::size_t n) noexcept {
    n = std::min(n, size_);
    head_ = (head_ + n) % kStreamQueueSamples;
    size_ -= n;
  }
  std::int16_t at(std::size_t i) const noexcept { return data_[(head_ + i) % kStreamQueueSamples]; }

 private:
  std::size_t head_ = 0, size_ = 0;
  std::array<std::int16_t, kStreamQueueSamples> data_;
};

std::int32_t gain_to_i32(float v) noexcept {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t sat_add(std::int32_t a, std::int32_t b) noexcept {
  const std::int64_t s = std::int64_t{a} + b;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool payload_decodable(std::size_t n) noexcept {
  return n >= 1 && n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

// ============================================================
// [SECTION] STREAMS
// a slot per stream: its state, lookup, creation, forgetting
// ============================================================

struct Mixer::Stream {
  bool used = false;
  std::uint64_t key = 0;
  OpusDecoder* decoder_mem = nullptr;  // this slot's storage
  bool has_decoder = false;
  bool has_queue = false;
  bool has_last_seq = false;
  std::uint32_t last_seq = 0;
  std::uint32_t last_seen = 0;
  bool playing = false;
  std::uint32_t starved = 0;
  StreamTiming timing;
  // Copied from the prefs each pass.
  bool heard = true;
  float gain = 1.0f;
  // Last, so that a slot nobody uses touches only its first page.
  StreamQueue queue;
};

Mixer::Mixer(MixerLinks links, std::uint64_t now_ms)
    : links_(std::move(links)), decay_since_(now_ms), window_start_(now_ms) {
  // Default- rather than value-initialised: the members' initialisers run,
  // but the queues' sample storage is not zeroed (see StreamQueue).
  streams_ = std::make_unique_for_overwrite<Stream[]>(kMaxStreams);
  decoder_stride_ = (opus_decoder_bytes() + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  // Left uninitialised: a slot's decoder is set up (opus_decoder_reset)
  // before its first use, and slots are taken from the front, so the pages
  // of slots no stream ever used (most of 128 x ~43 KiB) are never touched
  // and never become resident.
  decoder_storage_ = std::make_unique_for_overwrite<std::max_align_t[]>(decoder_stride_ * kMaxStreams);
  for (std::size_t i = 0; i < kMaxStreams; ++i)
    streams_[i].decoder_mem = reinterpret_cast<OpusDecoder*>(decoder_storage_.get() + i * decoder_stride_);
}

Mixer::~Mixer() = default;

Mixer::Stream* Mixer::find(std::uint64_t key) noexcept {
  // A linear scan of at most 128 slots beats hashing at this size and needs
  // no allocation.
  for (std::size_t i = 0; i < kMaxStreams; ++i)
    if (streams_[i].used && streams_[i].key == key) return &streams_[i];
  return nullptr;
}

const Mixer::Stream* Mixer::find(std::uint64_t key) const noexcept {
  return const_cast<Mixer*>(this)->find(key);
}

Mixer::Stream* Mixer::create(std::uint64_t key, std::uint32_t now) noexcept {
  for (std::size_t i = 0; i < kMaxStreams; ++i) {
    Stream& s = streams_[i];
    if (s.used) continue;
    s.key = key;
    start_afresh(s, now);
    return &s;
  }
  return nullptr;
}

void Mixer::start_afresh(Stream& s, std::uint32_t now) noexcept {
  OpusDecoder* mem = s.decoder_mem;
  const std::uint64_t key = s.key;
  s.~Stream();
  new (&s) Stream();
  s.decoder_mem = mem;
  s.used = true;
  s.key = key;
  s.last_seen = now;
}

void Mixer::forget_all() noexcept {
  for (std::size_t i = 0; i < kMaxStreams; ++i) streams_[i].used = false;
  waiting_ = false;
}

void Mixer::forget_user(std::uint64_t user_id) noexcept {
  for (std::size_t i = 0; i < kMaxStreams; ++i)
    if (streams_[i].used && key_user(streams_[i].key) == key_user(user_id)) streams_[i].used = false;
}

bool Mixer::any_playing() const noexcept {
  for (std::size_t i = 0; i < kMaxStreams; ++i)
    if (streams_[i].used && streams_[i].playing) return true;
  return false;
}

// ============================================================
// [SECTION] PACKETS IN
// a pass begins, packets are taken in, silent streams expire
// ============================================================

void Mixer::begin_pass(std::uint64_t now_ms) noexcept {
  const auto [jitter, playback] = links_.prefs->read(
      [](const state::VoicePrefs& p) { return std::pair{p.jitter_ms, p.playback_frames}; });
  // A hand-edited jitter above the 300 ms cap would leave the target range
  // [jitter, 300] empty; the cap wins.
  jitter_ms_ = std::min<std::uint32_t>(jitter, static_cast<std::uint32_t>(kTargetMaxMs));
  base_frames_ = std::min(playback < 3 ? 2u : playback, kMaxBaseOutputFrames);
  if (extra_frames_ > 0 && now_ms - decay_since_ >= kExtraOutputDecayMs) {
    --extra_frames_;
    decay_since_ = now_ms;
  }
}

void Mixer::on_packet(const ReceivedVoicePacket& p, std::uint64_t now_ms) noexcept {
  switch (p.reset) {
    case StreamReset::All:
      forget_all();
      return;
    case StreamReset::User:
      forget_user(p.user_id);
      return;
    case StreamReset::None:
      break;
  }
  const std::uint32_t now = clock32(now_ms);
  ++stats_.received;
  const std::uint64_t key = stream_key(p.user_id, p.shared);
  const std::int32_t transit = packet_transit(p.recv_ms, p.send_ms, p.seq);

  Stream* s = find(key);
  if (s && s->has_last_seq && s->last_seq - p.seq > kSeqRestartFrames &&
      static_cast<std::int32_t>(p.seq - s->last_seq) < 0) {
    // Far below the last: a sender that started again (see
    // kSeqRestartFrames), not a late packet.
    const std::uint32_t last = s->last_seq;
    start_afresh(*s, now);
    s->timing = StreamTiming::first(transit, now);
    ++restarts_;
    ++restarts_unlogged_;
    if (!last_restart_line_ || now_ms - *last_restart_line_ >= kStreamRestartLogMs) {
      if (links_.outbox) links_.outbox->post(StreamRestartReport{p.user_id, p.shared, p.seq, last, restarts_unlogged_});
      last_restart_line_ = now_ms;
      restarts_unlogged_ = 0;
    }
  }
  if (!s) {
    s = create(key, now);
    if (!s) {
      ++full_drops_;
      if (links_.outbox) links_.outbox->count_packet_without_slot();
      return;
    }
    s->timing = StreamTiming::first(transit, now);
  }
  timing_on_packet(s->timing, transit, p.send_ms != 0, now, jitter_ms_, stats_);
  const std::size_t cap = std::size_t{stream_frames(&s->timing, jitter_ms_)} * kFrameSamples;

  if (s->has_last_seq && (p.seq == s->last_seq || static_cast<std::int32_t>(p.seq - s->last_seq) < 0)) {
    ++stats_.duplicates;
    s->last_seen = now;
    return;
  }
  if (!s->has_decoder) s->has_decoder = opus_decoder_reset(s->decoder_mem) == 0;

  if (s->has_last_seq && s->has_decoder) {
    const std::uint32_t gap = p.seq - s->last_seq - 2;
    if (gap <= kMaxRepairGap) {
      for (std::uint32_t i = 0; i < gap; ++i) {
        const int n = opus_decode_frame(s->decoder_mem, {}, false, decode_buf_);
        if (n > 0) {
          ++stats_.plc;
          ++stats_.holes;
          s->has_queue = true;
          s->queue.push(std::span(decode_buf_).first(static_cast<std::size_t>(n)));
        }
      }
      if (payload_decodable(p.opus.size())) {
        const int n = opus_decode_frame(s->decoder_mem, p.opus, true, decode_buf_);
        if (n > 0) {
          ++stats_.fec;
          s->has_queue = true;
          s->queue.push(std::span(decode_buf_).first(static_cast<std::size_t>(n)));
        }
      }
    }
  }
  s->has_last_seq = true;
  s->last_seq = p.seq;

  if (!payload_decodable(p.opus.size()) || !s->has_decoder) {
    ++stats_.errors;
  } else {
    const int n = opus_decode_frame(s->decoder_mem, p.opus, false, decode_buf_);
    if (n < 0) {
      ++stats_.errors;
    } else {
      ++stats_.decoded;
      s->has_queue = true;
      s->queue.push(std::span(decode_buf_).first(static_cast<std::size_t>(n)));
      if (s->queue.size() > cap) {
        s->queue.drop(s->queue.size() - cap);
        ++stats_.cuts;
      }
    }
  }
  s->last_seen = now;
}

void Mixer::expire(std::uint32_t now) noexcept {
  for (std::size_t i = 0; i < kMaxStreams; ++i) {
    Stream& s = streams_[i];
    if (s.used && now - s.last_seen > kStreamExpiryMs) s.used = false;
  }
}

// ============================================================
// [SECTION] MIXING
// the mute rules, one frame, the rounds of a pass
// ============================================================

void Mixer::read_mute_rules() noexcept {
  // One short lock: a map lookup per live stream, written into the slots.
  deafened_ = links_.prefs->read([this](const state::VoicePrefs& p) {
    for (std::size_t i = 0; i < kMaxStreams; ++i) {
      Stream& s = streams_[i];
      if (!s.used) continue;
      const std::uint64_t user = key_user(s.key);
      s.heard = true;
      s.gain = 1.0f;
      if (p.muted_users.count(user)) {
        s.heard = false;
      } else if (key_shared(s.key)) {
        const auto it = p.stream_volumes.find(user);
        s.heard = it != p.stream_volumes.end();
        if (s.heard) s.gain = it->second;
      } else if (const auto it = p.user_volumes.find(user); it != p.user_volumes.end()) {
        s.gain = it->second;
      }
    }
    return p.deafened;
  });
}

bool Mixer::mix_frame(std::uint32_t now) noexcept {
  acc_.fill(0);
  bool contributed = false;
  for (std::size_t i = 0; i < kMaxStreams; ++i) {
    Stream& s = streams_[i];
    if (!s.used || !s.has_queue) continue;
    const std::uint32_t depth = stream_frames(&s.timing, jitter_ms_);
    if (!s.playing) {
      if (s.queue.size() < std::size_t{depth - 1} * kFrameSamples) continue;
      s.playing = true;
    }
    if (s.queue.size() >= kFrameSamples) {
      s.starved = 0;
      stats_.fill_sum += s.queue.size() / kFrameSamples;
      ++stats_.fill_count;
      if (s.heard) {
        for (std::size_t j = 0; j < kFrameSamples; ++j)
          acc_[j] = sat_add(acc_[j], gain_to_i32(static_cast<float>(s.queue.at(j)) * s.gain));
        contributed = true;
      }
      s.queue.drop(kFrameSamples);
    } else if (s.starved > kStarvedFramesBeforeRebuffer) {
      s.playing = false;
      s.starved = 0;
      s.timing.late_count = 0;
    } else {
      ++s.starved;
      ++stats_.plc;
      if (s.timing.late_count != std::numeric_limits<std::uint32_t>::max()) ++s.timing.late_count;
      s.timing.late_time = now;
      if (s.heard && s.has_decoder) {
        const int n = opus_decode_frame(s.decoder_mem, {}, false, decode_buf_);
        if (n > 0) {
          for (int j = 0; j < n; ++j)
            acc_[static_cast<std::size_t>(j)] =
                sat_add(acc_[static_cast<std::size_t>(j)], gain_to_i32(static_cast<float>(decode_buf_[j]) * s.gain));
          contributed = true;
        }
      }
    }
  }
  if (!contributed) return false;

  double sum = 0.0;
  for (std::int32_t v : acc_) sum += static_cast<double>(v) * static_cast<double>(v);
  const double rms = std::sqrt(sum / kFrameSamples);
  level_ = static_cast<float>(0.6 * level_ + 0.4 * rms);
  links_.output_level->store(level_, std::memory_order_relaxed);
  for (std::size_t j = 0; j < kFrameSamples; ++j) out_buf_[j] = clamp_i16(acc_[j]);
  links_.playback_ring->push(out_buf_);
  ++stats_.output;
  return true;
}

void Mixer::mix_rounds(std::uint64_t now_ms, std::uint32_t now) noexcept {
  const std::size_t ring_target = std::size_t{frames_} * kFrameSamples;
  const std::size_t base_samples = std::size_t{base_frames_} * kFrameSamples;
  // Every round pushes a frame or stops, and the ring's capacity exceeds
  // the target, so the bound is never reached in practice.
  for (std::size_t round = 0; round <= kMaxBaseOutputFrames + kMaxExtraOutputFrames + 1; ++round) {
    const std::size_t len = links_.playback_ring->size();
    if (len >= ring_target) {
      waiting_ = false;
      return;
    }
    const bool playing = any_playing();
    if (len > base_samples && playing) {
      bool short_stream = false;
      for (std::size_t i = 0; i < kMaxStreams && !short_stream; ++i) {
        const Stream& s = streams_[i];
        short_stream = s.used && s.playing && s.heard && (!s.has_queue || s.queue.size() < kFrameSamples);
      }
      if (short_stream) {
        if (!waiting_) {
          waiting_ = true;
          waiting_since_ = now_ms;
        }
        // Above the base depth there is time to wait for the late packet.
        if (now_ms - waiting_since_ < kLateWaitMs) return;
      } else {
        waiting_ = false;
      }
    } else {
      waiting_ = false;
    }
    if (!mix_frame(now)) return;
  }
}

// ============================================================
// [SECTION] END OF PASS AND STATISTICS
// what a pass leaves behind, and the window's figures
// ============================================================

void Mixer::end_pass(std::uint64_t now_ms) noexcept {
  const std::uint32_t now = clock32(now_ms);
  frames_ = base_frames_ + extra_frames_;

  for (std::size_t i = 0; i < kMaxStreams; ++i) {
    Stream& s = streams_[i];
    if (s.used && now - s.timing.last_calc >= kTimingRecalcMs) timing_recompute(s.timing, now, jitter_ms_, sort_scratch_);
  }
  expire(now);
  read_mute_rules();

  if (deafened_) {
    for (std::size_t i = 0; i < kMaxStreams; ++i) {
      Stream& s = streams_[i];
      if (!s.used) continue;
      s.queue.clear();
      s.playing = false;
      s.starved = 0;
    }
    level_ *= 0.7f;
    links_.output_level->store(level_, std::memory_order_relaxed);
  } else {
    bool active = false;
    for (std::size_t i = 0; i < kMaxStreams && !active; ++i)
      active = streams_[i].used && streams_[i].playing && streams_[i].heard;
    if (active && links_.playback_ring->size() == 0) {
      ++stats_.underruns;
      if (extra_frames_ <= kUnderrunLogMaxExtra) {
        if (links_.outbox) links_.outbox->post(UnderrunReport{frames_ + 1});
        ++extra_frames_;
      }
      decay_since_ = now_ms;
    }
    mix_rounds(now_ms, now);
    if (!any_playing()) {
      // 0.6 per 5 ms step of the clock, as the loop's old 5 ms passes had
      // it, however far apart the passes come now (at least one step a
      // pass): the echo ducking that reads the level lets go as quickly.
      const std::uint64_t since = last_rest_decay_ ? now_ms - *last_rest_decay_ : 0;
      const std::uint64_t steps = std::clamp<std::uint64_t>(since / kMixerWaitMs, 1, kMaxRestDecaySteps);
      for (std::uint64_t i = 0; i < steps; ++i) level_ *= 0.6f;
      last_rest_decay_ = now_ms - (since > kMixerWaitMs ? since % kMixerWaitMs : 0);
      links_.output_level->store(level_, std::memory_order_relaxed);
    } else {
      last_rest_decay_.reset();
    }
  }
  statistics(now_ms, now);
}

void Mixer::statistics(std::uint64_t now_ms, std::uint32_t now) noexcept {
  if (now_ms - window_start_ < kStatsWindowMs) return;
  const MixStats& st = stats_;
  if (st.received != 0 || st.output != 0 || st.underruns != 0) {
    MixReport r;
    std::uint32_t queues = 0;
    bool deep_queue = false;
    bool any_timing = false;
    std::uint64_t mean_sum = 0;
    for (std::size_t i = 0; i < kMaxStreams; ++i) {
      const Stream& s = streams_[i];
      if (!s.used || !s.has_queue) continue;
      const auto frames = s.queue.size() / kFrameSamples;
      if (r.listed < r.queue_frames.size()) r.queue_frames[r.listed++] = static_cast<std::uint16_t>(frames);
      ++queues;
      deep_queue = deep_queue || frames > 1;
      // Every live stream got its timing with its first packet.
      any_timing = true;
      mean_sum += s.timing.mean;
      r.p95max = std::max(r.p95max, s.timing.p95);
      const float t = s.timing.target;
      r.tmax = std::max(r.tmax, t >= 4294967295.0f ? 0xFFFFFFFFu : (t > 0 ? static_cast<std::uint32_t>(t) : 0u));
      if (s.timing.stamped) ++r.stamped;
      ++r.timed;
    }
    r.stream_count = queues;
    r.stats = st;

    if (st.received >= kStallMinReceived && st.output == 0 && deep_queue) {
      if (++stalled_windows_ >= kStallWindows) {
        if (links_.outbox) links_.outbox->post(OutputStalledReport{stalled_windows_, st.received});
        links_.stalled->store(true);
        stalled_windows_ = 0;
      }
    } else {
      stalled_windows_ = 0;
    }

    r.marker = st.errors + st.underruns > 0 ? MixMarker::Break : (st.late > 0 ? MixMarker::Late : MixMarker::None);
    const bool anomalies = st.errors > 0 || st.underruns > 0 || st.late > 0;
    r.out = frames_ * kFrameMs;
    const bool quiet_long = !logged_once_ || now_ms - last_log_ >= kStatsQuietLogMs;
    const bool push_quiet_long = !pushed_once_ || now_ms - last_push_ >= kStatsQuietLogMs;

    if (!any_timing) {
      r.log = quiet_long || anomalies;
      r.telemetry = anomalies && push_quiet_long;
    } else {
      r.with_delay = true;
      r.avg = static_cast<std::uint32_t>(mean_sum / r.timed);
      r.fill = st.fill_count == 0 ? 0 : static_cast<std::uint32_t>(st.fill_sum * kFrameMs / st.fill_count);
      r.total = r.avg + r.out + r.fill + kFrameMs;
      links_.delay->avg_lateness.store(r.avg);
      links_.delay->p95_lateness.store(r.p95max);
      links_.delay->buffer_fill.store(r.fill);
      links_.delay->buffer_target.store(r.tmax);
      links_.delay->output_buffer.store(r.out);
      links_.delay->total.store(r.total);
      links_.delay->published_at.store(now);
      r.log = quiet_long || anomalies || r.total >= kDelayTotalLogMs;
      r.telemetry = r.log && (!pushed_once_ || (now_ms - last_push_ >= kStatsQuietLogMs && anomalies) ||
                              now_ms - last_push_ >= kStatsTelemetryMs);
    }
    if (r.log) {
      logged_once_ = true;
      last_log_ = now_ms;
    }
    if (r.telemetry) {
      pushed_once_ = true;
      last_push_ = now_ms;
    }
    if ((r.log || r.telemetry) && links_.outbox) links_.outbox->post(r);
  }
  past_ += stats_;
  stats_ = MixStats{};
  for (std::size_t i = 0; i < kMaxStreams; ++i) streams_[i].timing.packets = 0;
  window_start_ = now_ms;
}

// ============================================================
// [SECTION] READINGS
// totals, one stream's view, idleness, resuming
// ============================================================

MixStats Mixer::totals() const noexcept {
  MixStats t = past_;
  t += stats_;
  return t;
}

Mixer::StreamView Mixer::stream(std::uint64_t key) const noexcept {
  StreamView v;
  const Stream* s = find(key);
  if (!s) return v;
  v.exists = true;
  v.has_queue = s->has_queue;
  v.playing = s->playing;
  v.queued = s->queue.size();
  v.starved = s->starved;
  v.last_seq = s->last_seq;
  v.timing = &s->timing;
  return v;
}

bool Mixer::idle() const noexcept {
  if (extra_frames_ != 0 || !(level_ < kMixerRestLevel)) return false;
  if (stats_.received != 0 || stats_.output != 0 || stats_.underruns != 0) return false;
  for (std::size_t i = 0; i < kMaxStreams; ++i)
    if (streams_[i].used) return false;
  return true;
}

void Mixer::resume(std::uint64_t now_ms) noexcept {
  if (now_ms - window_start_ >= kStatsWindowMs) window_start_ = now_ms;
  begin_pass(now_ms);
}

// ============================================================
// [SECTION] THE LOOP
// the mixer thread: wake-ups and the loop over packets and drains
// ============================================================

namespace {
// Drain wake-ups are asked for while the mixer is awake, and only then: an
// idle mixer is woken by a packet alone.
struct DrainWatch {
  SampleRing& ring;
  ~DrainWatch() { ring.watch_drain(false); }
};

// A packet wakes the mixer only while nothing else soon will: when it is
// idle (no drain wake-ups come) or while it waits for a late frame. Else
// the playback's next request (every 20 ms) takes in whatever came since:
// what a pass per packet made (four voices: 200 passes a second) waited in
// the ring for that request all the same.
class PacketWaker final : public runtime::Waker {
 public:
  PacketWaker(std::shared_ptr<const void> owner, WakeWord& word) : owner_(std::move(owner)), word_(word) {}
  void wake() override {
    if (wanted.load(std::memory_order_seq_cst)) word_.wake();
  }
  std::atomic<bool> wanted{true};

 private:
  std::shared_ptr<const void> owner_;
  WakeWord& word_;
};
}  // namespace

void mixer_loop(runtime::Receiver<ReceivedVoicePacket> rx, MixerLinks links, std::function<std::uint64_t()> mono_ms) {
  if (!mono_ms) mono_ms = [] { return clock_ms(runtime::steady_clock()); };
  const std::shared_ptr<LoopTurns> turns = links.turns;
  const std::shared_ptr<DiagnosticsOutbox> outbox = links.outbox;
  const std::shared_ptr<SampleRing> ring = links.playback_ring;
  // One word for both inputs: the playback callback's drain of the ring
  // and a packet (or the channel's close).
  WakeWord& word = ring->drained();
  const auto waker = std::make_shared<PacketWaker>(ring, word);  // the channel holds it weakly
  rx.source()->attach(waker);
  DrainWatch watch{*ring};
  Mixer mixer(std::move(links), mono_ms());
  for (;;) {
    const std::uint32_t seen = word.seen();
    mixer.begin_pass(mono_ms());
    const bool idle = mixer.idle();
    ring->watch_drain(!idle);
    // Set before the channel is looked at: a packet sent after the look
    // sees it (the channel's lock orders the two).
    const bool wants_each = idle || mixer.late_wait_until().has_value();
    waker->wanted.store(wants_each, std::memory_order_seq_cst);
    // The same for a receiver that has taken the drains over (intake.h):
    // told before the channel is looked at, so a packet it reads after the
    // change is sent while `wanted` already stands.
    ring->set_filler_waits(wants_each);
    auto p = rx.try_recv();
    if (p.state == runtime::RecvState::Empty) {
      std::uint64_t wait = idle ? kMixerIdleWaitMs : kMixerNoDrainWaitMs;
      if (auto until = mixer.late_wait_until()) {
        const std::uint64_t now = mono_ms();
        wait = std::min<std::uint64_t>(wait, *until > now ? *until - now : 0);
      }
      if (idle && outbox) outbox->set_producer_idle(true);
      if (wait > 0) word.wait_for(seen, std::chrono::milliseconds(wait));
      if (idle && outbox) outbox->set_producer_idle(false);
      p = rx.try_recv();
    }
    if (turns) turns->mixer.fetch_add(1, std::memory_order_relaxed);
    if (p.state == runtime::RecvState::Closed) return;
    if (idle) mixer.resume(mono_ms());
    if (p) {
      mixer.on_packet(*p.value, mono_ms());
      // Bounded: whatever is waiting now, not what keeps arriving.
      for (int i = 0; i < 4096 && (p = rx.try_recv()); ++i) mixer.on_packet(*p.value, mono_ms());
    }
    mixer.end_pass(mono_ms());
  }
}

}  // namespace audio
