// The picked window's broadcast region, from whichever lookup is given,
// and the UTF-8 repair of window titles.

#include "window_lookup.h"

namespace platform {

WindowPick pick_window(WindowLookup& lookup, std::uint64_t handle) {
  WindowPick p;
  p.handle = handle;
  if (handle == 0) return p;
  const auto b = lookup.window_frame_bounds(handle);
  if (!b) return p;
  const int w = b->right - b->left, h = b->bottom - b->top;
  if (w < kMinBroadcastSide || h < kMinBroadcastSide) return p;
  p.region = ScreenRegion{b->left, b->top, w, h};
  return p;
}

std::string valid_utf8(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte fixes the length and the range of the second byte
    // (which rules out overlong forms, surrogates and values past U+10FFFF).
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c == 0xE0) {
      len = 3, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      len = 3;
    } else if (c == 0xED) {
      len = 3, hi = 0x9F;
    } else if (c == 0xF0) {
      len = 4, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4;
    } else if (c == 0xF4) {
      len = 4, hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool whole = true;
    for (int k = 1; k < len; ++k, ++j) {
      const auto b = j < s.size() ? static_cast<unsigned char>(s[j]) : 0;
      if (j >= s.size() || b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out += kReplacement;  // the byte that broke the sequence starts anew
      i = j;
    }
  }
  return out;
}

}  // namespace platform
