// The WAV walk and the voice times.

#include "ui/chat/voice_message.h"

#include <algorithm>
#include <cstring>

#include "fmt/format.h"

namespace ui {

namespace {

// Does no bounds check: the caller must have four bytes from `at` on. Each byte is widened before
// its shift, so the top one cannot reach a sign bit.
std::uint64_t le32(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint64_t>(b[at]) | static_cast<std::uint64_t>(b[at + 1]) << 8 |
         static_cast<std::uint64_t>(b[at + 2]) << 16 | static_cast<std::uint64_t>(b[at + 3]) << 24;
}

bool tag(std::span<const std::uint8_t> b, std::uint64_t at, const char* t) {
  return std::memcmp(b.data() + at, t, 4) == 0;
}

}  // namespace

std::optional<std::vector<std::int16_t>> wav_samples(std::span<const std::uint8_t> file) {
  const std::uint64_t n = file.size();
  // The size test must come first, as both tag reads rely on it.
  if (n < kWavHeaderBytes || !tag(file, 0, "RIFF") || !tag(file, 8, "WAVE")) return std::nullopt;
  std::uint64_t at = 12;
  while (at + 8 <= n) {
    const std::uint64_t size = le32(file, at + 4);
    if (tag(file, at, "data")) {
      const std::uint64_t begin = at + 8;
      // In a 100-byte file with data beginning at 44, a claimed size of 4,294,967,295 is cut to 56
      // bytes, or 28 samples.
      std::uint64_t end = std::min(n, begin + size);
      end = begin + std::min(end - begin, kVoiceMaxSampleBytes);
      const std::uint64_t count = (end - begin) / 2;
      std::vector<std::int16_t> out(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        // The bytes FF FF give 65535, which becomes -1 as a signed sample.
        const std::uint16_t v = static_cast<std::uint16_t>(file[begin + 2 * i] | file[begin + 2 * i + 1] << 8);
        out[i] = static_cast<std::int16_t>(v);
      }
      return out;
    }
    // A 5-byte chunk advances by 14: header, content and one pad byte.
    at += 8 + size + (size & 1);  // 64-bit: never wraps past the end
  }
  // No data chunk was found; an empty one returns an empty vector instead.
  return std::nullopt;
}

std::string clock_text(std::uint64_t seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); }

std::uint64_t estimated_voice_seconds(std::uint64_t size) {
  // Rounds down: 1,440,044 bytes give 15 seconds.
  return size < kWavHeaderBytes ? 0 : (size - kWavHeaderBytes) / (kVoiceRate * 2);
}

std::string voice_progress_text(std::uint64_t position, std::uint64_t length) {
  return clock_text(position / kVoiceRate) + " / " + clock_text(length / kVoiceRate);
}

}  // namespace ui
