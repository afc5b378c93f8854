// History lines against a kill: a record torn by kill -9 in the middle of
// its write must cost only itself. The next append starts on a fresh line
// and the load skips the torn tail, so no later line is glued to it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "history/history.h"
#include "history/record.h"
#include "history_support.h"

namespace {

namespace fs = std::filesystem;

using tal_test::HistoryFolder;

state::ChatLine text_line(std::uint64_t ts, std::string body) { return state::ChatLine{"Анна", std::move(body), {}, {}, ts, false}; }

TEST(HistoryTornTail, AnAppendAfterATornRecordStartsOnAFreshLine) {
  HistoryFolder f;
  const fs::path p = f.chat() / "h" / "c-1.jsonl";
  fs::create_directories(p.parent_path());
  const std::string whole = history::encode_rec(history::Rec::from_line(text_line(1, "целая")));
  const std::string torn = history::encode_rec(history::Rec::from_line(text_line(2, "оборванная")));
  tal_test::write_file(p, whole + "\n" + torn.substr(0, torn.size() / 2));  // killed mid-write

  f.store.append("h", "c", 1, text_line(3, "после"), 0);
  f.store.append("h", "c", 1, text_line(4, "ещё"), 0);
  const auto loaded = f.store.load("h", "c", 1);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].ts, 1u);
  EXPECT_EQ(loaded[1].ts, 3u);
  EXPECT_EQ(loaded[2].ts, 4u);
  // The torn record stays on a line of its own, followed by the new ones.
  EXPECT_EQ(tal_test::read_file(p), whole + "\n" + torn.substr(0, torn.size() / 2) + "\n" +
                                        history::encode_rec(history::Rec::from_line(text_line(3, "после"))) + "\n" +
                                        history::encode_rec(history::Rec::from_line(text_line(4, "ещё"))) + "\n");
}

// A child appends large lines without end; the parent kills it at random
// moments, 100 times. Afterwards every line is either a whole record or a
// torn prefix of one (never two glued together), there is at most one torn
// line per kill, and the load yields every whole record of the file's tail.
TEST(HistoryKill, HundredKillsDuringAppendsLeaveEveryOtherLineLoadable) {
  HistoryFolder f;
  const fs::path p = f.store.file_path("h", "c", 1);
  std::mt19937 rng(57);
  std::uniform_int_distribution<int> pause_us(0, 15000);
  std::uint64_t next_ts = 1;
  constexpr int kKills = 100;
  for (int k = 0; k < kKills; ++k) {
    const std::uint64_t first = next_ts;
    next_ts += 1'000'000;  // every child its own stamps
    // The child says when its first line is written: on a loaded machine
    // an instrumented child can take longer to start than the pause, and
    // a kill before it writes anything tests nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Lines of 20 KB, so most kills land in the middle of an append.
      const std::string body(20'000, static_cast<char>('a' + k % 26));
      // Bounded, so a parent that failed before its kill leaves no child behind.
      const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (std::uint64_t ts = first; std::chrono::steady_clock::now() < stop; ++ts) {
        f.store.append("h", "c", 1, text_line(ts, body), 0);
        if (ts == first) {
          const char one = 1;
          (void)!::write(ready[1], &one, 1);
          ::close(ready[1]);
        }
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char got = 0;
    const bool started = ::read(ready[0], &got, 1) == 1;  // EOF if the child died first
    ::close(ready[0]);
    if (!started) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(started) << "the child wrote no first line";
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + pause_us(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended by " << status;
  }

  const auto text = history::read_file(p);
  ASSERT_TRUE(text);
  const auto lines = history::split_lines(*text);
  std::size_t whole = 0, torn = 0;
  for (std::string_view l : lines) {
    if (history::parse_rec(l)) {
      ++whole;
      continue;
    }
    ++torn;
    // A torn record is the start of one record and nothing after it.
    EXPECT_TRUE(l.starts_with("{\"nick\":")) << l.substr(0, 40);
    EXPECT_EQ(l.find("{\"nick\":", 1), std::string_view::npos) << "two records glued into one line";
  }
  EXPECT_LE(torn, static_cast<std::size_t>(kKills));
  EXPECT_GT(whole, 0u);
  // The load parses the last 300 lines: all but the torn ones among them.
  const std::size_t tail = std::min<std::size_t>(lines.size(), history::kLoadLines);
  std::size_t torn_in_tail = 0;
  for (std::size_t i = lines.size() - tail; i < lines.size(); ++i) torn_in_tail += history::parse_rec(lines[i]) ? 0 : 1;
  EXPECT_EQ(f.store.load("h", "c", 1).size(), tail - torn_in_tail);
  RecordProperty("torn_lines", static_cast<int>(torn));
  RecordProperty("whole_lines", static_cast<int>(whole));
  std::printf("kills %d: whole lines %zu, torn %zu\n", kKills, whole, torn);
}

}  // namespace
