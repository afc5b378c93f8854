/*
 * Checks a bounded buffer of log lines, both as the process-wide ring and as a separate object:
 * taking returns the lines oldest first and leaves the buffer empty.
 */
#include "clientlog/recent_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecentLines, KeepsTheNewestTenOldestFirst) {
  clientlog::take_recent();  // the process-wide ring may hold lines of other tests
  for (int i = 1; i <= 11; ++i) clientlog::push_recent("line " + std::to_string(i));
  std::vector<std::string> expected;
  for (int i = 2; i <= 11; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(clientlog::take_recent(), expected);
  EXPECT_TRUE(clientlog::take_recent().empty());
}

TEST(RecentLines, TakeEmptiesAndLaterPushesStartAfresh) {
  clientlog::RecentLines ring;
  EXPECT_TRUE(ring.take().empty());
  ring.push("a");
  ring.push("b");
  EXPECT_EQ(ring.take(), (std::vector<std::string>{"a", "b"}));
  ring.push("c");
  EXPECT_EQ(ring.take(), (std::vector<std::string>{"c"}));
}

}  // namespace
