// Typed server addresses into "host:port".

#include <gtest/gtest.h>

#include <sstream>

#include "servers/servers.h"
#include "support/scratch.h"

namespace {

TEST(NormalizeAddr, TableOfTypedAddresses) {
  struct Case {
    const char* typed;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"\u3000\u00a0 \t", ""},  // Unicode white space only
      {"  Host.LAN  ", "host.lan:7001"},
      {"\u2003Host.LAN\u3000", "host.lan:7001"},
      {"Host.LAN:8000", "host.lan:8000"},
      {"[FE80::1]:7002", "[fe80::1]:7002"},
      {"[::1]", "[::1]:7001"},
      {"fe80::1", "fe80::1"},  // split at its last colon: host "fe80:", port "1"
      {"host:", "host:"},
      {"host:abc", "host:abc"},
      {"a]b", "a]b:7001"},
      {"127.0.0.1:7001", "127.0.0.1:7001"},
      {"пример.испытание", "xn--e1afmkfd.xn--80akhbyknj4f:7001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(servers::normalize_addr(c.typed), c.want);
  }
}

// Non-ASCII hosts against Python's idna package (UTS #46, non-transitional):
// its ASCII form in lower case, or, where it refuses the host, the host as
// typed with only A-Z lowered.
TEST(NormalizeAddr, NonAsciiHostsFollowIdna) {
  struct Case {
    const char* host;
    const char* port;  // nullptr: none typed
  };
  const Case cases[] = {
      {"пример.испытание", nullptr}, {"ПРИМЕР.Испытание", "9000"}, {"faß.de", nullptr},  // ß stays (non-transitional)
      {"Bücher.Example", "7002"},    {"A\u0080B.test", nullptr},     {"Ünï\u200bcode.test", nullptr},
  };
  std::string args;
  for (const auto& c : cases) args += std::string(" '") + c.host + "'";
  auto oracle = tal_test::run_python(tal_test::source_dir() / "tests/talcore/web/idna_oracle.py", args);
  ASSERT_EQ(oracle.status, 0) << oracle.out;
  std::istringstream lines(oracle.out);
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::string ascii;
    ASSERT_TRUE(std::getline(lines, ascii));
    std::string want_host = ascii;
    if (ascii == "FAIL") {
      ++refused;
      want_host = c.host;
      for (char& ch : want_host)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    const std::string typed = c.port ? std::string(c.host) + ":" + c.port : std::string(c.host);
    EXPECT_EQ(servers::normalize_addr(typed), want_host + ":" + (c.port ? c.port : "7001"));
  }
  EXPECT_GE(refused, 1);  // the refusal path was exercised
}

}  // namespace
