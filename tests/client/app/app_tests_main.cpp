// The App tests start the real core (start_network), whose threads are
// detached and run until the process ends, as in the program. The program
// ends with _Exit so that no static object is destroyed under a running
// core thread; this test program ends the same way, after the results are
// written, and its home (test_home.h) is removed just before.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "test_home.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tal_test::IsolatedHome home;
  const int rc = RUN_ALL_TESTS();
  home.remove();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
