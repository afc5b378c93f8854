#pragma once
// What the real-time threads want logged, handed to the supervisor thread,
// which formats and writes it. The encoder and the mixer decide *whether* a
// line is due (their rules are part of their behaviour); the supervisor
// only turns the figures into text, so no real-time thread formats, locks
// the log or allocates for it.
//
// Thread contract: one producer thread and one consumer thread per outbox;
// post and drain are lock-free and never allocate. A full outbox drops the
// record and counts it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "audio/base/audio_constants.h"
#include "audio/base/wake_word.h"

namespace audio {

struct DspReport {
  bool noise_suppression, agc, high_pass, echo_suppression;
  double avg_in, avg_out;  // mean block RMS, full scale 1.0
};

struct AppTxReport {
  std::uint64_t frames;  // shared-sound frames encoded so far
};

struct UnderrunReport {
  std::uint32_t frames;  // the output buffer's new depth in frames
};

struct OutputStalledReport {
  std::uint32_t windows;
  std::uint64_t received;
};

// A stream started afresh on a sequence far below its last one; `restarts`
// counts those since the previous such line (this one included), the ones
// that came too soon after it to get a line of their own.
struct StreamRestartReport {
  std::uint64_t user_id;
  bool shared;
  std::uint32_t seq, last_seq;
  std::uint64_t restarts;
};

struct MixStats {
  std::uint64_t received = 0, decoded = 0, errors = 0, duplicates = 0, plc = 0, late = 0, holes = 0, fec = 0,
                cuts = 0, underruns = 0, output = 0;
  std::uint64_t fill_sum = 0, fill_count = 0;

  MixStats& operator+=(const MixStats& o) noexcept {
    received += o.received, decoded += o.decoded, errors += o.errors, duplicates += o.duplicates, plc += o.plc;
    late += o.late, holes += o.holes, fec += o.fec, cuts += o.cuts, underruns += o.underruns, output += o.output;
    fill_sum += o.fill_sum, fill_count += o.fill_count;
    return *this;
  }
};

enum class MixMarker : std::uint8_t { None, Break, Late };

// One statistics window's line (and, when asked, its telemetry line).
struct MixReport {
  bool log = false;        // write the "[mix]" line
  bool telemetry = false;  // push the "ТЕЛ-ГОЛОС-СТАТ:" line
  bool with_delay = false; // the long forms (some stream has timing)
  MixMarker marker = MixMarker::None;
  MixStats stats;
  std::uint32_t stream_count = 0;  // stream queues
  std::uint32_t listed = 0;        // entries of queue_frames in use
  std::array<std::uint16_t, kMaxStreams> queue_frames{};
  std::uint32_t avg = 0, p95max = 0, tmax = 0, fill = 0, out = 0, total = 0, stamped = 0, timed = 0;
};

using Diagnostic =
    std::variant<DspReport, AppTxReport, UnderrunReport, OutputStalledReport, StreamRestartReport, MixReport>;

// The text each record becomes (the log line; the telemetry line for a
// MixReport that asks for one).
std::string format_dsp_line(const DspReport& r);
std::string format_app_tx_line(const AppTxReport& r);
std::string format_underrun_line(const UnderrunReport& r);
std::string format_output_stalled_line(const OutputStalledReport& r);
std::string format_stream_restart_line(const StreamRestartReport& r);
std::string format_mix_line(const MixReport& r);
std::string format_mix_telemetry(const MixReport& r);

class DiagnosticsOutbox {
 public:
  static constexpr std::size_t kSlots = 32;

  // `reader`, when given, is woken by every post: the supervisor sleeps on
  // it instead of looking in on a short tick.
  explicit DiagnosticsOutbox(std::shared_ptr<WakeWord> reader = nullptr) : reader_(std::move(reader)) {}

  // Producer thread. Real-time safe.
  void post(const Diagnostic& d) noexcept;
  // Consumer thread: takes the oldest record, if any.
  bool take(Diagnostic& out) noexcept;
  // Records dropped because the outbox was full, read and cleared.
  std::uint64_t take_lost() noexcept { return lost_.exchange(0); }
  // The mixer's fault counter: packets of a new stream with every stream
  // slot in use. Producer adds, the supervisor reads and clears.
  void count_packet_without_slot() noexcept { no_slot_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t take_packets_without_slot() noexcept { return no_slot_.exchange(0); }
  // The producer thread sleeps on its inputs with a long timeout (nothing
  // to report until they wake it); the supervisor then needs no short tick.
  void set_producer_idle(bool idle) noexcept { idle_.store(idle, std::memory_order_release); }
  bool producer_idle() const noexcept { return idle_.load(std::memory_order_acquire); }
  bool empty() const noexcept { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

 private:
  std::array<Diagnostic, kSlots> slots_{};
  std::atomic<std::size_t> head_{0};  // next to take (consumer)
  std::atomic<std::size_t> tail_{0};  // next to fill (producer)
  std::atomic<std::uint64_t> lost_{0};
  std::atomic<std::uint64_t> no_slot_{0};
  std::atomic<bool> idle_{false};
  std::shared_ptr<WakeWord> reader_;  // set before the producer starts, read-only after
};

// Turns of each engine thread's loop (one per wake-up), for tests and the
// idle checks. Relaxed counters; any thread reads them.
struct LoopTurns {
  std::atomic<std::uint64_t> encoder{0}, mixer{0}, supervisor{0};
};

// Supervisor: writes every waiting record to the client log (and the
// telemetry ring), plus a line for records that were lost.
void write_diagnostics(DiagnosticsOutbox& outbox);

}  // namespace audio
