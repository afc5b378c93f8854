/*
 * Turns spaced hex text into bytes and back, so codec tests can write wire data as readable
 * literals. Reading takes either letter case and any whitespace; writing gives upper case with
 * single spaces, so results compare as plain text.
 */
#pragma once
// Hex helpers for the codec tests: "FB 2C 01" <-> bytes.

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "messages/wire.h"

namespace testhex {

inline messages::Bytes from_hex(std::string_view s) {
  messages::Bytes out;
  // First digit of an open pair, or -1 between pairs: 2C stores 2, then pushes 2 * 16 + 12 = 44.
  int hi = -1;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else throw std::invalid_argument("not hex");
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex");
  return out;
}

inline std::string to_hex(messages::ByteView b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

}  // namespace testhex
