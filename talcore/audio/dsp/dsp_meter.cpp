/*
 * Accumulates block levels and, when an evaluation closes, weighs them against remembered state to
 * decide on a report.
 */
#include "audio/dsp/dsp_meter.h"

#include "audio/base/audio_constants.h"

namespace audio {

std::optional<DspReport> DspMeter::add_block(double rms_in, double rms_out, const DspFlags& flags,
                                             std::uint64_t now_ms) noexcept {
  sum_in_ += rms_in;
  sum_out_ += rms_out;
  if (++blocks_ < kDspEvalBlocks) return std::nullopt;

  const double avg_in = sum_in_ / kDspEvalBlocks / 32768.0;
  const double avg_out = sum_out_ / kDspEvalBlocks / 32768.0;
  // -1 marks near-silent input, where a ratio means nothing; ratio_moved then stays false.
  const double ratio = avg_in > 0.000001 ? avg_out / avg_in : -1.0;
  const bool ratio_moved = last_ratio_ >= 0 && ratio >= 0 && (ratio > 2 * last_ratio_ || last_ratio_ > 2 * ratio);
  const bool due = !last_flags_ || !(*last_flags_ == flags) || ratio_moved || now_ms - last_at_ >= kDspMaxSilenceMs;

  std::optional<DspReport> out;
  if (due) {
    out = DspReport{flags.noise_suppression, flags.agc, flags.high_pass, flags.echo_suppression, avg_in, avg_out};
    last_at_ = now_ms;
    // Kept only with a report, so slow drift adds up: 1.0, 1.5, 2.1 makes a report due at 2.1.
    last_ratio_ = ratio;
  }
  sum_in_ = sum_out_ = 0.0;
  blocks_ = 0;
  last_flags_ = flags;
  return out;
}

}  // namespace audio
