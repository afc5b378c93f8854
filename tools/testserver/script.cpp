/*
 * Converts between bytes and hex text, and builds on that to read a script file into decoded
 * messages. load_script passes each line through from_hex and then the message decoder, and the
 * first line that fails either step fails the whole load.
 */
#include "script.h"

#include <fmt/format.h>

#include <fstream>

namespace testserver {

tl::expected<messages::Bytes, std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return tl::unexpected(std::string("odd hex length"));
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  messages::Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return tl::unexpected(std::string("bad hex digit"));
    // Two digits make one byte, the high one first: "4a" gives 4 and 10, so 4 * 16 + 10 = 74.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string to_hex(messages::ByteView bytes) {
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

std::string to_hex(std::string_view text) {
  return to_hex(messages::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

tl::expected<std::vector<messages::ControlMsg>, std::string> load_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) return tl::unexpected(fmt::format("cannot open script {}", path));
  std::vector<messages::ControlMsg> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the number in an error is the line's place in the
    // file.
    ++n;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Only a '#' in the first column makes a comment; after leading spaces it is read as hex and
    // fails.
    if (line.empty() || line[0] == '#') continue;
    auto bytes = from_hex(line);
    if (!bytes) return tl::unexpected(fmt::format("script line {}: {}", n, bytes.error()));
    auto msg = messages::decode_control_msg(*bytes);
    if (!msg) return tl::unexpected(fmt::format("script line {}: {}", n, msg.error().display()));
    out.push_back(std::move(*msg));
  }
  return out;
}

}  // namespace testserver
