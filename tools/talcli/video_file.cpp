// Reading the --send-video frame file.

#include "video_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace talcli {

// One bad record refuses the whole file, and frames already parsed are dropped. An empty file is
// no error and gives an empty list.
tl::expected<std::vector<net::EncodedVideoFrame>, std::string> read_video_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return tl::unexpected(fmt::format("--send-video: нет такого файла «{}»", path));
  // Checked before the read, because the whole file is then held in memory.
  if (size > kMaxVideoFileBytes) return tl::unexpected(fmt::format("--send-video: файл «{}» больше 256 МиБ", path));
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f.eof() && f.fail()) return tl::unexpected(fmt::format("--send-video: не удалось прочитать «{}»", path));
  std::vector<net::EncodedVideoFrame> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = out.size() + 1;
    if (bytes.size() - at < 6) return tl::unexpected(fmt::format("--send-video: кадр {} обрезан", n));
    // Bytes 10 02 00 00 (hex) give 0x210, or 528. The top byte is widened first, since 0x80 or
    // more shifted by 24 would not fit a signed int.
    const std::uint32_t len = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
    const std::uint8_t key = bytes[at + 4], codec = bytes[at + 5];
    at += 6;
    if (len == 0 || len > kMaxVideoFrameBytes) return tl::unexpected(fmt::format("--send-video: кадр {}: длина {} вне 1–4 МиБ", n, len));
    if (key > 1) return tl::unexpected(fmt::format("--send-video: кадр {}: флаг ключевого {} вместо 0/1", n, key));
    if (codec != 1 && codec != 2) return tl::unexpected(fmt::format("--send-video: кадр {}: кодек {} вместо 1/2", n, codec));
    // `at` never passes the end, so the subtraction cannot wrap. This check must precede the copy
    // below, which trusts `len`.
    if (bytes.size() - at < len) return tl::unexpected(fmt::format("--send-video: кадр {} обрезан", n));
    net::EncodedVideoFrame fr;
    fr.key = key == 1;
    fr.codec = codec;
    fr.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
    out.push_back(std::move(fr));
    at += len;
  }
  return out;
}

// Writes the layout that read_video_file parses: 300 data bytes give 306 bytes, starting with 2C
// 01 00 00 (hex). Nothing is checked here, so the size must fit 32 bits.
std::vector<std::uint8_t> video_record(bool key, std::uint8_t codec, const std::vector<std::uint8_t>& data) {
  const auto len = static_cast<std::uint32_t>(data.size());
  std::vector<std::uint8_t> out(6 + data.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(len >> (8 * i));
  out[4] = key ? 1 : 0;
  out[5] = codec;
  std::copy(data.begin(), data.end(), out.begin() + 6);
  return out;
}

}  // namespace talcli
