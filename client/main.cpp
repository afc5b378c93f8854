// The program's entry. The one-shot tools run first, before anything else
// is started, and end the process with their own exit code; the window of
// the application comes with the application shell.

#include <iostream>
#include <string>
#include <vector>

#include "sign/key_tools.h"
#include "updater/updater.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);

  if (auto code = sign::run_key_tool(args, std::cin, std::cout, std::cerr)) return *code;

  // The executable an update replaced, once this process goes on running
  // (after the single-instance check, when there is one).
  updater::cleanup_old_exe();

  std::cout << "TALVORIN: окна приложения пока нет\n";
  return 0;
}
