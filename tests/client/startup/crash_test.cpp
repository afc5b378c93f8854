// Crash records: the hard-crash signal path (death tests under a failing
// malloc hook), the terminate handler's panic report, the relaunch after a
// lost GPU staging buffer, and crash.txt's size rule. Oracles: the client
// log's own line formatter (localtime) for the signal path's hand-made time
// prefix, nm's symbol table for the reported code offset, fmt for the
// signal-safe number formatting.

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "eventually.h"
#include "no_malloc.h"
#include "scratch.h"
#include "signal_safe_text.h"
#include "startup/build_info.h"
#include "startup/crash_report.h"
#include "test_home.h"

namespace {

using tal_test::EnvOverride;
using tal_test::ScratchDir;

[[gnu::noinline]] void deliberate_segv() {
  // Not provably null, so the compiler emits a real store (not a trap).
  volatile std::uintptr_t bad = 16;
  *reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(bad)) = 1;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

std::string run_capture(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

class CrashDir : public ::testing::Test {
 protected:
  ScratchDir dir_;
  EnvOverride appdata_{"APPDATA", dir_.path().string()};
  EnvOverride xdg_{"XDG_CONFIG_HOME", (dir_.path() / "xdg").string()};
  std::filesystem::path crash() const { return dir_.path() / "TALVORIN" / "crash.txt"; }
  std::filesystem::path log() const { return dir_.path() / "TALVORIN" / "client.log"; }
};

const char* const kHeader = "[HARD CRASH SIG v186] пойман — разбираю";

TEST_F(CrashDir, SegvWritesTheThreeHardCrashTextsWithoutAllocatingAndEnds) {
  const std::time_t before = std::time(nullptr);
  EXPECT_EXIT(
      {
        startup::install_crash_handlers();
        crashtest::forbid_malloc();
        deliberate_segv();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::time_t after = std::time(nullptr);
  if (crashtest::malloc_hook_active()) SUCCEED() << "the crash path ran under the failing malloc hook";

  const auto lines = lines_of(slurp(crash()));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], kHeader);
  std::smatch m;
  const std::regex code(R"(^\[HARD CRASH SIG\] code=0x0000000B at ([^ +]+)\+0x([0-9A-F]+)$)");
  ASSERT_TRUE(std::regex_match(lines[1], m, code)) << lines[1];
  EXPECT_EQ(m[1].str(), "crash_tests");
  // The reported offset lies inside deliberate_segv, by the symbol table.
  const std::uint64_t off = std::stoull(m[2].str(), nullptr, 16);
  const std::string syms = run_capture("nm -C --defined-only '" + self_exe() + "' | sort");
  std::uint64_t best = 0;
  std::string best_name;
  for (const auto& l : lines_of(syms)) {
    std::uint64_t a = 0;
    char type = 0;
    char name[512] = {};
    if (std::sscanf(l.c_str(), "%lx %c %511[^\n]", &a, &type, name) == 3 && (type == 't' || type == 'T') && a <= off && a >= best) {
      best = a;
      best_name = name;
    }
  }
  EXPECT_THAT(best_name, ::testing::HasSubstr("deliberate_segv")) << "offset 0x" << std::hex << off;

  EXPECT_EQ(lines[2], "[STACK]");
  std::size_t frames = 0, own = 0;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(^  ([^ +]+\+0x[0-9A-F]+|0x[0-9A-F]+)$)"))) << lines[i];
    ++frames;
    if (lines[i].rfind("  crash_tests+0x", 0) == 0) ++own;
  }
  EXPECT_GE(frames, 1u);
  EXPECT_LE(frames, startup::kHardCrashFrames);
  EXPECT_GE(own, 1u);

  // The same three texts in the client log, each behind a time prefix that
  // the log's own (localtime) formatter gives for a moment of the run.
  const std::string log_text = slurp(log());
  const std::string stack_text = slurp(crash()).substr(slurp(crash()).find("[STACK]"));
  for (const std::string& text : {std::string(kHeader), lines[1], stack_text.substr(0, stack_text.size() - 1)}) {
    bool seen = false;
    for (std::time_t t = before; t <= after && !seen; ++t) seen = log_text.find(clientlog::format_line(text, t)) != std::string::npos;
    EXPECT_TRUE(seen) << text << "\nlog:\n" << log_text;
  }
}

TEST_F(CrashDir, OnlyTheFirstHardCrashOfAProcessIsWritten) {
  EXPECT_EXIT(
      {
        startup::install_crash_handlers();
        platform::FaultSignal first;
        first.signo = SIGBUS;
        first.instruction = reinterpret_cast<std::uintptr_t>(&deliberate_segv);
        startup::report_hard_crash(first);
        crashtest::forbid_malloc();
        ::raise(SIGABRT);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const auto text = slurp(crash());
  const auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_THAT(lines[1], ::testing::StartsWith("[HARD CRASH SIG] code=0x00000007 at crash_tests+0x"));
  EXPECT_EQ(text.find(kHeader, 1), std::string::npos) << text;
}

// Each of the three texts is a block of its own, checked against the limit
// before it is appended: a file of exactly the limit takes the header (and
// so passes the limit), then starts anew with the code line; one byte more
// starts anew with the header.
TEST_F(CrashDir, AFileOverTheLimitIsStartedAnewBeforeTheBlock) {
  struct Case {
    std::size_t size;
    const char* starts_with;
  };
  for (const Case c : {Case{262'144, "[HARD CRASH SIG] code=0x00000008 at "}, Case{262'145, kHeader}}) {
    SCOPED_TRACE(c.size);
    std::filesystem::create_directories(crash().parent_path());
    { std::ofstream(crash(), std::ios::binary | std::ios::trunc) << std::string(c.size, 'x'); }
    EXPECT_EXIT(
        {
          startup::install_crash_handlers();
          crashtest::forbid_malloc();
          ::raise(SIGFPE);
        },
        ::testing::KilledBySignal(SIGFPE), "");
    const std::string text = slurp(crash());
    EXPECT_EQ(text.rfind(c.starts_with, 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(text.find("xxxxxxxx"), std::string::npos);
    EXPECT_LT(text.size(), 20'000u);
    // The ordinary (allocating) writer with one block: exactly the limit stays.
    { std::ofstream(crash(), std::ios::binary | std::ios::trunc) << std::string(c.size, 'y'); }
    startup::append_crash_report("блок");
    const std::string after = slurp(crash());
    const bool kept = c.size == 262'144;
    EXPECT_EQ(after.size(), (kept ? c.size : 0) + std::strlen("блок\n"));
    EXPECT_EQ(after.substr(after.size() - std::strlen("блок\n")), "блок\n");
  }
}

TEST_F(CrashDir, WithoutAppdataTheCrashFileGoesToTheConfigFolder) {
  EnvOverride no_appdata("APPDATA", std::nullopt);
  // The log lives in the state folder, the crash file beside the settings.
  EnvOverride state_home("XDG_STATE_HOME", (dir_.path() / "state").string());
  const auto xdg_crash = dir_.path() / "xdg" / "TALVORIN" / "crash.txt";
  ASSERT_EQ(startup::crash_file_path(), xdg_crash);
  EXPECT_EXIT(
      {
        startup::install_crash_handlers();
        crashtest::forbid_malloc();
        ::raise(SIGILL);
      },
      ::testing::KilledBySignal(SIGILL), "");
  EXPECT_FALSE(std::filesystem::exists(crash()));
  // The signal path wrote its report where the next run's reader looks.
  EXPECT_THAT(slurp(xdg_crash), ::testing::HasSubstr(kHeader));
  startup::append_crash_report("ещё");
  EXPECT_THAT(slurp(xdg_crash), ::testing::EndsWith("ещё\n"));
  EXPECT_THAT(slurp(dir_.path() / "state" / "TALVORIN" / "client.log"), ::testing::HasSubstr(kHeader));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "xdg" / "TALVORIN" / "client.log"));
}

TEST_F(CrashDir, AnExceptionNoOneCaughtInAWorkerThreadWritesThePanicReport) {
  EXPECT_EXIT(
      {
        startup::install_crash_handlers();
        std::thread([] { throw std::runtime_error("намеренный сбой"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const std::string text = slurp(crash());
  EXPECT_EQ(text.rfind("[PANIC v186] std::runtime_error\nнамеренный сбой\n#0 ", 0), 0u) << text;
  EXPECT_EQ(text.find("HARD CRASH"), std::string::npos) << "the abort after a panic is not a second report";
  EXPECT_EQ(text.back(), '\n');
  EXPECT_THAT(slurp(log()), ::testing::HasSubstr("] [PANIC v186] std::runtime_error\nнамеренный сбой\n#0 "));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "relaunched")) << "no relaunch for an ordinary fault";
}

TEST_F(CrashDir, ALostStagingBufferRelaunchesTheProgramWithAfterGpuLossOnly) {
  EXPECT_EXIT(
      {
        startup::install_crash_handlers();
        std::thread([] { throw std::runtime_error("wgpu: failed to map staging buffer"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const auto marker = dir_.path() / "relaunched";
  EXPECT_TRUE(tal_test::eventually("the relaunch's marker", [&] { return std::filesystem::exists(marker); },
                                   std::chrono::seconds(5), std::chrono::milliseconds(50)));
  EXPECT_EQ(slurp(marker), "--after-gpu-loss");
  EXPECT_THAT(slurp(crash()), ::testing::HasSubstr("staging buffer"));
}

TEST(CrashText, LocationsAndNumbersInUpperCaseHex) {
  int on_stack = 0;
  const auto addr = reinterpret_cast<std::uintptr_t>(&on_stack);
  EXPECT_EQ(startup::module_offset(addr), fmt::format("0x{:X}", addr));
  EXPECT_TRUE(std::regex_match(startup::module_offset(reinterpret_cast<std::uintptr_t>(&deliberate_segv)),
                               std::regex(R"(crash_tests\+0x[1-9A-F][0-9A-F]*)")));
  for (std::uint64_t v : {0ull, 1ull, 0xBull, 0xDEADBEEFull, 0xFFFFFFFFFFFFFFFFull, 1234567890123ull}) {
    platform::SignalSafeText<128> t;
    t.hex(v).add(" ").hex(v, 8).add(" ").dec(v).add(" ").dec(v, 4);
    EXPECT_EQ(t.view(), fmt::format("{:X} {:08X} {} {:04}", v, v, v, v));
  }
  platform::SignalSafeText<4> small;
  small.add("abcdef");
  EXPECT_EQ(small.view(), "abcd");  // cut, never overrun
  EXPECT_EQ(startup::panic_report("где\nчто", "#0 x"), "[PANIC v186] где\nчто\n#0 x");
}

}  // namespace

int main(int argc, char** argv) {
  // The relaunch of ALostStagingBuffer... lands here: it leaves a marker
  // with its arguments and ends.
  if (argc >= 2 && std::string_view(argv[1]) == startup::kAfterGpuLoss) {
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    if (const char* a = std::getenv("APPDATA")) std::ofstream(std::filesystem::path(a) / "relaunched") << args;
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  tal_test::IsolatedHome home;
  return RUN_ALL_TESTS();
}
