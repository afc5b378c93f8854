#include "runtime/process_wide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Counter {
  std::atomic<int> n{0};
};
struct OtherCounter {
  std::atomic<int> n{0};
};
struct Named {
  std::string text = "fresh";
  std::vector<int> items;
};

// Counts what a reset destroys and makes: a reset is a new value in place,
// not an assignment.
std::atomic<int> g_made{0}, g_gone{0};
struct Lifetimes {
  Lifetimes() { ++g_made; }
  ~Lifetimes() { ++g_gone; }
  int value = 7;
};

TEST(ProcessWide, OneValueAPerTypeWhoeverAsks) {
  runtime::reset_process_wide();
  runtime::process_wide<Counter>().n += 3;
  EXPECT_EQ(runtime::process_wide<Counter>().n.load(), 3);
  EXPECT_EQ(&runtime::process_wide<Counter>(), &runtime::process_wide<Counter>());
  // Another type with the same shape is another value.
  EXPECT_EQ(runtime::process_wide<OtherCounter>().n.load(), 0);
}

TEST(ProcessWide, ResetMakesEveryValueNewAtTheSameAddress) {
  Counter* counter = &runtime::process_wide<Counter>();
  Named* named = &runtime::process_wide<Named>();
  counter->n = 41;
  named->text = "used";
  named->items = {1, 2, 3};
  runtime::reset_process_wide();
  EXPECT_EQ(&runtime::process_wide<Counter>(), counter);  // kept pointers stay good
  EXPECT_EQ(counter->n.load(), 0);
  EXPECT_EQ(named->text, "fresh");
  EXPECT_TRUE(named->items.empty());
}

TEST(ProcessWide, ResetDestroysAndMakesEachValueOnce) {
  runtime::process_wide<Lifetimes>().value = 9;
  const int made = g_made.load(), gone = g_gone.load();
  EXPECT_GE(made, 1);
  runtime::reset_process_wide();
  EXPECT_EQ(g_gone.load(), gone + 1);
  EXPECT_EQ(g_made.load(), made + 1);
  EXPECT_EQ(runtime::process_wide<Lifetimes>().value, 7);
}

TEST(ProcessWide, ThreadsMakingTheSameValueGetOne) {
  struct Raced {
    std::atomic<int> n{0};
  };
  std::vector<std::thread> threads;
  std::vector<Raced*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      seen[i] = &runtime::process_wide<Raced>();
      seen[i]->n.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  for (Raced* r : seen) EXPECT_EQ(r, seen[0]);
  EXPECT_EQ(seen[0]->n.load(), 8);
}

}  // namespace
