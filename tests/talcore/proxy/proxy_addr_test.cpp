// The proxy address check: which host texts may name a proxy or a target.

#include <gtest/gtest.h>

#include <string>

#include "messages/proxy_addr.h"

using messages::ProxyAddrRefusal;
using messages::validate_proxy_addr;
using Code = ProxyAddrRefusal::Code;

namespace {

struct Case {
  std::string text;
  std::optional<Code> refusal;  // nullopt: accepted
};

// r.error() may be read only when r holds no value, hence the test of r first. The text serves the
// failure messages.
std::string describe(const tl::expected<void, ProxyAddrRefusal>& r) {
  return r ? std::string("accepted") : std::string(r.error().text);
}

}  // namespace

TEST(ValidateProxyAddr, TableOfHosts) {
  // A host whose last label reads as a decimal or 0x number is refused even when it is no standard
  // address: "host.123", "127.1" and "0x7f" fail, but "0x.proxy.test" passes because its last
  // label is "test". The NUL row passes its length, 16, since a plain literal would end at the NUL
  // and test just "proxy".
  const Case cases[] = {
      {"", Code::Empty},
      {"   ", Code::Empty},
      {"\u3000\t\u00A0", Code::Empty},  // Unicode white space only
      {"  proxy.test  ", std::nullopt},
      {"\u2003proxy.test\u0085", std::nullopt},
      {std::string(255, 'a'), std::nullopt},
      {std::string(256, 'a'), Code::TooLong},
      {"   " + std::string(255, 'a') + "   ", std::nullopt},  // trimmed before measuring
      {"socks5://proxy.test", Code::HasScheme},
      {"user@proxy.test", Code::ExtraChars},
      {"proxy.test/x", Code::ExtraChars},
      {"two words", Code::ExtraChars},
      // Control characters inside: a NUL cuts what the resolver is given,
      // a tab or line break would reach the log as written.
      {"proxy\t.test", Code::ExtraChars},
      {std::string("proxy\0.evil.test", 16), Code::ExtraChars},
      {"proxy.test\nx", Code::ExtraChars},
      {"proxy\x7f.test", Code::ExtraChars},
      {"прокси.рф", std::nullopt},  // letters beyond ASCII are no control characters
      {"10.1.2.3", Code::NotAllowed},
      {"[::1]", Code::NotAllowed},
      {"[[::1]]", Code::NotAllowed},
      {"::ffff:192.168.0.1", Code::NotAllowed},
      {"169.254.0.9", Code::NotAllowed},
      {"100.64.0.1", Code::NotAllowed},
      {"198.19.255.255", Code::NotAllowed},
      {"192.0.0.8", Code::NotAllowed},
      {"224.0.0.1", Code::NotAllowed},
      {"255.255.255.255", Code::NotAllowed},
      {"0.1.2.3", Code::NotAllowed},
      {"[10.0.0.1]", Code::NotAllowed},
      {"fe80::1", Code::NotAllowed},
      {"fd12::1", Code::NotAllowed},
      {"ff02::1", Code::NotAllowed},
      {"::", Code::NotAllowed},
      {"172.15.255.255", std::nullopt},
      {"172.32.0.1", std::nullopt},
      {"100.63.255.255", std::nullopt},
      {"100.128.0.0", std::nullopt},
      {"198.20.0.1", std::nullopt},
      {"192.0.2.1", std::nullopt},
      {"240.0.0.1", std::nullopt},
      {"8.8.8.8", std::nullopt},
      {"::ffff:8.8.8.8", std::nullopt},
      {"fec0::1", std::nullopt},
      {"2001:db8::1", std::nullopt},
      {"::10.0.0.1", std::nullopt},  // IPv4-compatible form is not IPv4-mapped
      {"123", Code::NotAllowed},
      {"127.1", Code::NotAllowed},
      {"010.0.0.1", Code::NotAllowed},
      {"1.2.3.4.5", Code::NotAllowed},
      {"0x7f", Code::NotAllowed},
      {"0X7F.0.0.1", Code::NotAllowed},
      {"host.0X1F", Code::NotAllowed},
      {"host.123", Code::NotAllowed},
      {"127.0.0.1.", Code::NotAllowed},  // trailing dot: still a number to a resolver
      {"proxy.test", std::nullopt},
      {"proxy.test.", std::nullopt},
      {"0x.proxy.test", std::nullopt},
      {"0xg.proxy.test", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    auto r = validate_proxy_addr(c.text);
    if (!c.refusal) {
      EXPECT_TRUE(r.has_value()) << describe(r);
    } else {
      // The error below exists only in a refused result, so an unexpected acceptance ends the test
      // here. An unexpected refusal, above, lets the table go on.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, *c.refusal) << describe(r);
    }
  }
}

// Callers may show these texts, so a change of wording has to be made here too. Each input must be
// refused, because error() is read without a check.
TEST(ValidateProxyAddr, RefusalTextsAreTheFixedOnes) {
  EXPECT_EQ(validate_proxy_addr(" ").error().text, "пустой адрес");
  EXPECT_EQ(validate_proxy_addr(std::string(256, 'x')).error().text, "слишком длинный адрес");
  EXPECT_EQ(validate_proxy_addr("socks5://a.test").error().text, "адрес без схемы: socks5:// писать не надо");
  EXPECT_EQ(validate_proxy_addr("a b").error().text, "в адресе лишние символы");
  EXPECT_EQ(validate_proxy_addr("10.0.0.1").error().text, "такой адрес не разрешён");
}

// 128 letters of 2 bytes are 256 bytes, one over the limit of 255, though far fewer letters. The
// cut to 254 falls between letters; 255 would split the last one and leave invalid UTF-8.
TEST(ValidateProxyAddr, LengthCountsBytesNotLetters) {
  std::string cyr;
  for (int i = 0; i < 128; ++i) cyr += "ж";  // 2 bytes each
  EXPECT_EQ(validate_proxy_addr(cyr).error().code, Code::TooLong);
  cyr.resize(254);  // 127 letters
  EXPECT_TRUE(validate_proxy_addr(cyr).has_value());
}

TEST(IsNonPublicIp, RangeEdges) {
  struct V4 {
    std::array<std::uint8_t, 4> a;
    bool non_public;
  };
  const V4 v4[] = {
      {{0, 0, 0, 0}, true},         {{0, 255, 255, 255}, true},     {{1, 0, 0, 0}, false},
      {{9, 255, 255, 255}, false},  {{10, 0, 0, 0}, true},          {{11, 0, 0, 0}, false},
      {{100, 64, 0, 0}, true},      {{100, 127, 255, 255}, true},   {{126, 255, 255, 255}, false},
      {{127, 0, 0, 1}, true},       {{169, 253, 0, 1}, false},      {{169, 254, 255, 255}, true},
      {{172, 16, 0, 0}, true},      {{172, 31, 255, 255}, true},    {{192, 0, 0, 255}, true},
      {{192, 0, 1, 0}, false},      {{192, 167, 0, 1}, false},      {{192, 168, 255, 255}, true},
      {{198, 17, 255, 255}, false}, {{198, 18, 0, 0}, true},        {{223, 255, 255, 255}, false},
      {{239, 255, 255, 255}, true}, {{255, 255, 255, 254}, false},  {{255, 255, 255, 255}, true},
  };
  for (const auto& c : v4) {
    // The casts print the octets as numbers; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int(c.a[0]) << '.' << int(c.a[1]) << '.' << int(c.a[2]) << '.'
                                    << int(c.a[3]));
    EXPECT_EQ(messages::is_non_public_ipv4(c.a), c.non_public);
  }
  // Dereferences without a check, so pass it only text that parses as an address.
  auto v6 = [](const char* t) { return *messages::parse_ip_literal(t); };
  // febf is the last leading group of fe80::/10 and fec0 the first beyond it. Likewise fc00::/7
  // ends at fdff, which leaves fe00 outside.
  EXPECT_TRUE(messages::is_non_public_ip(v6("febf::1")));
  EXPECT_FALSE(messages::is_non_public_ip(v6("fec0::1")));
  EXPECT_TRUE(messages::is_non_public_ip(v6("fc00::")));
  EXPECT_FALSE(messages::is_non_public_ip(v6("fe00::1")));
  EXPECT_FALSE(messages::is_non_public_ip(v6("::2")));
  EXPECT_FALSE(messages::is_non_public_ip(v6("::fffe:10.0.0.1")));
}

TEST(ParseIpLiteral, OnlyTheStandardForms) {
  EXPECT_TRUE(messages::parse_ip_literal("192.0.2.1"));
  EXPECT_TRUE(messages::parse_ip_literal("::ffff:1.2.3.4"));
  EXPECT_FALSE(messages::parse_ip_literal("1.2.3"));
  EXPECT_FALSE(messages::parse_ip_literal("1.2.3.256"));
  EXPECT_FALSE(messages::parse_ip_literal("01.2.3.4"));
  EXPECT_FALSE(messages::parse_ip_literal("fe80::1%eth0"));
  // The view is 9 bytes long: 7 of address, the NUL and the x. A parser that stopped at the NUL
  // would wrongly accept it.
  EXPECT_FALSE(messages::parse_ip_literal(std::string_view("1.2.3.4\0x", 9)));
  // The text form is the shortened one: leading zeros go and the run of zero groups becomes "::".
  EXPECT_EQ(messages::ip_literal_text(*messages::parse_ip_literal("2001:0db8:0:0:0:0:0:1")), "2001:db8::1");
}

TEST(TrimUnicodeSpace, StopsAtInvalidBytes) {
  EXPECT_EQ(messages::trim_unicode_space("\u2028a\u2029"), "a");
  // The spaces go, but the invalid byte stays and ends the trimming from both sides.
  EXPECT_EQ(messages::trim_unicode_space(" \xFF "), "\xFF");
  // E2 80 are the first two of the three bytes of U+2028 (E2 80 A8); without the third they are no
  // white space.
  EXPECT_EQ(messages::trim_unicode_space("a\xE2\x80"), "a\xE2\x80");  // cut sequence stays
}
