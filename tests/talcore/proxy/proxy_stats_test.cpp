// The failure-line gate and the status summaries, in virtual time.

#include <gtest/gtest.h>

#include "proxy_listener/log_text.h"
#include "proxy_listener/proxy_stats.h"

using namespace proxy_listener;

// The interval runs from the last line allowed, and a refusal does not move it: after the refusal
// at 30,004 the gate still opens at 30,005, exactly 30,000 ms after 5.
TEST(ProxyStats, LogGateOnePerThirtySeconds) {
  ProxyStats s;
  EXPECT_TRUE(s.log_allowed_at(5));  // the first line is always written
  EXPECT_FALSE(s.log_allowed_at(5 + 29'999));
  EXPECT_TRUE(s.log_allowed_at(5 + 30'000));
  EXPECT_FALSE(s.log_allowed_at(5 + 30'001));
  EXPECT_EQ(s.last_log_ms.load(), 30'005u);
}

// The elapsed time is an unsigned 32-bit difference: 256 ms up to the wrap plus 100 after it. At
// 40,000 it is 40,256 ms, so the gate opens.
TEST(ProxyStats, LogGateSurvivesTheClockWrapping) {
  ProxyStats s;
  EXPECT_TRUE(s.log_allowed_at(0xFFFF'FF00u));
  EXPECT_FALSE(s.log_allowed_at(100));  // 356 ms later across the wrap
  EXPECT_TRUE(s.log_allowed_at(40'000));
}

TEST(ProxyStats, ZeroIsTakenAsOne) {
  ProxyStats s;
  EXPECT_TRUE(s.log_allowed_at(0));
  EXPECT_EQ(s.last_log_ms.load(), 1u);
  EXPECT_FALSE(s.log_allowed_at(10));
}

// A tick stands for 30 s, so the tenth quiet one reports.
TEST(StatusReporter, QuietListenerReportsEveryFiveMinutes) {
  StatsCounters c;
  StatusReporter r(c);
  std::vector<int> reported_at;
  for (int tick = 1; tick <= 20; ++tick)  // 20 wake-ups: 600 s
    if (auto line = r.tick(c, "L")) {
      EXPECT_EQ(*line, "[proxy] L; трафика нет");
      reported_at.push_back(tick * 30);
    }
  EXPECT_EQ(reported_at, (std::vector<int>{300, 600}));
}

// Had the idle count stayed at 8, the second quiet tick after the summary would already report.
TEST(StatusReporter, AnyChangeGivesASummaryAndRestartsTheIdleCount) {
  StatsCounters c;
  StatusReporter r(c);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(r.tick(c, "L"));  // 240 s quiet
  c.pac_served = 1;
  auto line = r.tick(c, "L");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "[proxy] L; за 30с: +0 открыто / +0 отказов / +1 раз отдан PAC; трафик ↑0 КБ ↓0 КБ");
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(r.tick(c, "L")) << i;  // the count starts again
  EXPECT_TRUE(r.tick(c, "L"));
}

TEST(StatusReporter, SummaryFigures) {
  // The starting figures are the base and do not show up in the first summary.
  StatsCounters c{1, 2, 0, 0, 10'000, 0};
  StatusReporter r(c);
  c.opened += 3;
  c.failed += 1;
  c.bytes_up += 1500;
  c.bytes_down += 500;
  // Partial kilobytes are dropped: 1500 bytes print as 1 and 500 as 0.
  EXPECT_EQ(*r.tick(c, "L"), "[proxy] L; за 30с: +3 открыто / +1 отказов / +0 раз отдан PAC; трафик ↑1 КБ ↓0 КБ");
  c.local_refused += 4;
  // The earlier tick moved the base, so its figures are +0 now. The local-network part appears
  // once its count has grown.
  EXPECT_EQ(*r.tick(c, "L"),
            "[proxy] L; за 30с: +0 открыто / +0 отказов / +0 раз отдан PAC; трафик ↑0 КБ ↓0 КБ; 4 соединений в "
            "локальную сеть не выпущено");
}

TEST(LogText, ControlCharactersCannotBreakALine) {
  EXPECT_EQ(escape_control("a.test\r\n[proxy] fake"), "a.test\\r\\n[proxy] fake");
  EXPECT_EQ(escape_control(std::string("a\0b\x1b\x7f", 5)), "a\\0b\\u{1b}\\u{7f}");
  // Backslashes are doubled, so a literal "\n" in the text differs from an escaped line feed.
  EXPECT_EQ(escape_control("x\\y"), "x\\\\y");
  EXPECT_EQ(escape_control("\u2028\u0085ж"), "\\u{2028}\\u{85}ж");
  EXPECT_EQ(escape_control("\xFF"), "\uFFFD");
  EXPECT_EQ(quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(quoted(""), "\"\"");
}
