// Recognising this program's own entries in the system proxy settings.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sysproxy/leftovers.h"

using namespace sysproxy;

TEST(ParseLocalProxyServer, Lists) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"127.0.0.1:8888", 8888},
      {"http=127.0.0.1:1;ftp=10.0.0.5:3128", std::nullopt},
      {"localhost:8080; ", 8080},
      {"LOCALHOST:8080", 8080},
      {"http=127.0.0.1:1;https=localhost:2", 2},
      {" ; 127.1.2.3:+99 ;", 99},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:+", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"corp.test:3128", std::nullopt},
      {"", std::nullopt},
      {" ; ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_local_proxy_server(c.text), c.port);
  }
}

// The scheme must match in lower case while the host ignores case. The path is compared as a
// prefix, so both "?v=3" and a trailing "X" pass, and the port has to be written out.
TEST(ParseOwnPacUrl, Urls) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000/proxy.pac?v=3", 5000},
      {"http://localhost:5000/proxy.pacX", 5000},
      {"http://LocalHost:1/proxy.pac", 1},
      {"https://127.0.0.1:5000/proxy.pac", std::nullopt},
      {"HTTP://127.0.0.1:5000/proxy.pac", std::nullopt},
      {"http://127.0.0.1/proxy.pac", std::nullopt},
      {"http://127.0.0.1:5000/other.pac", std::nullopt},
      {"http://127.0.0.1:5000", std::nullopt},
      {"http://wpad.test:80/proxy.pac", std::nullopt},
      {"http://[::1]:5000/proxy.pac", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_own_pac_url(c.text), c.port);
  }
}

// Loopback means the exact name in any case or text starting with "127.", with no check of what
// follows the dot.
TEST(IsLoopbackHost, PrefixAndName) {
  EXPECT_TRUE(is_loopback_host("localhost"));
  EXPECT_TRUE(is_loopback_host("LOCALHOST"));
  EXPECT_TRUE(is_loopback_host("127.anything"));
  EXPECT_FALSE(is_loopback_host("localhost."));
  EXPECT_FALSE(is_loopback_host("127"));
  EXPECT_FALSE(is_loopback_host("::1"));
}

TEST(LocalPortAlive, ListeningAndClosedPorts) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays zero from the initialiser, so bind picks a free one and getsockname reports
  // which. Nothing accepts, because the kernel completes connections to a listening socket by
  // itself.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const auto port = ntohs(a.sin_port);
  EXPECT_TRUE(local_port_alive(port));
  ::close(fd);
  EXPECT_FALSE(local_port_alive(port));
}
