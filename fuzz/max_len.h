#pragma once
// A length bound for a fuzzer's inputs, set from LLVMFuzzerInitialize.
//
// libFuzzer grows its inputs up to -max_len, which it otherwise takes from
// the longest file of the seed corpus (at least 4,096 bytes). A seed of
// 70,000 bytes (a blob of two chunks) would then let every mutation be that
// long, and the cost of a run grows with its length. A fuzzer's own bound
// is added to the command line unless the caller gave -max_len: an explicit
// flag still wins. The replay driver never calls LLVMFuzzerInitialize, so
// ctest's replay still feeds every seed whole.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

inline void add_default_max_len(int* argc, char*** argv, std::size_t max_len) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  // libFuzzer reads the flags after this call and keeps no pointer into
  // the array past the run, but the strings must live as long as it does.
  static std::string flag;
  static std::vector<char*> args;
  flag = "-max_len=" + std::to_string(max_len);
  args.assign(*argv, *argv + *argc);
  // Flags come before the corpus folders, but libFuzzer accepts them
  // anywhere: right after the program name keeps it simple.
  args.insert(args.begin() + 1, flag.data());
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

}  // namespace fuzz
