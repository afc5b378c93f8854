#pragma once
// The outside checks of voice on a PulseAudio null sink's monitor, shared by
// the end-to-end voice tests: a shell command's output, where a parec
// recording ends in silence, and a spoken sentence judged piece by piece
// (audio_oracle.py of tests/talcore/audio, with sox). The receiver's jitter
// buffer steps its delay a frame (20 ms) at a time when packets come late
// and it runs dry, as they do on a loaded machine; one step mid-sentence
// halves the whole sentence's correlation at one lag with every word
// intact, so a sentence is judged by its half seconds, each at its own
// delay near the whole's.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../talcore/support/scratch.h"

namespace e2e::voice {

namespace fs = std::filesystem;

inline std::string shq(const fs::path& p) { return tal_test::shell_quote(p); }
inline std::string sh(const std::string& cmd) { return tal_test::shell_output(cmd); }

// audio_oracle.py's answer to `args`; `source_dir` is the tree's root.
inline std::string oracle(const std::string& source_dir, const std::string& args) {
  return sh("/usr/bin/python3 '" + source_dir + "/tests/talcore/audio/audio_oracle.py' " + args);
}

// Below this peak (of 32767) the monitor carries no voice: a null sink's
// monitor is zeros when nothing plays.
inline constexpr int kSilencePeak = 64;

// The largest magnitude among the last `samples` samples of a raw s16le
// recording (as parec writes it); 32767 when it holds fewer.
inline int tail_peak(const fs::path& raw, std::size_t samples) {
  std::ifstream in(raw, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const auto want = static_cast<std::streamoff>(samples * 2);
  if (!in || size < want) return 32767;
  in.seekg(size - want - (size % 2));
  std::vector<std::int16_t> tail(samples);
  in.read(reinterpret_cast<char*>(tail.data()), want);
  if (in.gcount() != want) return 32767;
  int peak = 0;
  for (const std::int16_t v : tail) peak = std::max(peak, std::abs(static_cast<int>(v)));
  return peak;
}

// A 48000 Hz reference's voiced half seconds, each correlated on its own
// with the raw recording at its own best delay within 100 ms of `lag` (the
// whole reference's): the mean and the least of them, and how many there
// were. `scratch_wav` takes the recording from there on as a WAV.
struct Pieces {
  double mean = 0, least = 0;
  int count = 0;
};
inline Pieces half_seconds(const std::string& source_dir, const fs::path& ref, const fs::path& raw, long lag,
                           const fs::path& scratch_wav) {
  Pieces p;
  long frames = 0;
  {
    std::istringstream info(oracle(source_dir, "wavinfo " + shq(ref)));
    int channels = 0, rate = 0, width = 0;
    info >> channels >> rate >> width >> frames;
  }
  const long from = std::max(0L, lag - 4800);
  if (frames <= 0 ||
      sh(fmt::format("sox -t raw -r 48000 -e signed-integer -b 16 -c 1 {} {} trim {}s && echo ok", shq(raw), shq(scratch_wav), from)) !=
          "ok")
    return p;
  std::istringstream out(oracle(source_dir, fmt::format("xcorr {} {} 0 {} 9600 24000", shq(ref), shq(scratch_wav), frames)));
  out >> p.mean >> p.least >> p.count;
  return p;
}

}  // namespace e2e::voice
