/*
 * Carries reports from a producer thread to a consumer through a ring of fixed slots, and turns
 * them into text on the consumer's side. post() copies a record in and wakes the reader;
 * write_diagnostics() takes the records in order, picks the formatter by type and sends the result
 * to the log or the recent lines. Faults that have no record of their own travel as counters and
 * are written after the queue is empty.
 */
#include "audio/base/diagnostics.h"

#include <fmt/format.h>

#include "audio/base/audio_texts.h"
#include "clientlog/client_log.h"
#include "clientlog/recent_lines.h"

namespace audio {
namespace {

// Returns an empty string for None, so the caller can pass the result to fmt without a check.
const char* marker_text(MixMarker m) {
  switch (m) {
    case MixMarker::Break: return texts::kMarkerBreak;
    case MixMarker::Late: return texts::kMarkerLate;
    case MixMarker::None: break;
  }
  return "";
}

// Uses only the first `listed` entries, as the rest of the array is unused. Depths 2, 0 and 3 give
// "[2, 0, 3]", and no streams give "[]".
std::string queue_list(const MixReport& r) {
  std::string s = "[";
  for (std::uint32_t i = 0; i < r.listed; ++i) {
    if (i) s += ", ";
    s += std::to_string(r.queue_frames[i]);
  }
  return s + "]";
}

}  // namespace

std::string format_dsp_line(const DspReport& r) {
  return fmt::format(fmt::runtime(texts::kDspLine), r.noise_suppression, r.agc, r.high_pass, r.echo_suppression,
                     r.avg_in, r.avg_out);
}

std::string format_app_tx_line(const AppTxReport& r) { return fmt::format(fmt::runtime(texts::kAppTxLine), r.frames); }

std::string format_underrun_line(const UnderrunReport& r) {
  return fmt::format(fmt::runtime(texts::kUnderrunLine), r.frames);
}

std::string format_output_stalled_line(const OutputStalledReport& r) {
  return fmt::format(fmt::runtime(texts::kOutputStalledLine), r.windows, r.received);
}

// The arguments follow the text's order, with the new sequence before the old one.
std::string format_stream_restart_line(const StreamRestartReport& r) {
  return fmt::format(fmt::runtime(texts::kStreamRestartLine), r.user_id, r.shared ? texts::kStreamShared : texts::kStreamVoice,
                     r.seq, r.last_seq, r.restarts);
}

std::string format_mix_line(const MixReport& r) {
  const MixStats& s = r.stats;
  std::string line =
      fmt::format(fmt::runtime(texts::kMixShortLine), marker_text(r.marker), r.stream_count, s.received, s.decoded,
                  s.errors, s.duplicates, s.plc, s.late, s.fec, s.cuts, s.underruns, s.output, queue_list(r));
  // Without timing the delay figures are left out altogether, not printed as zeros.
  if (r.with_delay)
    line += fmt::format(fmt::runtime(texts::kMixLongTail), r.avg, r.p95max, r.tmax, r.fill, r.out, r.total, r.stamped,
                        r.timed);
  return line;
}

std::string format_mix_telemetry(const MixReport& r) {
  const MixStats& s = r.stats;
  // The output delay is printed even in the short form; the other delay figures need a stream with
  // timing.
  if (!r.with_delay)
    return fmt::format(fmt::runtime(texts::kTelemetryShort), marker_text(r.marker), r.stream_count, s.underruns,
                       s.errors, s.plc, s.late, s.holes, s.fec, s.cuts, r.out);
  return fmt::format(fmt::runtime(texts::kTelemetryLong), marker_text(r.marker), r.stream_count, s.underruns, s.errors,
                     s.plc, s.late, s.holes, s.fec, s.duplicates, s.cuts, r.avg, r.p95max, r.tmax, r.fill, r.out,
                     r.total);
}

void DiagnosticsOutbox::post(const Diagnostic& d) noexcept {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  // Positions are never wrapped, so their difference is the number waiting. With 32 untaken
  // records the next one is dropped and the older ones stay.
  if (tail - head >= kSlots) {
    lost_.fetch_add(1, std::memory_order_relaxed);
  } else {
    slots_[tail % kSlots] = d;
    // Published only after the copy is complete, or take() could read a half-written slot.
    tail_.store(tail + 1, std::memory_order_release);
  }
  // Wakes the reader after a drop too, so that the loss gets reported.
  if (reader_) reader_->wake();
}

bool DiagnosticsOutbox::take(Diagnostic& out) noexcept {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  out = slots_[head % kSlots];
  // Frees the slot only after the copy, since the producer may overwrite it from then on.
  head_.store(head + 1, std::memory_order_release);
  return true;
}

void write_diagnostics(DiagnosticsOutbox& outbox) {
  Diagnostic d;
  // Runs until the queue is empty, so records posted during the drain are written in the same
  // call.
  while (outbox.take(d)) {
    std::visit(
        [](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, DspReport>) clientlog::append_line(format_dsp_line(r));
          else if constexpr (std::is_same_v<T, AppTxReport>) clientlog::append_line(format_app_tx_line(r));
          else if constexpr (std::is_same_v<T, UnderrunReport>) clientlog::append_line(format_underrun_line(r));
          else if constexpr (std::is_same_v<T, OutputStalledReport>)
            clientlog::append_line(format_output_stalled_line(r));
          else if constexpr (std::is_same_v<T, StreamRestartReport>)
            clientlog::append_line(format_stream_restart_line(r));
          else {
            // The last branch is for MixReport. A new record type without these fields fails to
            // compile here until it gets a branch. Both flags may be set, giving two texts from
            // one record.
            if (r.log) clientlog::append_line(format_mix_line(r));
            if (r.telemetry) clientlog::push_recent(format_mix_telemetry(r));
          }
        },
        d);
  }
  // Reading clears the counter, so the line gives the packets since the previous drain and is
  // skipped at zero.
  if (const auto dropped = outbox.take_packets_without_slot())
    clientlog::append_line(fmt::format(fmt::runtime(texts::kStreamsFull), dropped));
  if (const auto lost = outbox.take_lost())
    clientlog::append_line(fmt::format(fmt::runtime(texts::kDiagnosticsLost), lost));
}

}  // namespace audio
