// Which targets the local proxy leads to, and how authorities split.

#include <gtest/gtest.h>

#include "proxy_listener/target_check.h"

using proxy_listener::HostPort;
using proxy_listener::is_local_target;
using proxy_listener::split_host_port;

TEST(IsLocalTarget, TableOfHosts) {
  struct Case {
    const char* host;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"localhost", "адрес ведёт в локальную сеть"},
      {"printer", "адрес ведёт в локальную сеть"},
      {"nas.local", "адрес ведёт в локальную сеть"},
      {"NAS.LOCAL.", "адрес ведёт в локальную сеть"},
      {"router.home.arpa", "адрес ведёт в локальную сеть"},
      {"svc.internal", "адрес ведёт в локальную сеть"},
      {"a.localhost", "адрес ведёт в локальную сеть"},
      {"printer.", "адрес ведёт в локальную сеть"},
      {"192.168.1.1", "такой адрес не разрешён"},
      {"127.0.0.1", "такой адрес не разрешён"},
      {"[::1]", "такой адрес не разрешён"},
      {"", "пустой адрес"},
      {"8.8.8.8", nullptr},
      {"[2001:db8::1]", nullptr},
      {"2001:db8::1", nullptr},
      {"mail.test", nullptr},
      {"localhost.test", nullptr},
      {"local.test", nullptr},
      {"xlocal", "адрес ведёт в локальную сеть"},
      {"mylocal.test", nullptr},
      // Forms the general address check lets through but that lead back
      // into the machine or the local network.
      {"::127.0.0.1", "такой адрес не разрешён"},
      {"[::127.0.0.1]", "такой адрес не разрешён"},
      {"::10.0.0.1", "такой адрес не разрешён"},
      {"::ffff:0:127.0.0.1", "такой адрес не разрешён"},
      {"::ffff:0:c0a8:101", "такой адрес не разрешён"},
      {"64:ff9b::127.0.0.1", "такой адрес не разрешён"},
      {"64:ff9b::a9fe:a9fe", "такой адрес не разрешён"},
      {"2002:7f00:1::1", "такой адрес не разрешён"},
      {"2002:c0a8:101::", "такой адрес не разрешён"},
      {"fec0::1", "такой адрес не разрешён"},
      {"[feff:ffff::1]", "такой адрес не разрешён"},
      {"240.0.0.1", "такой адрес не разрешён"},
      {"255.255.255.254", "такой адрес не разрешён"},
      {"::ffff:240.0.0.1", "такой адрес не разрешён"},
      {"localhost.localdomain", "адрес ведёт в локальную сеть"},
      {"LocalHost.LocalDomain.", "адрес ведёт в локальную сеть"},
      // The same forms around a public IPv4 address stay allowed.
      {"::8.8.8.8", nullptr},
      {"::ffff:0:8.8.8.8", nullptr},
      {"64:ff9b::8.8.8.8", nullptr},
      {"2002:808:808::1", nullptr},
      {"239.255.255.255", "такой адрес не разрешён"},
      // Text that another resolver reads as something else.
      {"::ffff:127.0.0.1%lo", "в адресе лишние символы"},
      {"fe80::1%25eth0", "в адресе лишние символы"},
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x91",
       "в адресе лишние символы"},  // １２７．０．０．１, all full-width
      {"host.\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93", "в адресе лишние символы"},  // host.１２３
      {"nas\xef\xbc\x8elocal", "в адресе лишние символы"},                          // full-width dot
      {"\xe2\x91\xa0.test", "в адресе лишние символы"},                              // circled one
      {"a\x7f.test", "в адресе лишние символы"},
      {"a\xc2\x85" "b.test", "в адресе лишние символы"},  // NEL, a C1 control
      {"a\xff.test", "в адресе лишние символы"},        // no UTF-8
      {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84", nullptr},  // пример.рф
      {"stra\xc3\x9f" "e.test", nullptr},  // straße.test
      {"223.255.255.255", nullptr},
      {"febf::1", "такой адрес не разрешён"},  // link-local still
      {"localdomain.test", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = is_local_target(c.host);
    if (!c.refusal) {
      EXPECT_FALSE(r.has_value()) << *r;
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.refusal);
    }
  }
  // A NUL ends a C string where the resolver reads it: "127.0.0.1" there.
  for (std::string_view nul : {std::string_view("127.0.0.1\0x", 11), std::string_view("mail.test\0", 10)}) {
    auto r = is_local_target(nul);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "в адресе лишние символы");
  }
}

TEST(SplitHostPort, TableOfAuthorities) {
  struct Case {
    const char* authority;
    std::uint16_t def;
    HostPort want;
  };
  const Case cases[] = {
      {"host.test:8443", 443, {"host.test", 8443}},
      {"host.test", 443, {"host.test", 443}},
      {"host.test:+80", 443, {"host.test", 80}},
      {"host.test:0", 443, {"host.test", 0}},
      {"host.test:", 443, {"host.test:", 443}},
      {"host.test:abc", 443, {"host.test:abc", 443}},
      {"host.test:70000", 443, {"host.test:70000", 443}},
      {"host.test:65535", 443, {"host.test", 65535}},
      {"host.test:+", 443, {"host.test:+", 443}},
      {"host.test:++1", 443, {"host.test:++1", 443}},
      {"user:secret@host.test:81", 80, {"host.test", 81}},
      {"a@b@host.test", 80, {"host.test", 80}},
      {"[2001:db8::1]:8443", 443, {"2001:db8::1", 8443}},
      {"[2001:db8::1]", 443, {"2001:db8::1", 443}},
      {"[2001:db8::1]:", 443, {"2001:db8::1", 443}},
      {"[2001:db8::1]x", 443, {"2001:db8::1", 443}},
      {"[2001:db8::1", 443, {"[2001:db8:", 1}},  // no ']': the last colon decides
      {"2001:db8::1", 443, {"2001:db8:", 1}},
      {"Host.Test:81", 80, {"Host.Test", 81}},  // unchanged case
      {"", 443, {"", 443}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(split_host_port(c.authority, c.def), c.want);
  }
}
