#pragma once
// talcli's video files (--video-out, which it writes, and --send-video,
// which it reads): records of length (little-endian u32), key flag, codec,
// bytes. The reader takes a file still being written: a record not
// complete yet is left for the next read. Test thread.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>
#include <vector>

namespace e2e {

struct VideoRecord {
  bool key = false;
  std::uint8_t codec = 0;
  std::vector<std::uint8_t> data;
};

inline std::vector<VideoRecord> read_video_records(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(f), {}};
  std::vector<VideoRecord> out;
  for (std::size_t at = 0; at + 6 <= b.size();) {
    const std::uint32_t len = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
    if (at + 6 + len > b.size()) break;  // being written
    out.push_back({b[at + 4] == 1, b[at + 5], {b.begin() + at + 6, b.begin() + at + 6 + len}});
    at += 6 + len;
  }
  return out;
}

inline void write_video_record(std::ostream& out, std::span<const std::uint8_t> data, bool key, std::uint8_t codec) {
  const auto len = static_cast<std::uint32_t>(data.size());
  const std::uint8_t head[6] = {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len >> 16), std::uint8_t(len >> 24),
                                std::uint8_t(key), codec};
  out.write(reinterpret_cast<const char*>(head), 6);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(len));
}

}  // namespace e2e
