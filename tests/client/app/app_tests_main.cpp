// The App tests start the real core (start_network), whose threads are
// detached and run until the process ends, as in the program. The program
// ends with _Exit so that no static object is destroyed under a running
// core thread; this test program ends the same way, after the results are
// written.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
