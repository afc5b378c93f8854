#pragma once
// The "[dsp]" line's bookkeeping (encoder thread): sums the RMS of every
// block before and after the cleaning stages and, every 500 blocks (5 s),
// decides whether a line is due: always the first time, when a stage was
// switched, when the after/before level ratio moved by more than a factor of
// two, or at least every 60 s. Levels are measured before the automatic gain
// control, which acts on frames.

#include <array>
#include <cstdint>
#include <optional>

#include "audio/base/diagnostics.h"

namespace audio {

struct DspFlags {
  bool noise_suppression, agc, high_pass, echo_suppression;
  bool operator==(const DspFlags&) const = default;
};

class DspMeter {
 public:
  explicit DspMeter(std::uint64_t start_ms) : last_at_(start_ms) {}
  // Real-time: adds one block; returns the report to write when this block
  // closed an evaluation that calls for a line.
  std::optional<DspReport> add_block(double rms_in, double rms_out, const DspFlags& flags, std::uint64_t now_ms) noexcept;

 private:
  double sum_in_ = 0.0, sum_out_ = 0.0;
  std::uint32_t blocks_ = 0;
  std::uint64_t last_at_;
  double last_ratio_ = -1.0;
  std::optional<DspFlags> last_flags_;
};

}  // namespace audio
