#include "clientlog/client_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using clientlog::LogFile;
using tal_test::ScratchDir;

constexpr std::int64_t kLimit = LogFile::kRolloverBytes;
constexpr std::size_t kPrefix = 22;  // "[YYYY-MM-DD HH:MM:SS] "

std::string fmt_line(int t, int i) {
  return "[mix] t" + std::to_string(t) + " i" + std::to_string(i) + " " + std::string(100, 'y');
}

void make_sized(const fs::path& p, std::uintmax_t size) {
  tal_test::write_file(p, "");
  fs::resize_file(p, size);
}

TEST(ClientLogLine, FormatsLocalTimePrefixAndKeepsTextUnchanged) {
  tal_test::EnvOverride tz("TZ", "UTC");
  ::tzset();
  struct Case {
    std::time_t when;
    std::string text;
    std::string line;
  } cases[] = {
      {0, "[net] x", "[1970-01-01 00:00:00] [net] x\n"},
      // date -u -d @1700000000 '+%F %T' -> 2023-11-14 22:13:20
      {1700000000, "a\nb", "[2023-11-14 22:13:20] a\nb\n"},
      {1700000000, "", "[2023-11-14 22:13:20] \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(clientlog::format_line(c.text, c.when), c.line);
  }
  {
    // The prefix is local time: POSIX TZ "UTC-7" is seven hours east of
    // UTC, so the same instant reads seven hours later.
    tal_test::EnvOverride tz7("TZ", "UTC-7");
    ::tzset();
    EXPECT_EQ(clientlog::format_line("x", 1700000000), "[2023-11-15 05:13:20] x\n");
  }
  ::tzset();
}

// The first line of a fresh log always checks the size. Sizes are those
// of client.log after the line has been appended.
TEST(ClientLogRollover, RollsOverExactlyAtEightMebibytes) {
  struct Case {
    std::int64_t size_after_line;
    bool rolls;
    std::int64_t budget_after;
  } cases[] = {
      {kLimit - 1, false, LogFile::kMinBudget},       // 1 byte left: the floor applies
      {kLimit, true, kLimit},                         // exactly 8 MiB rolls over
      {kLimit + 1, true, kLimit},
      {kLimit - 65537, false, 65537},                 // just enough for the plain rest
      {kLimit - 65536, false, LogFile::kMinBudget},   // one short of it
  };
  const std::string text = "[net] line";
  const std::size_t line_size = kPrefix + text.size() + 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size_after_line);
    ScratchDir dir;
    const fs::path log = dir.path() / "client.log";
    const fs::path older = dir.path() / "client.log.1";
    make_sized(log, static_cast<std::uintmax_t>(c.size_after_line) - line_size);
    LogFile file([&] { return log; });
    file.append(text);
    EXPECT_EQ(file.budget(), c.budget_after);
    if (c.rolls) {
      EXPECT_FALSE(fs::exists(log));
      ASSERT_TRUE(fs::exists(older));
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(older)), c.size_after_line);
      // The line that triggered the rollover went out with the old file.
      std::string tail = tal_test::read_file(older).substr(static_cast<std::size_t>(c.size_after_line) - line_size);
      EXPECT_TRUE(tail.ends_with(" [net] line\n")) << tail;
    } else {
      EXPECT_FALSE(fs::exists(older));
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(log)), c.size_after_line);
    }
  }
}

TEST(ClientLogRollover, ChecksAgainOnlyWhenTheBudgetIsSpent) {
  ScratchDir dir;
  const fs::path log = dir.path() / "client.log";
  make_sized(log, kLimit - 100);
  LogFile file([&] { return log; });
  file.append("a");  // check: 100 bytes left -> the 64 KiB floor
  ASSERT_EQ(file.budget(), LogFile::kMinBudget);
  // Uses the whole budget (text + 1 counted, prefix not): no check, so the
  // file grows past 8 MiB untouched.
  file.append(std::string(LogFile::kMinBudget - 1, 'x'));
  EXPECT_EQ(file.budget(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "client.log.1"));
  EXPECT_GT(static_cast<std::int64_t>(fs::file_size(log)), kLimit);
  // Budget 0 is not > 0: this line checks and rolls over.
  file.append("[net] trigger");
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(tal_test::read_file(dir.path() / "client.log.1").ends_with(" [net] trigger\n"));
  EXPECT_EQ(file.budget(), kLimit);
  file.append("after");
  EXPECT_EQ(tal_test::read_file(log).substr(kPrefix), "after\n");
  EXPECT_EQ(file.budget(), kLimit - 6);
}

TEST(ClientLogRollover, DeletesOnlyAnOlderFileLargerThanEightMebibytes) {
  struct Case {
    std::int64_t older_size;
    bool kept;
  } cases[] = {{kLimit + 1, false}, {kLimit, true}, {10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.older_size);
    ScratchDir dir;
    const fs::path log = dir.path() / "client.log";
    make_sized(dir.path() / "client.log.1", static_cast<std::uintmax_t>(c.older_size));
    LogFile file([&] { return log; });
    file.append("x");
    EXPECT_EQ(fs::exists(dir.path() / "client.log.1"), c.kept);
    EXPECT_TRUE(fs::exists(log));
  }
}

TEST(ClientLogFile, LinesFromManyThreadsStayWhole) {
  ScratchDir dir;
  const fs::path log = dir.path() / "client.log";
  LogFile file([&] { return log; });
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) file.append(fmt_line(t, i));
    });
  for (auto& th : threads) th.join();
  std::string all = tal_test::read_file(log);
  std::regex line_re(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[mix\] t\d+ i\d+ y+)");
  std::size_t count = 0, start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(all.substr(start, end - start), line_re)) << all.substr(start, end - start);
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
}

TEST(ClientLogFile, MissingFolderLosesTheLineSilently) {
  ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", (dir.path() / "absent").string());
  clientlog::append_line("[start] nowhere");
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST(ClientLogFile, AppendLineWritesIntoTheDataFolder) {
  ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  fs::create_directories(dir.path() / "TALVORIN");
  clientlog::append_line("[start] one");
  clientlog::append_line("[start] two");
  std::string all = tal_test::read_file(dir.path() / "TALVORIN" / "client.log");
  std::regex re(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[start\] one\n\[[^\]]+\] \[start\] two\n)");
  EXPECT_TRUE(std::regex_match(all, re)) << all;
  // Readers of the log (the feedback tail, the proxy's last refusal) are
  // pointed at the same file, under the folder of the moment.
  EXPECT_EQ(clientlog::log_path(), dir.path() / "TALVORIN" / "client.log");
}

}  // namespace
