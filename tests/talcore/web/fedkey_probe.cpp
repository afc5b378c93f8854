// Prints the device public key of the data folder that APPDATA names: one
// process per run, for the test that two runs share one key.
#include <cstdio>

#include "fedkey/fedkey.h"

int main() {
  std::printf("%s\n", fedkey::device_public_key_hex().c_str());
  return 0;
}
