#pragma once
// Invite links: the record of one invite, the link forms this client builds
// (data links, PIN links) and the parser for every form it accepts (those two,
// the PIN query variant and "talvorin://" deep links). Pure functions, any
// thread; the parser runs for every word of every drawn message, so a word
// without a marker costs a few substring searches and no allocation.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace deeplink {

struct InviteLink {
  std::string channel;                  // empty for the PIN form
  std::optional<std::string> server;    // host and port as typed; never empty when set
  std::optional<std::string> password;  // never empty when set
  std::optional<std::string> pin;       // exactly 8 ASCII digits; only for the PIN form

  friend bool operator==(const InviteLink&, const InviteLink&) = default;
};

inline constexpr std::string_view kDeepLinkScheme = "talvorin://";

// The service's web origin ("https://" and its domain, no trailing slash)
// and its second, short origin.
std::string web_origin();
std::string second_web_origin();

// The build's XOR key of the data form (37 ASCII characters).
std::string_view invite_key();

// Byte i of the result is byte i of `bytes` XOR byte (i mod 37) of the key;
// applying it twice gives the input back.
std::vector<std::uint8_t> xor_with_invite_key(std::span<const std::uint8_t> bytes, std::string_view key = invite_key());

// URL-safe alphabet, no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Groups of 4 characters, the last one possibly of 2 or 3; any character
// outside the URL-safe alphabet ("=", "+", "/", white space included) and a
// final group of 1 fail. Leftover low bits of a short group are ignored.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// "%" and two hex digits (either case) become that byte; everything else,
// "+" and a "%" without two hex digits included, is copied. The bytes are
// then read as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// web origin + "/join#d=" + base64url(xor("server\nchannel\npassword")).
std::string build_invite_link(std::string_view server, std::string_view channel,
                              const std::optional<std::string>& password);

// web origin + "/join#p=" + pin, then "&s=" + last_server (as it stands)
// when last_server is not empty.
std::string build_pin_link(std::string_view pin, std::string_view last_server);

// The PIN as shown and copied: the first four characters, "-", the last four.
std::string pin_display(std::string_view pin);

std::optional<InviteLink> parse_invite(std::string_view text);

// The first argument that begins with the deep-link scheme decides (later
// ones are not looked at, even when that one does not parse). `args` are the
// arguments after the program path.
std::optional<InviteLink> invite_from_args(std::span<const std::string> args);

// The first argument that begins with the deep-link scheme, as it stands:
// what a second instance hands over to the running one.
std::optional<std::string> deep_link_argument(std::span<const std::string> args);

}  // namespace deeplink
