// Invite links: every link form as one table, build -> parse round trips,
// and the two codecs against Python's base64 and urllib on random inputs.

#include "deeplink/invite_link.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "service_constants.h"
#include "support/scratch.h"

namespace {

using deeplink::InviteLink;
using deeplink::parse_invite;

// Expected values for invite links come from three sources here: a hand-written table, links built
// by the code and parsed again, and a Python script. The payload helper masks and encodes a data
// text exactly as a data link carries it, so a row can state the plain lines it stands for. For
// the codec tests, inputs are hex-encoded one per line, handed to the script in a single run, and
// its answers are matched by position. The random generators have fixed seeds, so a failure
// repeats with the same input.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The payload a data link carries after "/join#d=" for this data text.
std::string payload(std::string_view text) {
  return deeplink::base64url_encode(deeplink::xor_with_invite_key(bytes_of(text)));
}

// Gives the expected result of a data link or deep link: the PIN is always absent. An omitted
// server or password means "no value", which compares unequal to an empty string.
InviteLink named(std::string channel, std::optional<std::string> server = std::nullopt,
                 std::optional<std::string> password = std::nullopt) {
  return InviteLink{std::move(channel), std::move(server), std::move(password), std::nullopt};
}

// Gives the expected result of a PIN link, whose channel is empty and password absent. The PIN is
// stated as bare digits, since "1234-5678" in a link parses to "12345678".
InviteLink pinned(std::string pin, std::optional<std::string> server = std::nullopt) {
  return InviteLink{{}, std::move(server), std::nullopt, std::move(pin)};
}

// An expected value of nullopt means the text must not parse as an invite at all.
struct LinkCase {
  const char* what;
  std::string text;
  std::optional<InviteLink> expected;
};

TEST(InviteLink, EveryFormParsesAsTheTableSays) {
  const std::string origin = deeplink::web_origin();
  // These 8 bytes encode to 11 characters. The "+" and "/" rows swap the character at index 4 and
  // keep that length, so only the alphabet can make them fail. The "%2" row puts two characters in
  // place of one, giving 12, again a length that base64 allows. "AAAAB" fails for its length
  // instead: one character left over holds 6 bits, too few for a byte.
  const std::string ab = payload("h:1\nA\npw");  // server h:1, channel A, password pw
  const std::vector<LinkCase> cases = {
      // data links
      {"data link", origin + "/join#d=" + ab, named("A", "h:1", "pw")},
      {"data link, query variant", origin + "/join?d=" + ab, named("A", "h:1", "pw")},
      {"empty server line gives no server", origin + "/join#d=" + payload("\nA\n"), named("A")},
      {"empty channel line gives nothing", origin + "/join#d=" + payload("h:1\n\npw"), std::nullopt},
      {"missing lines count as empty", origin + "/join#d=" + payload("h:1\nA"), named("A", "h:1")},
      {"lines after the third are ignored", origin + "/join#d=" + payload("h\nA\npw\nmore"), named("A", "h", "pw")},
      {"a carriage return stays in the line", origin + "/join#d=" + payload("h\r\nA\r\n"), named("A\r", "h\r")},
      {"value ends at a space", origin + "/join#d=" + ab + " и ещё", named("A", "h:1", "pw")},
      {"value ends at #", origin + "/join#d=" + ab + "#x", named("A", "h:1", "pw")},
      {"value ends at &", origin + "/join#d=" + ab + "&y=1", named("A", "h:1", "pw")},
      {"padding = fails", origin + "/join#d=" + ab + "=", std::nullopt},
      {"+ fails", origin + "/join#d=" + ab.substr(0, 4) + "+" + ab.substr(5), std::nullopt},
      {"/ fails", origin + "/join#d=" + ab.substr(0, 4) + "/" + ab.substr(5), std::nullopt},
      {"a final group of one character fails", origin + "/join#d=AAAAB", std::nullopt},
      {"bytes that are not UTF-8 become U+FFFD", origin + "/join#d=" + payload("h\n\xD0\n"), named("\xEF\xBF\xBD", "h")},
      // PIN links
      {"PIN with dash and server", origin + "/join#p=1234-5678&s=host.lan%3A7002", pinned("12345678", "host.lan:7002")},
      {"PIN followed by words", origin + "/join#p=12345678 заходи", pinned("12345678")},
      {"PIN followed by #", origin + "/join#p=12345678#top", pinned("12345678")},
      {"7 digits give nothing", origin + "/join#p=1234567", std::nullopt},
      {"9 digits give nothing", origin + "/join#p=123456789", std::nullopt},
      {"a bad PIN tries no other form", origin + "/join#p=1234567 " + origin + "/join#d=" + ab, std::nullopt},
      {"empty PIN gives nothing", origin + "/join#p=&s=h", std::nullopt},
      {"query variant without slash", "смотри join?p=87654321", pinned("87654321")},
      {"PIN wins over data", origin + "/join#d=" + ab + " " + origin + "/join#p=11112222", pinned("11112222")},
      {"server segment is not cut at # or space", origin + "/join#p=12345678&s=a b#c", pinned("12345678", "a b#c")},
      {"later s= replaces earlier", origin + "/join#p=12345678&s=one&x=1&s=two", pinned("12345678", "two")},
      {"empty later s= leaves no server", origin + "/join#p=12345678&s=one&s=", pinned("12345678")},
      {"PIN link's server stays as written", origin + "/join#p=12345678&s=h:7001", pinned("12345678", "h:7001")},
      // deep links
      {"deep link pairs", "talvorin://join?server=h%3A1&ch=%D0%A8&pw=", named("Ш", "h:1")},
      {"deep link with password", "talvorin://?ch=A&pw=p%20w", named("A", std::nullopt, "p w")},
      {"deep link with empty ch", "talvorin://join?server=h&ch=", std::nullopt},
      {"deep link without ch", "talvorin://join?server=h", std::nullopt},
      {"deep link without ?", "talvorin://join/ch=A", std::nullopt},
      {"d wins over the other keys", "talvorin://x?ch=B&server=z&d=" + ab, named("A", "h:1", "pw")},
      {"a failing d is final", "talvorin://x?ch=B&d=%41%41", std::nullopt},
      {"d is not percent-decoded", "talvorin://x?d=" + ab.substr(0, 2) + "%2" + ab.substr(3), std::nullopt},
      {"later pair replaces earlier", "talvorin://x?ch=A&ch=B", named("B")},
      {"query ends at the next ?", "talvorin://x?ch=A?ch=B", named("A")},
      {"key without = has an empty value", "talvorin://x?ch", std::nullopt},
      {"capital keys are ignored", "talvorin://x?CH=A", std::nullopt},
      {"capital server key is ignored", "talvorin://x?ch=A&SERVER=h", named("A")},
      {"capital scheme is no deep link", "TALVORIN://x?ch=A", std::nullopt},
      {"+ stays + in a value", "talvorin://x?ch=a+b", named("a+b")},
      // surroundings
      {"white space around is ignored", " \t\u00A0" + origin + "/join#p=12345678\u3000\n", pinned("12345678")},
      {"white space around a deep link", "\n talvorin://x?ch=A ", named("A")},
      {"an ordinary word", "привет", std::nullopt},
      {"an ordinary web link", "https://example.org/join", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const LinkCase& c : cases) {
    // Many rows differ in a single character, so a failure reports both the rule being tested and
    // the full text.
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_invite(c.text), c.expected);
  }
}

// Building and parsing are not exact mirrors: an empty server or empty password goes in as "" and
// comes back as no value, so each row states its own expected result.
TEST(InviteLink, BuiltLinksParseBackToWhatWentIn) {
  struct Case {
    std::string server, channel;
    std::optional<std::string> password;
    InviteLink expected;
  } cases[] = {
      {"10.0.0.5:7001", "Штаб", std::nullopt, named("Штаб", "10.0.0.5:7001")},
      {"10.0.0.5:7001", "Штаб", "секрет 🔑", named("Штаб", "10.0.0.5:7001", "секрет 🔑")},
      {"", "A", std::nullopt, named("A")},
      {"[fe80::1]:7002", "a&b#c d", "", named("a&b#c d", "[fe80::1]:7002")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    const std::string link = deeplink::build_invite_link(c.server, c.channel, c.password);
    EXPECT_TRUE(link.starts_with(deeplink::web_origin() + "/join#d=")) << link;
    EXPECT_EQ(parse_invite(link), c.expected);
    // The same payload inside a deep link's "d" pair.
    const std::string deep = "talvorin://join?d=" + link.substr(link.find("#d=") + 3);
    // The deep link reuses the data after the three characters "#d=", so both link forms must read
    // one and the same payload.
    EXPECT_EQ(parse_invite(deep), c.expected);
  }
  // Across many lengths (every remainder of the XOR key and of base64).
  std::mt19937 rng(7);
  // The 120 consecutive lengths run through the 37-byte key more than three times and through
  // base64's three-byte groups forty times. The leading Cyrillic letter takes two bytes, so the
  // channel has len + 2 bytes and is never empty.
  for (int len = 0; len < 120; ++len) {
    std::string channel = "к";
    for (int i = 0; i < len; ++i) channel += static_cast<char>('a' + rng() % 26);
    EXPECT_EQ(parse_invite(deeplink::build_invite_link("h:1", channel, "p")), named(channel, "h:1", "p"));
  }
}

// The server goes into a PIN link as written, with its colon unescaped. The dash belongs to the
// display form only and does not appear in the link.
TEST(InviteLink, PinLinkAndDisplay) {
  const std::string origin = deeplink::web_origin();
  EXPECT_EQ(deeplink::build_pin_link("12345678", ""), origin + "/join#p=12345678");
  EXPECT_EQ(deeplink::build_pin_link("12345678", "host:7001"), origin + "/join#p=12345678&s=host:7001");
  EXPECT_EQ(parse_invite(deeplink::build_pin_link("12345678", "host:7001")), pinned("12345678", "host:7001"));
  EXPECT_EQ(deeplink::pin_display("12345678"), "1234-5678");
}

TEST(InviteLink, XorIsItsOwnInverseAndUsesTheKeyCyclically) {
  const std::string_view key = deeplink::invite_key();
  // The loop below indexes the key modulo 37, so a key of another length must end the test here.
  ASSERT_EQ(key.size(), 37u);
  // XOR with zero gives the key itself, so the masked bytes show directly which key byte was used.
  // Eighty bytes pass the end of the key twice: indexes 37 and 74 must both show key[0] again.
  std::vector<std::uint8_t> zeros(80, 0);
  const auto masked = deeplink::xor_with_invite_key(zeros);
  for (std::size_t i = 0; i < zeros.size(); ++i) ASSERT_EQ(masked[i], static_cast<std::uint8_t>(key[i % 37])) << i;
  EXPECT_EQ(deeplink::xor_with_invite_key(masked), zeros);
}

TEST(PercentDecode, EdgeCases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%41", "A"},        {"%4", "%4"},          {"%", "%"},          {"a%", "a%"},
      {"%zz", "%zz"},      {"%g1", "%g1"},        {"a+b", "a+b"},      {"%D0", "\xEF\xBF\xBD"},
      {"%d0%a8", "Ш"},     {"%%41", "%A"},        {"%2541", "%41"},    {"", ""},
  };
  // A broken escape stays as it is and decoding goes over the text once. In "%%41" the first % has
  // no two hex digits after it and is kept, then "%41" gives "A". "%2541" gives "%41", which is
  // not decoded again. "%D0" alone is half a UTF-8 character and becomes U+FFFD.
  for (const Case& c : cases) EXPECT_EQ(deeplink::percent_decode(c.in), c.out) << c.in;
}

// Hex lets newlines, zero bytes and invalid UTF-8 pass through the line-based case file. The loop
// variable is unsigned because a negative char shifted right would index before the digits.
std::string to_hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Sends all cases in one Python run and returns one answer per output line. A bad exit status is
// only recorded, since ASSERT cannot be used in a function that returns a value; callers therefore
// compare the line count before they index the result.
std::vector<std::string> run_oracle(const std::string& input) {
  tal_test::ScratchDir dir;
  const auto cases = dir.path() / "cases.txt";
  tal_test::write_file(cases, input);
  auto py = tal_test::run_python(tal_test::source_dir() / "tests/client/deeplink/link_oracle.py", "'" + cases.string() + "'");
  EXPECT_EQ(py.status, 0) << py.out;
  std::vector<std::string> lines;
  std::istringstream in(py.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LinkCodecs, Base64urlAgreesWithPython) {
  std::mt19937 rng(20261215);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The fixed inputs cover lengths 0 to 5. "QR" and "QS" both hold the byte 0x41 but leave
  // different non-zero spare bits at the end (0001 and 0010), so they pin down how such bits are
  // treated.
  std::vector<std::string> inputs = {"", "A", "AA", "AAA", "AAAA", "QR", "QS", "_-_-_", "__8"};
  for (int i = 0; i < 400; ++i) {
    std::string s;
    // Lengths 0 to 39 include those that leave one character over, so refusals are compared with
    // Python too, as the word "ERR".
    const int len = static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    inputs.push_back(s);
  }
  std::string cases;
  for (const auto& s : inputs) cases += "b64 " + to_hex(s) + "\n";
  const auto expected = run_oracle(cases);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto ours = deeplink::base64url_decode(inputs[i]);
    const std::string got = ours ? to_hex(std::string_view(reinterpret_cast<const char*>(ours->data()), ours->size()))
                                 : "ERR";
    EXPECT_EQ(got, expected[i]) << "input '" << inputs[i] << "'";
  }
  // Characters outside the URL-safe alphabet, which Python would skip, fail.
  for (const char* bad : {"AAA=", "AA==", "AB+C", "AB/C", "AB C", "AB\nC", "ÄBCD"})
    EXPECT_FALSE(deeplink::base64url_decode(bad).has_value()) << bad;
}

TEST(LinkCodecs, Base64urlEncodingIsWhatPythonDecodes) {
  // Build side: Python unmasks our payloads back to the data text.
  std::mt19937 rng(99);
  std::string cases;
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    std::string t;
    const int len = static_cast<int>(rng() % 90);
    // Any byte value may occur, including newline and zero, so this covers masking and encoding of
    // raw bytes and not just of readable text.
    for (int k = 0; k < len; ++k) t += static_cast<char>(rng() % 256);
    texts.push_back(t);
    const std::string value = payload(t);
    // The value must contain no "=", "+" or "/", because the parser refuses a data link that has
    // them.
    ASSERT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // An empty text has an empty payload, which would leave the line one field short. "=" fills
    // the place and cannot be mistaken for a payload, as the check above has ruled it out.
    cases += "unmask " + to_hex(deeplink::invite_key()) + " " + (value.empty() ? std::string("=") : value) + "\n";
  }
  const auto expected = run_oracle(cases);
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(expected[i], to_hex(texts[i])) << i;
}

TEST(LinkCodecs, PercentDecodingAgreesWithPythonUnquote) {
  std::mt19937 rng(4242);
  // The pieces are chosen to complete or break each other when joined: "%F0%9F" and "%98%80" make
  // one emoji, "%4" and "f" make an escape, and a raw \xD0 may meet an escaped "%A8". "%ED%A0%80"
  // is an encoded surrogate and "%F4%90" starts a value above U+10FFFF, neither of which is valid
  // UTF-8.
  const std::vector<std::string> pieces = {"%", "%4", "%41", "%d0", "%D0", "%a8", "%A8", "%e2%82", "%AC", "%ff", "%C0",
                                           "%80", "%ED%A0%80", "%F0%9F", "%98%80", "%zz", "%2", "+", "a", "Z", "0", "f",
                                           "Ш", "😀", " ", "&", "=", "%25", "%%", "\xD0", "\xff", "\xE2\x82", "%F4%90"};
  std::vector<std::string> inputs;
  for (int i = 0; i < 500; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    // Up to 11 pieces are joined; zero pieces give an empty input, which still takes up one line
    // of the case file and one answer.
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    inputs.push_back(s);
  }
  std::string cases;
  for (const auto& s : inputs) cases += "pct " + to_hex(s) + "\n";
  const auto expected = run_oracle(cases);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(to_hex(deeplink::percent_decode(inputs[i])), expected[i]) << "input hex " << to_hex(inputs[i]);
}

TEST(InviteFromArgs, TheFirstDeepLinkArgumentDecides) {
  using V = std::vector<std::string>;
  // The first argument with the deep-link scheme is final: if it does not parse, a later good one
  // is not tried. Web links are passed over, even valid ones. The last check shows that finding
  // the argument returns its text unparsed.
  EXPECT_EQ(deeplink::invite_from_args(V{"--multi", "talvorin://x?ch=A", "talvorin://x?ch=B"}), named("A"));
  EXPECT_EQ(deeplink::invite_from_args(V{"talvorin://x?nothing", "talvorin://x?ch=B"}), std::nullopt);
  EXPECT_EQ(deeplink::invite_from_args(V{deeplink::web_origin() + "/join#p=12345678"}), std::nullopt);
  EXPECT_EQ(deeplink::invite_from_args(V{}), std::nullopt);
  EXPECT_EQ(deeplink::deep_link_argument(V{"a", "talvorin://q?ch=Z", "talvorin://r"}), "talvorin://q?ch=Z");
}

}  // namespace
