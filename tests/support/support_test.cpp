// The tests' own waiting helpers and test-server start: a wait that holds
// reports how many looks it took, one that does not names what it waited
// for, frames come before looks, and a TestServer listens on loopback and
// ends by its pid.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "eventually.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Eventually, HoldsOnTheLookThatSeesTheConditionAndCountsTheLooks) {
  int calls = 0;
  // The pre-increment makes the condition false on looks 1 to 3 and true on the 4th, so the count
  // is exact however slow the machine is; 5 s is only a ceiling.
  const auto w = tal_test::eventually([&] { return ++calls == 4; }, 5s, 1ms);
  EXPECT_TRUE(w.held());
  EXPECT_EQ(w.looks(), 4);
  EXPECT_EQ(calls, 4) << "no look after the one that held";
  EXPECT_TRUE(static_cast<::testing::AssertionResult>(w));
}

TEST(Eventually, AFailureNamesWhatWasWaitedForAndTheBound) {
  const auto t0 = Clock::now();
  const auto w = tal_test::eventually("the door to open", [] { return false; }, 60ms, 5ms);
  // The clock was read before the call, so a loaded machine can only lengthen this span, never
  // bring it under the bound.
  EXPECT_GE(Clock::now() - t0, 60ms) << "it waited its whole bound";
  EXPECT_FALSE(w);
  const ::testing::AssertionResult r = w;
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("waited 60 ms for the door to open"), std::string::npos) << r.message();
  // Unnamed, it still tells the bound.
  const ::testing::AssertionResult bare = tal_test::eventually([] { return false; }, 20ms, 5ms);
  EXPECT_NE(std::string(bare.message()).find("waited 20 ms"), std::string::npos) << bare.message();
}

TEST(Eventually, AConditionTrueOnlyAtTheDeadlineStillCounts) {
  // Fixed before the call starts its own 40 ms, so a look taken once that limit has passed finds
  // the condition true.
  const auto until = Clock::now() + 40ms;
  // A step longer than the bound: the loop looks once early, then once more after the limit.
  EXPECT_TRUE(tal_test::eventually([&] { return Clock::now() >= until; }, 40ms, 100ms));
}

TEST(FramesUntil, DrawsAFrameBeforeEveryLook) {
  int frames = 0, looks = 0;
  std::vector<int> frames_at_look;
  // A look that came before its frame would record 0 first; the expected 1, 2, 3 pins the order,
  // and the third look ends the wait.
  const auto w = tal_test::frames_until([&] { ++frames; }, [&] {
    ++looks;
    frames_at_look.push_back(frames);
    return frames >= 3;
  }, 5s, 1ms);
  EXPECT_TRUE(w);
  EXPECT_EQ(frames_at_look, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(w.looks(), looks);
  // One that never holds stops at its bound, a frame before its last look.
  frames = 0;
  // Both counters restart together, because the equality below compares them from zero.
  looks = 0;
  EXPECT_FALSE(tal_test::frames_until([&] { ++frames; }, [&] {
    ++looks;
    return false;
  }, 30ms, 5ms));
  EXPECT_EQ(frames, looks);
  EXPECT_GE(looks, 2);
}

TEST(WaitUntil, IsBoundedByItsLimit) {
  const auto t0 = Clock::now();
  EXPECT_FALSE(tal_test::wait_until([] { return false; }, 50ms));
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 50ms);
  // Deliberately loose: it catches a wait that ignores its limit without failing on a slow
  // machine.
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(tal_test::wait_until([] { return true; }));
}

TEST(TestServerArgv, TheOptionsAsFlags) {
  struct Case {
    const char* name;
    tal_test::TestServerOptions o;
    std::vector<std::string> want;
  };
  // The vectors are compared element by element, so flag order counts too. In the last case the
  // empty transport and the 0 limit drop both default flags, leaving `extra` to give the only
  // --transport.
  const Case cases[] = {
      {"defaults", {}, {"ts", "--transport", "nn", "--time-limit", "120"}},
      {"every field",
       {.transport = "nk", .voice = true, .dm = true, .time_limit_s = 7, .channels = "Лобби,Штаб", .channels_json = "c.json",
        .script = "s.hex", .admin_nick = "Анна", .port = "0", .extra = {"--history", "3"}},
       {"ts", "--transport", "nk", "--voice", "--dm", "--time-limit", "7", "--channels", "Лобби,Штаб", "--channels-json",
        "c.json", "--script", "s.hex", "--admin-nick", "Анна", "--port", "0", "--history", "3"}},
      {"none of the helper's own", {.transport = "", .time_limit_s = 0, .extra = {"--transport", "plain"}},
       {"ts", "--transport", "plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tal_test::test_server_argv("ts", c.o), c.want);
  }
}

// True when a TCP connection to the loopback port completes. The kernel can finish that from the
// listen queue, so it shows a listening socket, not that the server has handled the client.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(TestServerStart, ListensOnLoopbackAndEndsByItsPid) {
  tal_test::TestServer server({.time_limit_s = 30, .channels = "Лобби"});
  ASSERT_TRUE(server.listening()) << ::testing::PrintToString(server.lines());
  // std::stoi throws on an empty string, which is what port() holds when LISTENING never came; the
  // ASSERT above returns first.
  const int port = std::stoi(server.port());
  EXPECT_EQ(server.address(), "127.0.0.1:" + server.port());
  EXPECT_TRUE(accepts(port));
  const int pid = server.pid();
  // kill() with pid 0 addresses the caller's own process group and would succeed, so the check
  // after stop() needs a positive pid.
  ASSERT_GT(pid, 0);
  server.stop();
  // Signal 0 delivers nothing and only asks whether the pid exists. An exited child that was not
  // yet waited for still exists, so a failure here also shows the reaping.
  EXPECT_NE(::kill(pid, 0), 0) << "the process is gone (reaped)";
  EXPECT_TRUE(tal_test::eventually([&] { return !accepts(port); }, 5s)) << "its port is closed";
}

TEST(TestServerStart, ARefusedCommandLineNeverListens) {
  tal_test::TestServer server({.extra = {"--no-such-flag"}, .start_limit = 5s});
  EXPECT_FALSE(server.listening());
  EXPECT_EQ(server.address(), "");
}

}  // namespace
