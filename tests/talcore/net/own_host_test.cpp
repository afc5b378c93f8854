#include "net/connection/own_host.h"

#include <gtest/gtest.h>

#include "service_constants.h"

namespace net {
namespace {

TEST(IsOwnHost, Table) {
  const std::string_view own[2] = {"talvorin.example", "voice.talvorin.example"};
  struct Case {
    std::string_view address;
    bool own;
  } cases[] = {
      {"talvorin.example:7001", true},
      {"TALVORIN.Example:7001", true},          // letters without case
      {"talvorin.example.:7001", true},         // one trailing dot
      {"talvorin.example...:7001", true},       // several
      {"talvorin.example:9999", true},          // the port does not matter
      {"talvorin.example", true},               // no port at all
      {"voice.talvorin.example:7001", true},
      {"eu.talvorin.example:7001", false},      // own name as a suffix
      {"talvorin.example.evil.test:7001", false},
      {"talvorin.exampl:7001", false},
      {"127.0.0.1:7001", false},
      {"[::1]:7001", false},
      {"[talvorin.example]:7001", false},
      {":7001", false},
      {"...:7001", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    EXPECT_EQ(is_own_host(c.address, own), c.own);
  }
}

TEST(IsOwnHost, NonAsciiBytesCompareExactly) {
  // "Т" and "т" differ outside ASCII: no case folding there.
  const std::string_view own[1] = {"т.example"};
  EXPECT_TRUE(is_own_host("т.example:1", own));
  EXPECT_FALSE(is_own_host("Т.example:1", own));
}

TEST(IsOwnHost, BuildConstantsAreUsedByTheShortForm) {
  EXPECT_TRUE(is_own_host(std::string(service::kOwnHosts[0]) + ":7001"));
  EXPECT_TRUE(is_own_host(std::string(service::kOwnHosts[1]) + ":7001"));
  EXPECT_TRUE(is_own_host(service::kMainServerAddress));
  EXPECT_EQ(service::kServerNoiseKeyHex.size(), 64u);
}

}  // namespace
}  // namespace net
