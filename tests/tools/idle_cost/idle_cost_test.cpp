// scripts/idle-cost against stand-in build folders (a program that is a
// small shell script): a bad command line is refused with 2, and a program
// that is missing, ends before the measurement or ends during it fails the
// run with 1 and no figure; one that stays is measured (0). The script
// starts its own Xvfb and stops what it started by PID.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;

// A build folder whose client/talvorin is `script` (a /bin/sh body).
std::string fake_build(const tal_test::ScratchDir& dir, const std::string& name, const std::string& script) {
  const auto root = dir.path() / name;
  std::filesystem::create_directories(root / "client");
  tal_test::write_file(root / "client" / "talvorin", "#!/bin/sh\n" + script + "\n");
  ::chmod((root / "client" / "talvorin").c_str(), 0755);
  return root.string();
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err_has;
  std::string out_has;  // empty: nothing measured, nothing printed
};

TEST(IdleCost, RefusesBadArgumentsAndRunsWithoutAProgram) {
  tal_test::ScratchDir dir;
  const std::string stays = fake_build(dir, "stays", "exec sleep 120");
  const std::string quits = fake_build(dir, "quits", "echo 'no display here' >&2; exit 3");
  // Alive when the window opens (15 s after the start), gone before it closes.
  const std::string dies = fake_build(dir, "dies", "exec sleep 20");
  const std::string empty = (dir.path() / "empty").string();
  std::filesystem::create_directories(empty);
  const std::vector<Case> cases = {
      {"unknown mode", {"idle", "5", stays}, 2, "idle-cost: unknown mode 'idle'", ""},
      {"seconds not a number", {"offline", "5s", stays}, 2, "idle-cost: seconds '5s': a whole number from 1 to 3600", ""},
      {"seconds 0", {"offline", "0", stays}, 2, "seconds '0'", ""},
      {"seconds 3601", {"offline", "3601", stays}, 2, "seconds '3601'", ""},
      {"nine voices", {"voices:9", "5", stays}, 2, "voices:N takes 1 to 8 speakers", ""},
      {"unknown sound", {"offline", "5", stays, "loud"}, 2, "unknown sound choice 'loud'", ""},
      {"five arguments", {"offline", "5", stays, "nopulse", "x"}, 2, "at most four arguments, got 5", ""},
      {"no build folder", {"offline", "1", (dir.path() / "nowhere").string()}, 1, "no build folder", ""},
      {"no program", {"offline", "1", empty}, 1, "no program at " + empty + "/client/talvorin", ""},
      {"connected without the tools", {"connected", "1", stays}, 1, "tools/testserver/testserver (build it first)", ""},
      {"program ends at once", {"offline", "1", quits}, 1,
       "the program ended before the measurement began (exit status 3); its last lines:\nno display here", ""},
      {"program ends in the window", {"offline", "10", dies}, 1, "the program ended during the measurement", ""},
      {"program stays", {"offline", "1", stays}, 0, "", "offline, nopulse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{"/bin/bash", IDLE_COST_SCRIPT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = tal_test::run_command(argv, dir.path(), {}, 90s);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.out_has.empty()) EXPECT_EQ(r.out.find("% of a core"), std::string::npos) << r.out;
    else EXPECT_NE(r.out.find(c.out_has + "0.00% of a core"), std::string::npos) << r.out;  // a sleeping stand-in costs nothing
  }
}

}  // namespace
