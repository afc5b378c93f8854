// The check of a server address from outside (an invite's server): what a
// hostile link may carry is refused with a reason, a good one passes
// normalised.

#include "servers/server_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// `text` is a std::string because two rows carry a NUL byte. With the s suffix "\xff\xfe\0"s keeps
// its three bytes, where a C string would end at the NUL and the check would see less.
struct AddressCase {
  const char* name;
  std::string text;
  std::string want;  // normalised address, or the refusal text
  bool ok;
};

TEST(ServerAddressCheck, TableOfLinkServers) {
  // Order of the checks matters for one row: the name of 5,000 letters also breaks the 63-byte
  // limit of a DNS label, yet it must get the length refusal. The 64-letter label is one past that
  // limit.
  const AddressCase cases[] = {
      {"good name", "Voice.Test:7002", "voice.test:7002", true},
      {"good name, default port", "voice.test", "voice.test:7001", true},
      {"good IPv4", "203.0.113.5:7001", "203.0.113.5:7001", true},
      {"good IPv6", "[2001:db8::1]:7001", "[2001:db8::1]:7001", true},
      {"Cyrillic name through IDNA", "пример.рф:7001", "xn--e1afmkfd.xn--p1ai:7001", true},
      {"decoded %ff%fe%00", "\xff\xfe\0"s, "в адресе сервера непечатные символы", false},
      {"NUL inside", "host\0.test:7001"s, "в адресе сервера непечатные символы", false},
      {"line break", "host.test\n:7001", "в адресе сервера непечатные символы", false},
      {"port 99999", "host.test:99999", "порт сервера должен быть от 1 до 65535", false},
      {"port 0", "host.test:0", "порт сервера должен быть от 1 до 65535", false},
      {"port not a number", "host.test:7x", "порт сервера должен быть от 1 до 65535", false},
      {"empty port", "host.test:", "порт сервера должен быть от 1 до 65535", false},
      {"5,000 characters", std::string(5'000, 'a') + ".test:7001", "адрес сервера слишком длинный", false},
      {"a label of 64", std::string(64, 'a') + ".test:7001", "неверный адрес сервера", false},
      {"empty", "   ", "пустой адрес сервера", false},
      {"slash and at", "user@host.test/x:7001", "неверный адрес сервера", false},
      {"IPv6 with a zone", "[fe80::1%lo]:7001", "неверный адрес сервера", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = servers::check_server_address(c.text);
    // A wrong outcome has to stop the test here, since the next line reads the value or the error
    // according to `c.ok`, and reading the side that is not there is invalid.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
    EXPECT_EQ(c.ok ? *r : r.error(), c.want);
  }
}

}  // namespace
