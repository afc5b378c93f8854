// The program's own command line, run as the real program with no display
// at all: --help and --version answer and end with 0 before any window,
// folder or log exists; a switch it does not know is named and ends it with
// 2. Each child is waited for with a bound and killed by its PID if it
// overstays (run_command).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <string>
#include <vector>

#include "eventually.h"
#include "support/run_command.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tal_test::EnvOverride;

class ProgramCommandLine : public ::testing::Test {
 protected:
  ProgramCommandLine()
      : display_("DISPLAY", std::nullopt),
        wayland_("WAYLAND_DISPLAY", std::nullopt),
        appdata_("APPDATA", (dir_.path() / "appdata").string()) {}

  tal_test::CommandResult run(std::vector<std::string> args) {
    args.insert(args.begin(), TAL_PROGRAM_PATH);
    return tal_test::run_command(args, dir_.path(), {}, 20s);
  }

  tal_test::ScratchDir dir_;
  EnvOverride display_, wayland_, appdata_;
};

TEST_F(ProgramCommandLine, HelpAndVersionAnswerWithoutADisplayAndTouchNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> out_has;
  } cases[] = {
      {"--help", {"--help"}, {"Использование: talvorin", "--version", "talvorin://", "$XDG_DATA_HOME/TALVORIN"}},
      {"-h", {"-h"}, {"Использование: talvorin"}},
      {"help after a link", {"talvorin://join?ch=A", "--help"}, {"Использование: talvorin"}},
      {"help wins over an unknown switch", {"--bogus", "--help"}, {"Использование: talvorin"}},
      {"--version", {"--version"}, {"TALVORIN 0.1.0 (сборка "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The version is one line; nothing was made in the data folder.
  const auto v = run({"--version"});
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1) << v.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "appdata")) << "no folder, no log, no lock";
}

TEST_F(ProgramCommandLine, AnUnknownSwitchIsNamedAndEndsWithTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err_has;
  } cases[] = {
      {"unknown long", {"--fullscreen"}, "talvorin: неизвестный параметр «--fullscreen»"},
      {"unknown short", {"-x"}, "неизвестный параметр «-x»"},
      {"after a known one", {"--multi", "--verbose"}, "неизвестный параметр «--verbose»"},
      {"after a link", {"talvorin://join?ch=A", "--nope"}, "неизвестный параметр «--nope»"},
      {"a lone dash", {"-"}, "неизвестный параметр «-»"},
      {"after the values of a key tool", {"--verify-update", "f", "00", "--zzz"}, "неизвестный параметр «--zzz»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "appdata" / "TALVORIN" / "client.log")) << "refused before the log";
}

TEST_F(ProgramCommandLine, KeyToolValuesAreNotTakenForSwitches) {
  // "-" is the signing key's standard-input form: the key tool runs (and
  // refuses the short key with its own error, exit 1), it is not an unknown switch.
  tal_test::write_file(dir_.path() / "build.bin", "payload");
  auto args = std::vector<std::string>{TAL_PROGRAM_PATH, "--sign-update", (dir_.path() / "build.bin").string(), "-"};
  const auto r = tal_test::run_command(args, dir_.path(), "abcd\n", 20s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.find("неизвестный параметр"), std::string::npos) << r.err;
  EXPECT_FALSE(r.err.empty());
}

// The real program's first start without APPDATA moves the old single
// folder's history, photos and log into the XDG folders, byte for byte;
// the second start moves nothing. With no display the window cannot open
// (exit 1), which comes after the move and the log's start line.
TEST(ProgramFolders, TheFirstStartMovesTheOldFolderAndTheSecondMovesNothing) {
  tal_test::ScratchDir dir;
  const fs::path home = dir.path() / "home";
  EnvOverride no_appdata("APPDATA", std::nullopt), display("DISPLAY", std::nullopt),
      wayland("WAYLAND_DISPLAY", std::nullopt), h("HOME", home.string()),
      config("XDG_CONFIG_HOME", (home / ".config").string()), data("XDG_DATA_HOME", (home / ".local/share").string()),
      state("XDG_STATE_HOME", (home / ".local/state").string()), cache("XDG_CACHE_HOME", (home / ".cache").string()),
      runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  const fs::path old = home / ".config/TALVORIN";
  const std::vector<std::pair<std::string, std::string>> history = {
      {"chat/127.0.0.1_7001/1.jsonl", "{\"ts\":1,\"text\":\"привет\"}\n"},
      {"chat/127.0.0.1_7001/2.jsonl", std::string(100000, 'z')},
      {"dm-media/00000000000000ff.enc", std::string("\0\xff\x01", 3)},
  };
  const std::string old_log = "[2026-01-01 00:00:00] [start] прежняя строка\n";
  const std::string settings = "{\"nick\":\"Вася\"}";
  for (const auto& [rel, bytes] : history) {
    fs::create_directories((old / rel).parent_path());
    tal_test::write_file(old / rel, bytes);
  }
  tal_test::write_file(old / "client.log", old_log);
  tal_test::write_file(old / "settings.json", settings);

  const auto first = tal_test::run_command({TAL_PROGRAM_PATH}, dir.path(), {}, 30s);
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_NE(first.err.find("окно не открылось"), std::string::npos) << first.err;
  for (const auto& [rel, bytes] : history) {
    EXPECT_EQ(tal_test::read_file(home / ".local/share/TALVORIN" / rel), bytes) << rel;
    EXPECT_FALSE(fs::exists(old / rel)) << rel;
  }
  EXPECT_FALSE(fs::exists(old / "chat"));
  EXPECT_FALSE(fs::exists(old / "dm-media"));
  EXPECT_FALSE(fs::exists(old / "client.log"));
  const fs::path log = home / ".local/state/TALVORIN/client.log";
  const std::string log_after_first = tal_test::read_file(log);
  EXPECT_EQ(log_after_first.rfind(old_log, 0), 0u) << "the old log goes on in its new place";
  EXPECT_NE(log_after_first.find("[start] из прежней папки перенесено файлов: 4 (из них рядом с более новыми, как .old: 0)"), std::string::npos) << log_after_first;
  EXPECT_EQ(tal_test::read_file(old / "settings.json"), settings) << "settings stay";

  const auto second = tal_test::run_command({TAL_PROGRAM_PATH}, dir.path(), {}, 30s);
  EXPECT_EQ(second.status, 1);
  const std::string log_after_second = tal_test::read_file(log);
  EXPECT_EQ(log_after_second.find("перенесено файлов", log_after_first.size()), std::string::npos)
      << "the second start moves nothing";
  for (const auto& [rel, bytes] : history) EXPECT_EQ(tal_test::read_file(home / ".local/share/TALVORIN" / rel), bytes);
}

// kill -9 of the real program while it moves 3,000 history files (as soon
// as the first has reached the new place): the next start finishes the
// move and every file is there, byte for byte. The child is stopped by its
// own PID.
TEST(ProgramFolders, AKillDuringTheMoveLosesNothing) {
  tal_test::ScratchDir dir;
  const fs::path home = dir.path() / "home";
  EnvOverride no_appdata("APPDATA", std::nullopt), display("DISPLAY", std::nullopt),
      wayland("WAYLAND_DISPLAY", std::nullopt), h("HOME", home.string()),
      config("XDG_CONFIG_HOME", (home / ".config").string()), data("XDG_DATA_HOME", (home / ".local/share").string()),
      state("XDG_STATE_HOME", (home / ".local/state").string()), cache("XDG_CACHE_HOME", (home / ".cache").string()),
      runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  const fs::path old = home / ".config/TALVORIN/chat/srv";
  const fs::path moved = home / ".local/share/TALVORIN/chat/srv";
  fs::create_directories(old);
  constexpr int kFiles = 3000;
  auto bytes_of = [](int i) { return std::string(static_cast<std::size_t>(i % 997 + 1), static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < kFiles; ++i) tal_test::write_file(old / (std::to_string(i) + ".jsonl"), bytes_of(i));

  char* argv[] = {const_cast<char*>(TAL_PROGRAM_PATH), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, TAL_PROGRAM_PATH, nullptr, nullptr, argv, environ), 0);
  // Killed as soon as the first file has moved (a look every millisecond).
  tal_test::eventually([&] { return fs::exists(moved); }, 20s, 1ms);
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(old)) ++left;
  RecordProperty("left_at_kill", static_cast<int>(left));

  const auto next = tal_test::run_command({TAL_PROGRAM_PATH}, dir.path(), {}, 60s);
  EXPECT_EQ(next.status, 1) << next.err;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path f = moved / (std::to_string(i) + ".jsonl");
    ASSERT_EQ(tal_test::read_file(f), bytes_of(i)) << f;
  }
  EXPECT_FALSE(fs::exists(home / ".config/TALVORIN/chat"));
  std::size_t there = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(moved)) ++there;
  EXPECT_EQ(there, static_cast<std::size_t>(kFiles)) << "no staging or doubled file";
}

}  // namespace
