/*
 * Builds invite links and turns text back into InviteLink records. A data link carries server,
 * channel and password as three lines, masked with the key and then base64url encoded;
 * parse_data_payload undoes those steps in reverse. parse_invite trims the text, looks for the PIN
 * markers, then the data markers, then the deep-link scheme, and the first form found decides
 * alone: if its parser fails, no other form is tried. Command-line arguments go through the same
 * parser.
 */
#include "deeplink/invite_link.h"

#include <algorithm>
#include <array>

#include "messages/proxy_addr.h"  // trim_unicode_space
#include "service_constants.h"
#include "state/shared/lossy_utf8.h"

namespace deeplink {
namespace {

// xor_with_invite_key wraps at whatever size the key has, so a key of another length would go
// unnoticed without this check.
static_assert(service::kInviteKey.size() == 37, "TAL_INVITE_KEY must be 37 ASCII characters");

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet, so the two must change together: 'a' gives 26, '0' gives 52. -1 marks a
// character outside the alphabet.
constexpr int sextet(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Calls f(segment) for every piece of `text` between `sep` characters.
template <class F>
void for_each_segment(std::string_view text, char sep, F&& f) {
  // Empty pieces are reported too: "a&&b" gives "a", "" and "b", and an empty text gives one empty
  // piece. Without a separator, cut is npos and substr takes the whole rest.
  for (;;) {
    const std::size_t cut = text.find(sep);
    f(text.substr(0, cut));
    if (cut == std::string_view::npos) return;
    text.remove_prefix(cut + 1);
  }
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Steps shared by the data link and the "d" pair of a deep link: decode,
// unmask, read the three lines.
std::optional<InviteLink> parse_data_payload(std::string_view value) {
  auto bytes = base64url_decode(value);
  if (!bytes) return std::nullopt;
  const auto clear = xor_with_invite_key(*bytes);
  // Ill-formed UTF-8 is replaced, not refused, so a payload masked with another key is not
  // detected as such here.
  const std::string text = state::to_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(clear.data()), clear.size()));
  std::array<std::string, 3> lines;
  std::size_t line = 0;
  for_each_segment(text, '\n', [&](std::string_view piece) {
    // Lines past the third are dropped. "h:7001\nlobby\n" gives server "h:7001", channel "lobby"
    // and an empty third line, which becomes no password.
    if (line < lines.size()) lines[line] = std::string(piece);
    ++line;
  });
  // The channel is the one required line; a text without a newline also ends here.
  if (lines[1].empty()) return std::nullopt;
  return InviteLink{std::move(lines[1]), non_empty(std::move(lines[0])), non_empty(std::move(lines[2])), std::nullopt};
}

std::optional<InviteLink> parse_pin_form(std::string_view rest) {
  std::string_view raw_pin;
  std::optional<std::string> server;
  bool first = true;
  for_each_segment(rest, '&', [&](std::string_view seg) {
    if (first) {
      first = false;
      // The PIN piece ends at '#' or a space, so words after the link do not add digits to it.
      raw_pin = seg.substr(0, seg.find_first_of("# "));
      return;
    }
    // With several "s=" pieces the last one counts, and an empty last one clears the server.
    if (seg.starts_with("s=")) server = non_empty(percent_decode(seg.substr(2)));
  });
  if (raw_pin.empty()) return std::nullopt;
  // Everything but digits is skipped, so the form pin_display shows is accepted as well:
  // "1234-5678" becomes "12345678". Any count other than 8 digits fails.
  std::string pin;
  for (char c : raw_pin)
    if (c >= '0' && c <= '9') pin += c;
  if (pin.size() != 8) return std::nullopt;
  return InviteLink{{}, std::move(server), std::nullopt, std::move(pin)};
}

// `t` must begin with the scheme, which parse_invite has tested. Whatever stands between the
// scheme and the '?' is ignored, and a second '?' ends the query.
std::optional<InviteLink> parse_deep_link(std::string_view t) {
  std::string_view after = t.substr(kDeepLinkScheme.size());
  const std::size_t q = after.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = after.substr(q + 1);
  query = query.substr(0, query.find('?'));

  struct Pair {
    std::string_view key, value;
  };
  std::vector<Pair> pairs;
  for_each_segment(query, '&', [&](std::string_view seg) {
    const std::size_t eq = seg.find('=');
    if (eq == std::string_view::npos) pairs.push_back({seg, {}});
    else pairs.push_back({seg.substr(0, eq), seg.substr(eq + 1)});
  });
  // The first "d" pair outranks the separate fields, even when its payload does not parse. Its
  // value is used without percent decoding.
  for (const Pair& p : pairs)
    if (p.key == "d") return parse_data_payload(p.value);

  std::optional<std::string> server, channel, password;
  for (const Pair& p : pairs) {
    // Decoding comes after the split, so an escaped "%26" stays inside its value instead of
    // starting a new pair. For a repeated key the last value wins.
    std::string value = percent_decode(p.value);
    if (p.key == "server") server = std::move(value);
    else if (p.key == "ch") channel = std::move(value);
    else if (p.key == "pw") password = std::move(value);
  }
  if (!channel || channel->empty()) return std::nullopt;
  return InviteLink{std::move(*channel), server ? non_empty(std::move(*server)) : std::nullopt,
                    password ? non_empty(std::move(*password)) : std::nullopt, std::nullopt};
}

}  // namespace

std::string web_origin() { return "https://" + std::string(service::kWebDomain); }
std::string second_web_origin() { return "https://" + std::string(service::kSecondDomain); }
std::string_view invite_key() { return service::kInviteKey; }

std::vector<std::uint8_t> xor_with_invite_key(std::span<const std::uint8_t> bytes, std::string_view key) {
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  // An empty key would make the modulo below divide by zero; the bytes are returned unmasked
  // instead.
  if (key.empty()) return out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= static_cast<std::uint8_t>(key[i % key.size()]);
  return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds 4n/3 up, the exact unpadded length: 1 byte needs 2 characters, 2 need 3, and 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (left == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // One leftover character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, text.size() - i);
    std::uint32_t v = 0;
    // A short last group is filled with zero sextets so the shifts stay the same. "QQ" reads as
    // 16, 16, 0, 0, making v 0x410000, and only the top byte 0x41 is kept.
    for (std::size_t k = 0; k < 4; ++k) {
      int s = 0;
      if (k < n) {
        s = sextet(text[i + k]);
        if (s < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(s);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (n >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (n == 4) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  // Even text without escapes goes through the UTF-8 repair, so both paths return valid UTF-8.
  if (text.find('%') == std::string_view::npos) return state::to_valid_utf8(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Bytes are gathered first and checked as UTF-8 at the end, so a character spread over
        // escapes such as "%D0%9F" comes out whole. A decoded '%' is not read again: "%2541" gives
        // "%41".
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return state::to_valid_utf8(bytes);
}

std::string build_invite_link(std::string_view server, std::string_view channel,
                              const std::optional<std::string>& password) {
  std::string text;
  text.reserve(server.size() + channel.size() + 2 + (password ? password->size() : 0));
  // The second newline is written even without a password, so the text always has the three lines
  // the parser reads.
  text.append(server).append("\n").append(channel).append("\n");
  if (password) text.append(*password);
  return web_origin() + "/join#d=" + base64url_encode(xor_with_invite_key(as_bytes(text)));
}

std::string build_pin_link(std::string_view pin, std::string_view last_server) {
  std::string link = web_origin() + "/join#p=" + std::string(pin);
  if (!last_server.empty()) link.append("&s=").append(last_server);
  return link;
}

std::string pin_display(std::string_view pin) {
  // Under 8 characters the two halves would overlap, so the text is returned unchanged.
  if (pin.size() < 8) return std::string(pin);
  return std::string(pin.substr(0, 4)) + "-" + std::string(pin.substr(pin.size() - 4));
}

std::optional<InviteLink> parse_invite(std::string_view text) {
  const std::string_view t = messages::trim_unicode_space(text);

  // The markers may stand anywhere in the text, so a deep link containing "join?p=" is read as a
  // PIN link too. They differ in length, hence marker_len.
  constexpr std::string_view kPinMarker = "/join#p=", kPinQueryMarker = "join?p=";
  std::size_t at = t.find(kPinMarker);
  std::size_t marker_len = kPinMarker.size();
  if (at == std::string_view::npos) {
    at = t.find(kPinQueryMarker);
    marker_len = kPinQueryMarker.size();
  }
  if (at != std::string_view::npos) return parse_pin_form(t.substr(at + marker_len));

  constexpr std::string_view kDataMarker = "/join#d=", kDataQueryMarker = "/join?d=";
  at = t.find(kDataMarker);
  if (at == std::string_view::npos) at = t.find(kDataQueryMarker);
  if (at != std::string_view::npos) {
    // Both data markers have 8 characters, so one size serves either. The value is cut at the
    // first space, '#' or '&', which the base64url alphabet does not contain.
    std::string_view value = t.substr(at + kDataMarker.size());
    return parse_data_payload(value.substr(0, value.find_first_of(" #&")));
  }

  if (t.starts_with(kDeepLinkScheme)) return parse_deep_link(t);
  return std::nullopt;
}

// Arguments are not trimmed, so one with a leading space is passed over.
std::optional<std::string> deep_link_argument(std::span<const std::string> args) {
  for (const std::string& a : args)
    if (std::string_view(a).starts_with(kDeepLinkScheme)) return a;
  return std::nullopt;
}

std::optional<InviteLink> invite_from_args(std::span<const std::string> args) {
  if (auto link = deep_link_argument(args)) return parse_invite(*link);
  return std::nullopt;
}

}  // namespace deeplink
