#pragma once
// UTF-8 text of one icon-font code point (private use, three bytes), for
// titles and labels built from the code points the screens name.

#include <string>

namespace ui {

inline std::string glyph(char32_t cp) {
  std::string s;
  s += static_cast<char>(0xE0 | (cp >> 12));
  s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

}  // namespace ui
