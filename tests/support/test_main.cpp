// The main of every test executable: GoogleTest and GoogleMock, run in a
// home of the process's own (test_home.h).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_home.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  tal_test::IsolatedHome home;
  return RUN_ALL_TESTS();
}
