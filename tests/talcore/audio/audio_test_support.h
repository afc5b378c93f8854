#pragma once
// Helpers of the audio tests: WAV files in and out, speech from espeak-ng
// and noise from sox made in a scratch folder, and the Python oracle.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/encode/wav.h"
#include "support/scratch.h"

namespace audio_test {

inline std::filesystem::path oracle_script() {
  return tal_test::source_dir() / "tests/talcore/audio/audio_oracle.py";
}

inline void write_wav(const std::filesystem::path& p, const std::vector<std::int16_t>& s) {
  const auto bytes = audio::wav_bytes(s);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

// Reads a 16-bit mono WAV whose data chunk follows a 44-byte header (what
// sox writes for "-b 16 -c 1" and what wav_bytes writes).
inline std::vector<std::int16_t> read_wav(const std::filesystem::path& p) {
  const std::string bytes = tal_test::read_file(p);
  std::vector<std::int16_t> out;
  // Find the "data" chunk rather than trusting a fixed offset.
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string id = bytes.substr(pos, 4);
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t(static_cast<unsigned char>(bytes[pos + 4 + i])) << (8 * i);
    if (id == "data") {
      const std::size_t n = std::min<std::size_t>(len, bytes.size() - pos - 8) / 2;
      out.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto lo = static_cast<unsigned char>(bytes[pos + 8 + 2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[pos + 9 + 2 * i]);
        out[i] = static_cast<std::int16_t>(lo | (hi << 8));
      }
      return out;
    }
    pos += 8 + len + (len & 1);
  }
  return out;
}

inline int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Russian speech from espeak-ng, resampled by sox to 48000 Hz mono 16-bit.
inline std::vector<std::int16_t> make_speech(const std::filesystem::path& dir, const std::string& text) {
  const auto raw = dir / "speech-raw.wav";
  const auto out = dir / "speech-48k.wav";
  if (run("espeak-ng -v ru -s 150 -w '" + raw.string() + "' '" + text + "'") != 0) return {};
  if (run("sox '" + raw.string() + "' -r 48000 -c 1 -b 16 '" + out.string() + "'") != 0) return {};
  return read_wav(out);
}

// `seconds` of sox noise ("white", "pink", "brown") at amplitude `volume`;
// -R makes it the same on every run.
inline std::vector<std::int16_t> make_noise(const std::filesystem::path& dir, const std::string& kind, double seconds,
                                            double volume) {
  const auto out = dir / ("noise-" + kind + ".wav");
  if (run("sox -R -n -r 48000 -c 1 -b 16 '" + out.string() + "' synth " + std::to_string(seconds) + " " + kind +
          "noise vol " + std::to_string(volume)) != 0)
    return {};
  return read_wav(out);
}

}  // namespace audio_test
