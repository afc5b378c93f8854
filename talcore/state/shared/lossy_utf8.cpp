#include "state/shared/lossy_utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "messages/wire.h"

namespace state {

namespace {

// At p: the length of a well-formed sequence (returns true), or the length
// of the maximal ill-formed subpart to replace by one U+FFFD (returns false):
// the lead byte and the continuation bytes that could still have completed it.
bool scan_sequence(const std::uint8_t* p, const std::uint8_t* end, std::size_t& n) noexcept {
  const std::uint8_t b = p[0];
  n = 1;
  if (b < 0x80) return true;
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (p + i >= end) return false;
    const std::uint8_t c = p[i];
    const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return false;
    n = i + 1;
  }
  return true;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  if (messages::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::size_t n = 1;
    if (scan_sequence(p, end, n)) out.append(reinterpret_cast<const char*>(p), n);
    else out += "\xEF\xBF\xBD";
    p += n;
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t i = begin;
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t i = end;
    UChar32 c = 0;
    U8_PREV(p, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace state
