// The desktop program starter behind Seams::launch: the program gets the
// path as its one argument (no shell splits it) and is not waited for; a
// program that does not exist is refused.

#include "app/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "scratch.h"

namespace {

TEST(OpenInExplorer, StartsTheProgramWithThePathAsItsOnlyArgument) {
  tal_test::ScratchDir dir;
  const auto out = dir.path() / "args";
  const auto prog = dir.path() / "fake-opener";
  {
    std::ofstream s(prog);
    s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp' && mv '" << out.string() << ".tmp' '"
      << out.string() << "'\n";
  }
  std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
  const std::string path = "/tmp/папка с пробелом/файл.txt";
  ASSERT_TRUE(app::start_detached(prog.string(), path));
  // Not waited for: poll (bounded) for what it wrote.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(out));
  std::ifstream in(out);
  std::string argc_line, arg;
  std::getline(in, argc_line);
  std::getline(in, arg);
  EXPECT_EQ(argc_line, "1");
  EXPECT_EQ(arg, path);
  EXPECT_FALSE(app::start_detached((dir.path() / "missing").string(), path));
}

}  // namespace
