#include "audio/encode/wav.h"

#include <cstring>

namespace audio {
namespace {

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::vector<std::uint8_t> wav_bytes(std::span<const std::int16_t> samples) {
  // The sizes are u32 fields: a recording is at most 60 s (5.76 MB), far
  // below the 4 GiB they can hold.
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(44 + std::size_t{data_bytes});
  std::uint8_t* p = out.data();
  std::memcpy(p + 0, "RIFF", 4);
  put_u32(p + 4, data_bytes + 36);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);      // PCM
  put_u16(p + 22, 1);      // channels
  put_u32(p + 24, 48000);  // sample rate
  put_u32(p + 28, 96000);  // byte rate
  put_u16(p + 32, 2);      // block align
  put_u16(p + 34, 16);     // bits per sample
  std::memcpy(p + 36, "data", 4);
  put_u32(p + 40, data_bytes);
  std::uint8_t* d = p + 44;
  for (std::int16_t s : samples) {
    put_u16(d, static_cast<std::uint16_t>(s));
    d += 2;
  }
  return out;
}

}  // namespace audio
