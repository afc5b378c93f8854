/*
 * Wraps one speexdsp preprocessor state that create() configures and process() runs on 16-bit
 * copies of the blocks. The state adapts from block to block, so blocks must arrive in stream
 * order. The unique_ptr's deleter ends its life.
 */
#include "audio/dsp/noise_suppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>

#include "audio/base/sample_math.h"

namespace audio {

void NoiseSuppressor::Free::operator()(SpeexPreprocessState_* s) const noexcept { speex_preprocess_state_destroy(s); }

tl::expected<NoiseSuppressor, std::string> NoiseSuppressor::create() {
  SpeexPreprocessState* st = speex_preprocess_state_init(static_cast<int>(kBlockSamples), kSampleRateHz);
  if (!st) return tl::unexpected(std::string("speex_preprocess_state_init failed"));
  // Takes ownership before the setup calls, so the state is freed on every later exit.
  NoiseSuppressor ns(st);
  int on = 1, off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  // The VAD decision is off by default and stays so: setting it, even to
  // off, makes this speexdsp print a warning on stderr.
  return ns;
}

float NoiseSuppressor::process(std::span<float> block) noexcept {
  // The library works on a full kBlockSamples each time, so callers must pass that length; n only
  // keeps the copies within both buffers.
  const std::size_t n = std::min(block.size(), kBlockSamples);
  for (std::size_t i = 0; i < n; ++i) scratch_[i] = to_i16(block[i]);
  speex_preprocess_run(st_.get(), scratch_);
  for (std::size_t i = 0; i < n; ++i) block[i] = scratch_[i];
  spx_int32_t percent = 0;
  // Read after the run, because the value belongs to the block just processed; 73 becomes 0.73.
  speex_preprocess_ctl(st_.get(), SPEEX_PREPROCESS_GET_PROB, &percent);
  return std::clamp(static_cast<float>(percent) / 100.0f, 0.0f, 1.0f);
}

NoiseSuppressor::Settings NoiseSuppressor::settings() const noexcept {
  int denoise = 0, agc = 0, vad = 0, dereverb = 0;
  speex_preprocess_ctl(st_.get(), SPEEX_PREPROCESS_GET_DENOISE, &denoise);
  speex_preprocess_ctl(st_.get(), SPEEX_PREPROCESS_GET_AGC, &agc);
  speex_preprocess_ctl(st_.get(), SPEEX_PREPROCESS_GET_VAD, &vad);
  speex_preprocess_ctl(st_.get(), SPEEX_PREPROCESS_GET_DEREVERB, &dereverb);
  return {denoise != 0, agc != 0, vad != 0, dereverb != 0};
}

}  // namespace audio
