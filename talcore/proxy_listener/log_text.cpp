/*
 * Rewrites text so that it cannot leave its log line. Both public functions share escape_into,
 * which repairs the UTF-8 first and then walks it by code point; the repair has to come first
 * because the walk reads continuation bytes without a bounds check.
 */
#include "proxy_listener/log_text.h"

#include <fmt/format.h>

#include "state/shared/lossy_utf8.h"

namespace proxy_listener {
namespace {

void escape_into(std::string& out, std::string_view raw, bool quote) {
  const std::string text = state::to_valid_utf8(raw);
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    char32_t cp = b;
    // Four-byte sequences are not decoded: cp keeps the lead byte, 0xF0 or above, which matches no
    // escape below, so they are copied whole.
    if (len == 2) cp = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
    if (len == 3) cp = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
    const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    if (cp == '\\') {
      out += "\\\\";
    } else if (quote && cp == '"') {
      out += "\\\"";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == 0) {
      out += "\\0";
    } else if (control) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
}

}  // namespace

std::string escape_control(std::string_view text) {
  std::string out;
  escape_into(out, text, false);
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  escape_into(out, text, true);
  out += '"';
  return out;
}

}  // namespace proxy_listener
