/*
 * Turns a Settings value into the text of settings.json in memory, without touching the disk
 * itself. serialize_settings walks the kFields table in order and visits each entry's member
 * pointer, so the table fixes both the key order and which branch writes the value. Strings, keys
 * and sealed secrets pass through append_json_string, and floats through format_f32. A secret that
 * cannot be protected ends the walk with an error, and the partly built text is dropped, so a
 * caller gets either a whole document or none.
 */
#include "state/settings/settings_writer.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "state/settings/settings_fields.h"

namespace state {
namespace {

using settings_fields::kFields;

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(2 * level), ' '); }

// Length of the valid UTF-8 sequence at the start of `s`, 0 when invalid.
std::size_t utf8_sequence(std::string_view s) {
  // The caller must pass at least one byte, since the first is read without a check.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len;
  std::uint32_t cp;
  std::uint32_t min;
  if (b0 < 0x80) return 1;
  // The lead byte gives the length, its payload bits and the smallest code point that needs that
  // length. For E2 82 AC, len is 3 and cp grows from 0x2 to 0x82 to 0x20AC, which is above min
  // 0x800 and so valid.
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  else return 0;
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range and
  // UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else if (std::size_t n = utf8_sequence(text); n > 0) {
          // A valid sequence is copied whole and already removed here, so `continue` must skip the
          // one-byte removal at the loop's end.
          out.append(text.substr(0, n));
          text.remove_prefix(n);
          continue;
        } else {
          // Only one byte is consumed per replacement, so a cut-off E2 82 becomes two U+FFFD, and
          // scanning resumes at the very next byte.
          out += "\xEF\xBF\xBD";
        }
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
}

// The shortest digits come from std::to_chars (which guarantees the shortest
// text that round-trips); the layout is the one the file has always used:
// plain decimals for exponents -6 < kk <= 13 with ".0" after whole numbers,
// "1e-7" / "1.5e20" style outside that window.
std::string format_f32(float value) {
  if (std::isnan(value)) return "0.0";
  if (std::isinf(value)) value = value > 0 ? FLT_MAX : -FLT_MAX;
  std::string out;
  // The sign is written first and the rest works on the magnitude; signbit also catches negative
  // zero, which comes out as "-0.0".
  if (std::signbit(value)) out.push_back('-');
  value = std::fabs(value);
  if (value == 0.0f) return out + "0.0";

  // Shortest scientific form of a float needs at most 9 digits, a point and a two-digit exponent,
  // so 32 bytes always suffice and `ec` needs no test.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // d[.ddd]e±XX
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos))
    if (ch != '.') digits.push_back(ch);
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars accepts a minus sign but not a plus, so "+02" would otherwise fail and leave
  // exp10 at 0.
  if (exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value lies in [10^(kk-1), 10^kk)
  const int k = kk - length;  // value = digits * 10^k
  // No digits fall after the point: 100 has digits "1", kk 3 and k 2, giving "100.0".
  if (0 <= k && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 13) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2, giving "12.5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-6 < kk && kk <= 0) {
    // 0.00015 has digits "15" and kk -3, so three zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

tl::expected<std::string, SerializeError> serialize_settings(const Settings& settings, const ProtectFn& protect) {
  std::string out;
  out.reserve(4096);
  // Appends a secret as its protected form, or "" unprotected when empty.
  auto secret = [&](std::string_view key, const std::string& clear) -> tl::expected<void, SerializeError> {
    if (clear.empty()) {
      out += "\"\"";
      return {};
    }
    auto sealed = protect(clear);
    // The error carries the key and the reason, not the clear text.
    if (!sealed) return tl::unexpected(SerializeError{key, sealed.error()});
    append_json_string(out, *sealed);
    return {};
  };

  out += "{";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto& f = kFields[i];
    out += i == 0 ? "\n" : ",\n";
    indent(out, 1);
    append_json_string(out, f.key);
    out += ": ";
    tl::expected<void, SerializeError> step{};
    // Each member type used in kFields needs its own branch below, because a type that matches
    // none would leave its key without a value.
    std::visit(
        [&](auto ptr) {
          const auto& v = settings.*ptr;
          using T = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            if (f.secret) step = secret(f.key, v);
            else append_json_string(out, v);
          } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            // An absent optional is written as null and a present but empty one as "", so the two
            // stay distinct in the file.
            if (!v) out += "null";
            else if (f.secret) step = secret(f.key, *v);
            else append_json_string(out, *v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
          } else if constexpr (std::is_same_v<T, float>) {
            out += format_f32(v);
          } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint8_t>) {
            out += std::to_string(static_cast<unsigned>(v));
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (v.empty()) {
              out += "[]";
              return;
            }
            out += "[";
            for (std::size_t j = 0; j < v.size(); ++j) {
              out += j == 0 ? "\n" : ",\n";
              indent(out, 2);
              append_json_string(out, v[j]);
            }
            out += "\n";
            indent(out, 1);
            out += "]";
          } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
            if (v.empty()) {
              out += "{}";
              return;
            }
            out += "{";
            bool first = true;
            for (const auto& [channel, password] : v) {
              out += first ? "\n" : ",\n";
              first = false;
              indent(out, 2);
              append_json_string(out, channel);
              out += ": ";
              // The error names the settings field, not the channel whose password failed.
              step = secret(f.key, password);
              // This leaves only the visitor; the check after std::visit ends the serialisation.
              if (!step) return;
            }
            out += "\n";
            indent(out, 1);
            out += "}";
          } else if constexpr (std::is_same_v<T, std::map<std::uint64_t, OverlayTile>>) {
            if (v.empty()) {
              out += "{}";
              return;
            }
            out += "{";
            bool first = true;
            for (const auto& [id, tile] : v) {
              out += first ? "\n" : ",\n";
              first = false;
              indent(out, 2);
              // JSON object keys must be strings, so the numeric id is quoted; the map yields ids
              // in ascending numeric order.
              append_json_string(out, std::to_string(id));
              out += ": {\n";
              indent(out, 3);
              out += "\"x\": " + format_f32(tile.x) + ",\n";
              indent(out, 3);
              out += "\"y\": " + format_f32(tile.y) + ",\n";
              indent(out, 3);
              out += "\"size\": " + format_f32(tile.size) + "\n";
              indent(out, 2);
              out += "}";
            }
            out += "\n";
            indent(out, 1);
            out += "}";
          }
        },
        f.member);
    if (!step) return tl::unexpected(step.error());
  }
  out += "\n}";
  return out;
}

}  // namespace state
