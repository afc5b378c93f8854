#pragma once
// The thread "talvorin-mixer": per sending stream (a user's voice, or his
// shared sound, keyed apart) one Opus decoder, one queue of decoded samples
// and one lateness estimate; lost and late frames are repaired (in-band FEC,
// concealment); 20 ms frames are mixed with per-user gains and local mutes
// into the playback ring, which the playback callback drains.
//
// Thread contract: Mixer belongs to the mixer thread. Its links (prefs,
// playback ring, level cells, outbox) are thread-safe on their own. Streams
// live in slots allocated at construction, so neither a new stream nor a
// mixed frame allocates.
//
// One pass of the loop (every <= 5 ms while the mixer has work; see idle()):
//   begin_pass   read jitter_ms and playback_frames; decay the extra output depth
//   on_packet    for every packet that came (decode, repair, trim)
//   end_pass     recompute targets, expire streams, mix rounds, statistics

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/base/audio_constants.h"
#include "runtime/channel.h"
#include "audio/base/diagnostics.h"
#include "audio/base/sample_ring.h"
#include "audio/playback/stream_timing.h"
#include "state/settings/voice_prefs.h"

struct OpusDecoder;

namespace audio {

// Besides voice, the network side tells the mixer through the same channel
// (so in order with the packets) when what it knows of the senders no
// longer holds: a session ended or began (user ids are handed out again,
// and sequences start again), or a sender left the channel.
enum class StreamReset : std::uint8_t {
  None,  // a voice packet
  All,   // forget every stream
  User,  // forget both streams of `user_id`
};

struct ReceivedVoicePacket {
  std::vector<std::uint8_t> opus;  // the opened Opus payload
  std::uint64_t user_id = 0;
  std::uint32_t seq = 0;
  std::uint32_t send_ms = 0;  // sender's clock; 0 for the older packet form
  std::uint32_t recv_ms = 0;  // now_ms() at receipt, never 0
  bool shared = false;        // shared application sound, not the microphone
  StreamReset reset = StreamReset::None;  // not None: a marker, no voice
};

inline ReceivedVoicePacket forget_all_streams() {
  ReceivedVoicePacket p;
  p.reset = StreamReset::All;
  return p;
}
inline ReceivedVoicePacket forget_user_streams(std::uint64_t user_id) {
  ReceivedVoicePacket p;
  p.user_id = user_id;
  p.reset = StreamReset::User;
  return p;
}

// A sequence this far (in frames: 1 s) below a stream's last one is not a
// late or repeated packet (the jitter target stops at 300 ms) but a sender
// that started again, or another sender under the id: its stream starts
// afresh instead of dropping everything until the old count is passed.
inline constexpr std::uint32_t kSeqRestartFrames = 50;
// At most one log line about such restarts per this long: a sender that
// keeps jumping back (broken, or hostile) would otherwise write one per
// packet. The restarts in between are told by the next line's count.
inline constexpr std::uint64_t kStreamRestartLogMs = 5'000;

inline std::uint64_t stream_key(std::uint64_t user_id, bool shared) {
  return user_id | (std::uint64_t{shared} << 63);
}
inline std::uint64_t key_user(std::uint64_t key) { return key & ~(std::uint64_t{1} << 63); }
inline bool key_shared(std::uint64_t key) { return (key >> 63) != 0; }

// The published voice-delay figures (ms) and the clock value of their
// publication (0 until the first). Plain 32-bit stores; a reader may see two
// windows' figures mixed, and treats a time of 0 or older than 5 s as absent.
struct VoiceDelayBreakdown {
  std::atomic<std::uint32_t> avg_lateness{0}, p95_lateness{0}, buffer_fill{0}, buffer_target{0}, output_buffer{0},
      total{0}, published_at{0};
};
VoiceDelayBreakdown& voice_delay_breakdown();
// Set by the mixer when the playback callback stops draining the ring; the
// device supervisor reads and clears it in one exchange.
std::atomic<bool>& output_stalled();

struct MixerLinks {
  std::shared_ptr<SampleRing> playback_ring;
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<std::atomic<float>> output_level;  // i16 RMS scale
  std::shared_ptr<DiagnosticsOutbox> outbox;
  VoiceDelayBreakdown* delay = &voice_delay_breakdown();
  std::atomic<bool>* stalled = &output_stalled();
  std::shared_ptr<LoopTurns> turns;  // optional: counts the loop's wake-ups
};

class Mixer {
 public:
  Mixer(MixerLinks links, std::uint64_t now_ms);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Real-time. `now_ms` is the monotonic engine clock; the stream tables use
  // its 32-bit value (clock32), the same clock as the packets' recv_ms.
  void begin_pass(std::uint64_t now_ms) noexcept;
  // A reset marker (StreamReset) forgets streams instead.
  void on_packet(const ReceivedVoicePacket& p, std::uint64_t now_ms) noexcept;
  // The streams' state (sequence, decoder, queue, timing) is dropped; the
  // next packet of the key starts a new stream.
  void forget_all() noexcept;
  void forget_user(std::uint64_t user_id) noexcept;
  void end_pass(std::uint64_t now_ms) noexcept;
  // True when a pass can change nothing until a packet comes: no stream,
  // no extra output depth to decay, the level at rest and nothing in the
  // statistics window. The loop then sleeps on the channel.
  bool idle() const noexcept;
  // Real-time: after a long sleep, before the packet that ended it. What the
  // skipped passes would have done: the statistics window restarts, the
  // prefs are read afresh.
  void resume(std::uint64_t now_ms) noexcept;
  // The clock at which the wait for a late frame ends (a pass is due then);
  // none while no wait runs.
  std::optional<std::uint64_t> late_wait_until() const noexcept {
    return waiting_ ? std::optional<std::uint64_t>(waiting_since_ + kLateWaitMs) : std::nullopt;
  }

  // Inspection for tests and the benchmark.
  struct StreamView {
    bool exists = false, has_queue = false, playing = false;
    std::size_t queued = 0;
    std::uint32_t starved = 0, last_seq = 0;
    const StreamTiming* timing = nullptr;
  };
  StreamView stream(std::uint64_t key) const noexcept;
  const MixStats& stats() const noexcept { return stats_; }  // the current statistics window
  MixStats totals() const noexcept;                            // since the mixer started
  std::uint32_t extra_output_frames() const noexcept { return extra_frames_; }
  float output_level() const noexcept { return level_; }
  std::uint64_t streams_full_drops() const noexcept { return full_drops_; }
  // Streams started afresh on a sequence far below their last one.
  std::uint64_t stream_restarts() const noexcept { return restarts_; }

 private:
  struct Stream;
  Stream* find(std::uint64_t key) noexcept;
  const Stream* find(std::uint64_t key) const noexcept;
  Stream* create(std::uint64_t key, std::uint32_t now) noexcept;
  void start_afresh(Stream& s, std::uint32_t now) noexcept;
  void expire(std::uint32_t now) noexcept;
  void read_mute_rules() noexcept;
  bool mix_frame(std::uint32_t now) noexcept;  // false: nothing contributed
  void mix_rounds(std::uint64_t now_ms, std::uint32_t now) noexcept;
  void statistics(std::uint64_t now_ms, std::uint32_t now) noexcept;
  bool any_playing() const noexcept;

  MixerLinks links_;
  std::unique_ptr<Stream[]> streams_;
  std::unique_ptr<std::max_align_t[]> decoder_storage_;
  std::size_t decoder_stride_ = 0;  // in max_align_t units
  std::array<std::int32_t, kFrameSamples> acc_{};
  std::array<std::int16_t, kFrameSamples> decode_buf_{};
  std::array<std::int16_t, kFrameSamples> out_buf_{};
  std::array<std::uint16_t, kLatenessHistory> sort_scratch_{};

  // Per pass.
  std::uint32_t jitter_ms_ = 60;
  std::uint32_t base_frames_ = 2;
  std::uint32_t frames_ = 2;
  bool deafened_ = false;

  float level_ = 0.0f;
  std::uint32_t extra_frames_ = 0;
  std::uint64_t decay_since_;
  bool waiting_ = false;
  std::uint64_t waiting_since_ = 0;
  std::uint64_t window_start_;
  bool logged_once_ = false, pushed_once_ = false;
  std::uint64_t last_log_ = 0, last_push_ = 0;
  std::uint32_t stalled_windows_ = 0;
  MixStats stats_;
  MixStats past_;  // closed windows, summed
  std::uint64_t full_drops_ = 0;
  std::uint64_t restarts_ = 0;
  std::uint64_t restarts_unlogged_ = 0;  // since the last restart line
  std::optional<std::uint64_t> last_restart_line_;
  std::optional<std::uint64_t> last_rest_decay_;  // the clock of the last 0.6 step
};

// Below this output level (i16 RMS scale, a thousandth of one step) the
// level is at rest: its decay by 0.6 per pass would otherwise stop on the
// smallest denormal float and never reach 0.
inline constexpr float kMixerRestLevel = 1e-3f;
// The mixer's wait for a packet when idle(): long, the channel wakes it (a
// packet, or its close); every idle turn is a wake-up of a sleeping core.
inline constexpr std::uint32_t kMixerIdleWaitMs = 10000;
// The resting level's decay catches up at most this many 5 ms steps (the
// level is at rest long before).
inline constexpr std::uint64_t kMaxRestDecaySteps = 64;
// While streams live, a pass runs when the playback callback has taken
// samples from the ring (its requests come every 20 ms), when a packet
// comes during the wait for a late frame, when that wait ends, and
// otherwise after this long (no device drains the ring: the streams' timers
// still run). An idle mixer is woken by a packet.
inline constexpr std::uint32_t kMixerNoDrainWaitMs = 40;

// The thread body: sleeps on the playback ring's drain and the packet
// channel (see kMixerNoDrainWaitMs; 10 s when idle); returns when every
// sender of the channel is gone.
void mixer_loop(runtime::Receiver<ReceivedVoicePacket> rx, MixerLinks links,
                std::function<std::uint64_t()> mono_ms = nullptr);

}  // namespace audio
