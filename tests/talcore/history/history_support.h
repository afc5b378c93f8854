/*
 * Lets the history tests control where a Store writes and what time it sees, and helps them trade
 * arbitrary bytes with a Python script as hex. Tests move time by changing the counter, which the
 * store reads through a callback.
 */
#pragma once
// A history Store over a scratch chat folder with a hand-driven clock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "history/history.h"
#include "support/scratch.h"

namespace tal_test {

struct HistoryFolder {
  ScratchDir dir;
  std::atomic<std::uint64_t> seconds{1'700'000'000};
  // Both callbacks capture this, so the object must stay where it is. Being declared last, the
  // store is destroyed before the folder and the counter it refers to.
  history::Store store{[this] { return chat(); }, [this] { return seconds.load(); }};

  std::filesystem::path chat() const { return dir.path() / "chat"; }
};

inline std::string to_hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Bytes from 0x80 up would be negative as signed char and index before the table.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string from_hex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

inline std::filesystem::path oracle_script() { return source_dir() / "tests/talcore/data/history_oracle.py"; }

// One code point as UTF-8 bytes (tables of single characters).
inline std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+0416, for example, becomes 0xD0 0x96.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace tal_test
