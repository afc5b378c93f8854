// A stand-in for the program in the real swap test. Copied into a scratch
// folder and started from there, it installs a build with the system's own
// platform parts ("install <file>"); the build it installs is this probe
// again, which, started with "--updated", records its arguments and does
// the start-up clean-up.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "updater/updater.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();

  for (const auto& a : args) {
    if (a != "--updated") continue;
    {
      std::ofstream rec(folder / "restarted.tmp");
      rec << "pid " << ::getpid() << "\n";
      for (const auto& b : args) rec << "arg " << b << "\n";
      rec << "old-before-cleanup " << fs::exists(folder / updater::kOldExeName) << "\n";
    }
    updater::cleanup_old_exe();
    fs::rename(folder / "restarted.tmp", folder / "restarted.txt");
    return 0;
  }

  if (args.size() == 2 && args[0] == "install") {
    std::ifstream in(args[1], std::ios::binary);
    std::vector<std::uint8_t> bytes(fs::file_size(args[1]));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto installer = updater::make_installer();
    auto r = (*installer)(std::move(bytes));
    std::cerr << (r ? std::string("returned") : r.error()) << "\n";
    return 3;
  }
  std::cerr << "usage: swap_probe install <file> | --updated\n";
  return 4;
}
