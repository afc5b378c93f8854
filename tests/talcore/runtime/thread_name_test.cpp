#include "runtime/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace runtime {
namespace {

TEST(ThreadName, OsGetsFifteenBytesAndTheThreadKeepsTheFullName) {
  EXPECT_EQ(os_thread_name("talvorin-encoder"), "talvorin-encode");
  EXPECT_EQ(os_thread_name("talvorin-net"), "talvorin-net");
  std::string seen, os;
  bool accepted = false;
  std::thread t([&] {
    accepted = set_thread_name("talvorin-cam-grab-extra");
    seen = thread_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os = buf;
  });
  t.join();
  EXPECT_TRUE(accepted);
  EXPECT_EQ(seen, "talvorin-cam-grab-extra");
  EXPECT_EQ(os, "talvorin-cam-gr");
}

TEST(ThreadName, AnUnnamedThreadHasAnEmptyFullName) {
  std::string seen = "x";
  std::thread([&] { seen = thread_name(); }).join();
  EXPECT_EQ(seen, "");
}

// The OS name never ends in half a UTF-8 character: the cut steps back to
// the start of a character that would cross byte 15.
TEST(ThreadName, OsNameIsCutAtACharacterBoundary) {
  struct Case {
    const char* full;
    const char* os;
  };
  const Case cases[] = {
      {"talvorin-encoder", "talvorin-encode"},   // ASCII: 15 bytes exactly
      {"talvorin-mix", "talvorin-mix"},          // short: unchanged
      {"talvorin-xзвук", "talvorin-xзв"},        // "у" takes bytes 15 and 16: cut before it
      {"talvorin-звук", "talvorin-зву"},         // "у" takes bytes 14 and 15: kept whole
      {"talvorin-abc€d", "talvorin-abc€"},       // three bytes, 13 to 15: kept whole
      {"talvorin-abcd€", "talvorin-abcd"},       // three bytes, 14 to 16: cut before it
      {"talvorin-abc😀d", "talvorin-abc"},       // four bytes, 13 to 16: cut before it
      {"talvorin-a😀bcd", "talvorin-a😀b"},      // four bytes, 11 to 14: kept whole
      {"ззззззззз", "ззззззз"},                  // all two-byte: 14 bytes, not 15
  };
  for (const Case& c : cases) {
    const std::string os = os_thread_name(c.full);
    EXPECT_EQ(os, c.os) << c.full;
    EXPECT_LE(os.size(), 15u) << c.full;
  }
  // The cut name is what the OS holds.
  std::string os;
  std::thread([&] {
    set_thread_name("talvorin-xзвук");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os = buf;
  }).join();
  EXPECT_EQ(os, "talvorin-xзв");
}

}  // namespace
}  // namespace runtime
