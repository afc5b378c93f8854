// scripts/voice-latency: a bad command line is refused with 2 and a missing
// or silent program fails the run with 1 and no figure; against this
// build's programs it hears the chirps it played and prints their latency
// beside the budget. The script starts its own sound daemon, Xvfb and test
// server on loopback and stops what it started by PID.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;

// A build folder whose client/talvorin and test server are `script` (a
// /bin/sh body).
std::string fake_build(const tal_test::ScratchDir& dir, const std::string& name, const std::string& script) {
  const auto root = dir.path() / name;
  for (const char* p : {"client/talvorin", "tools/testserver/testserver"}) {
    std::filesystem::create_directories((root / p).parent_path());
    tal_test::write_file(root / p, "#!/bin/sh\n" + script + "\n");
    ::chmod((root / p).c_str(), 0755);
  }
  return root.string();
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err_has;
};

TEST(VoiceLatency, RefusesBadArgumentsAndProgramsThatDoNotRun) {
  tal_test::ScratchDir dir;
  const std::string quits = fake_build(dir, "quits", "exit 3");
  const std::string empty = (dir.path() / "empty").string();
  std::filesystem::create_directories(empty);
  const std::vector<Case> cases = {
      {"chirps not a number", {empty, "5x"}, 2, "voice-latency: chirps '5x': a whole number from 5 to 60"},
      {"too few chirps", {empty, "4"}, 2, "chirps '4'"},
      {"too many chirps", {empty, "61"}, 2, "chirps '61'"},
      {"three arguments", {empty, "10", "x"}, 2, "at most two arguments, got 3"},
      {"no build folder", {(dir.path() / "nowhere").string()}, 1, "no build folder"},
      {"no program", {empty}, 1, "no " + empty + "/client/talvorin (build it first)"},
      // The stand-in server never says LISTENING.
      {"server does not listen", {quits, "5"}, 1, "the test server did not listen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{"/bin/bash", VOICE_LATENCY_SCRIPT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = tal_test::run_command(argv, dir.path(), {}, 60s);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("median:"), std::string::npos) << r.out;
  }
}

// The real programs: every chirp found in the recording, most heard at the
// far end, a latency between the network's nothing and the budget's worst.
// Whether the median keeps within the budget is the script's verdict on a
// quiet machine (its exit status), not this test's: a loaded machine grows
// the receiver's buffers.
TEST(VoiceLatency, HearsTheChirpsThroughTwoPrograms) {
  tal_test::ScratchDir dir;
  const auto r = tal_test::run_command({"/bin/bash", VOICE_LATENCY_SCRIPT, TAL_BUILD_DIR, "8"}, dir.path(), {}, 150s);
  ASSERT_NE(r.out.find("chirps sent: 8, found in the recording: 8, heard at the far end: "), std::string::npos)
      << r.out << r.err;
  const auto heard = std::stoi(r.out.substr(r.out.find("far end: ") + 9));
  EXPECT_GE(heard, 4) << r.out;
  const auto m = r.out.find("median: ");
  ASSERT_NE(m, std::string::npos) << r.out << r.err;
  const double median = std::stod(r.out.substr(m + 8));
  EXPECT_GT(median, 40.0) << r.out;   // capture, frame and playback at the least
  EXPECT_LT(median, 400.0) << r.out;  // the mixer's cap and the playback queue at the most
  EXPECT_NE(r.out.find("budget: "), std::string::npos) << r.out;
}

}  // namespace
