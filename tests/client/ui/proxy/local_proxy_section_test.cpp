// The local proxy section as tables: the lines while nothing runs and while
// a listener runs, the counters and conclusions, the system proxy lines,
// the classification of the channel's list, the refusal found in the log's
// tail, and how often the two cached reads happen.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "scratch.h"
#include "ui/proxy/local_proxy_section.h"
#include "ui/proxy/proxy_ui_texts.h"

namespace {

namespace t = ui::proxy_texts;
using ui::SectionLine;

// Plain input structs go into ui::decide_local_proxy_section, and the returned lines, address and
// flags are compared; nothing is drawn. Most tests start from running() and then set the counters,
// the system proxy view, the site list or a flag, so each difference in the result comes from the
// field just changed. The helpers behind the section (the conclusion, the site classification, the
// search for a refusal) are also called directly. The last two tests drive ProxyDiagCaches through
// three callables for the clock, the settings and the log path, so time passes only when a test
// moves it.
std::vector<std::string> texts(const ui::LocalProxySectionView& v) {
  std::vector<std::string> out;
  for (const auto& l : v.lines) out.push_back(l.text);
  return out;
}

// Matches a whole line exactly and ignores its position and colour. A fragment of a line gives
// false, so a negative check is only as strong as the full text it is given.
bool has(const ui::LocalProxySectionView& v, std::string_view text) {
  const auto all = texts(v);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// The port is the only field set, and it is what separates a running listener from the default
// inputs, which give the "not running" lines.
ui::LocalProxyInputs running() {
  ui::LocalProxyInputs in;
  in.port = 1080;
  return in;
}

TEST(LocalProxySection, NothingRunningShowsTheTwoLinesOnly) {
  const auto v = ui::decide_local_proxy_section({});
  // The whole vector is compared, so an extra line fails the test just as a missing or swapped one
  // does.
  EXPECT_EQ(texts(v), (std::vector<std::string>{std::string(t::kNotRunning), std::string(t::kNotRunningHint)}));
}

TEST(LocalProxySection, CountersInWholeKilobytes) {
  auto in = running();
  in.stats.opened = 4;
  in.stats.failed = 1;
  // The remainder is dropped: 1500 bytes show as 1 and 500 as 0. Both results come out the same
  // with a divisor of 1000 or 1024, so these numbers do not settle which one is used.
  in.stats.bytes_up = 1500;
  in.stats.bytes_down = 500;
  in.stats.pac_served = 2;
  const auto v = ui::decide_local_proxy_section(in);
  EXPECT_EQ(v.address, "127.0.0.1:1080");
  ASSERT_GE(v.lines.size(), 3u);
  EXPECT_EQ(v.lines[0].kind, SectionLine::Kind::AddressRow);
  EXPECT_EQ(v.lines[1].text, "соединений: 4 · отказов: 1 · ↑1 КБ ↓0 КБ");
  EXPECT_EQ(v.lines[2].text, "скрипт настройки запрашивали: 2 раз");
}

TEST(LocalProxySection, TheConclusion) {
  struct Case {
    const char* name;
    std::uint64_t opened, failed, pac;
    bool applied;
    std::optional<std::string_view> line;
  };
  // Order matters between the rules. With the system proxy applied and the script never fetched,
  // kNobodyCame wins even over 3 failures out of 3, as the last row shows. Otherwise failures
  // equal to or above a non-zero opened count give kUpstreamRefuses. The row with 5 failures
  // against 3 opened needs a plain comparison, since an unsigned 3 - 5 would wrap. A single
  // success (3 opened, 2 failed) is enough for no conclusion.
  const Case cases[] = {
      {"nothing served, applied", 0, 0, 0, true, t::kNobodyCame},
      {"nothing, not applied", 0, 0, 0, false, t::kNoConnections},
      {"every dial failed", 3, 3, 1, false, t::kUpstreamRefuses},
      {"more failed than opened", 3, 5, 1, true, t::kUpstreamRefuses},
      {"some went through", 3, 2, 1, false, std::nullopt},
      {"script taken, nothing opened", 0, 0, 2, false, t::kScriptNoConnections},
      {"served nothing yet, applied, opened", 3, 3, 0, true, t::kNobodyCame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_listener::StatsCounters s;
    s.opened = c.opened;
    s.failed = c.failed;
    s.pac_served = c.pac;
    const auto got = ui::proxy_conclusion(s, c.applied);
    EXPECT_EQ(got, c.line ? std::optional<std::string>(std::string(*c.line)) : std::nullopt);
    auto in = running();
    in.stats = s;
    in.sysproxy_applied = c.applied;
    const auto v = ui::decide_local_proxy_section(in);
    if (c.line) {
      // Has to be an ASSERT: the search below dereferences its iterator, which is valid only when
      // the line is present.
      ASSERT_TRUE(has(v, *c.line));
      const auto it = std::find_if(v.lines.begin(), v.lines.end(), [&](const SectionLine& l) { return l.text == *c.line; });
      EXPECT_EQ(it->colour, theme::Palette::WARN);
    }
  }
}

TEST(LocalProxySection, SystemProxyLines) {
  struct Case {
    const char* name;
    sysproxy::ProxySnapshot settings;
    bool applied;
    bool warning;
    std::string script_line;
    bool foreign_server_line;
  };
  // Points at the address and port of running(), which is how it counts as our own script; the
  // query at its end does not prevent that.
  const std::string ours = "http://127.0.0.1:1080/proxy.pac?v=3";
  // 109 characters: 25 up to the last slash, 80 of filler and 4 for the extension. The expected
  // warning keeps the first 59 and adds an ellipsis, 60 in all.
  const std::string long_pac = "http://wpad.corp.example/" + std::string(80, 'x') + ".pac";
  // The script line and the manual proxy line are independent: a foreign manual proxy still
  // reports kNotSet for the script. The general warning needs a foreign setting in force and ours
  // not applied, so it disappears in the last row, while the line about the old ProxyServer field
  // stays. With the last number 0 the same server counts as switched off and gives neither.
  const Case cases[] = {
      {"nothing set", {}, false, false, std::string(t::kNotSet), false},
      {"ours", {"", "", ours, 0}, true, false, std::string(t::kOurScript), false},
      {"a foreign script", {"", "", long_pac, 0}, false, true,
       "Внимание: в системе прописан ЧУЖОЙ скрипт настройки (" + long_pac.substr(0, 59) +
           "…). Наш прокси браузеры не увидят.",
       false},
      {"a foreign manual proxy", {"corp.test:3128", "", "", 1}, false, true, std::string(t::kNotSet), true},
      {"a manual proxy switched off", {"corp.test:3128", "", "", 0}, false, false, std::string(t::kNotSet), false},
      {"foreign, but ours applied", {"corp.test:3128", "", ours, 1}, true, false, std::string(t::kOurScript), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = running();
    // The raw snapshot is converted by the real function instead of a hand-made view, so the table
    // covers the conversion and the section together.
    in.system = ui::system_proxy_view_of(c.settings);
    in.sysproxy_applied = c.applied;
    const auto v = ui::decide_local_proxy_section(in);
    EXPECT_EQ(has(v, t::kForeignWarning), c.warning);
    EXPECT_TRUE(has(v, c.script_line)) << ::testing::PrintToString(texts(v));
    EXPECT_EQ(has(v, "Рядом прописан чужой прокси в старом поле ProxyServer (corp.test:3128) — кто не умеет скрипт, "
                     "пойдёт через него."),
              c.foreign_server_line);
    EXPECT_EQ(v.system_on, c.applied);
  }
}

TEST(LocalProxySection, WithoutDesktopSettingsTheSectionSaysSo) {
  auto in = running();
  in.desktop_settings = false;
  EXPECT_TRUE(has(ui::decide_local_proxy_section(in), t::kNoDesktopSettings));
  in.desktop_settings = true;
  EXPECT_FALSE(has(ui::decide_local_proxy_section(in), t::kNoDesktopSettings));
}

TEST(LocalProxySection, TheChannelsListSortedAsThePcSeesIt) {
  // One entry for each way of sorting. "*.Video.Example" loses its wildcard and is lowercased to
  // video.example. The last two contain a dot and still land among the programs: one has an
  // underscore, the other Cyrillic letters.
  const std::vector<std::string> sites = {"*.Video.Example", "com.example.video", "Chrome.EXE", "Telegram",
                                          "my_site.example", "пример.рф"};
  const auto c = ui::classify_proxy_sites(sites);
  EXPECT_EQ(c.domains, (std::vector<std::string>{"video.example"}));
  EXPECT_EQ(c.android, (std::vector<std::string>{"com.example.video"}));
  EXPECT_EQ(c.programs, (std::vector<std::string>{"chrome.exe", "telegram", "my_site.example", "пример.рф"}));
  auto in = running();
  in.sites = sites;
  const auto v = ui::decide_local_proxy_section(in);
  // Android names stay in this line next to the domains although the following line warns about
  // them; program names are left out.
  EXPECT_TRUE(has(v, "Заворачиваем только: video.example, com.example.video"));
  EXPECT_TRUE(has(v, "Похоже на имена приложений Android (com.example.video): на ПК они не совпадут ни с одним "
                     "сайтом, а остальной трафик из-за непустого списка пойдёт напрямую."));
  EXPECT_TRUE(has(v, "На ПК пропускаем (это имена программ, а не домены): chrome.exe, telegram, my_site.example, "
                     "пример.рф"));
  EXPECT_TRUE(has(v, "Мимо прокси всегда: talvorin-go.example, talvorin.example"));
  // An empty list: everything goes through, no Android or program line.
  const auto all = ui::decide_local_proxy_section(running());
  EXPECT_TRUE(has(all, t::kWrapAll));
  for (const auto& l : texts(all)) {
    // rfind with position 0 can match only at the start of the line, so npos means that the line
    // does not begin with this text.
    EXPECT_EQ(l.rfind("Похоже на имена", 0), std::string::npos);
    EXPECT_EQ(l.rfind("На ПК пропускаем", 0), std::string::npos);
  }
}

TEST(LocalProxySection, TheLastRefusalInALogTail) {
  EXPECT_EQ(ui::find_last_refusal(""), std::nullopt);
  // A line needs both the tag and the refusal words: the second has no tag, the fourth no refusal.
  // Of the two that qualify the later wins, and it comes back without its time, tag and trailing
  // spaces.
  const std::string log =
      "12:00:01 [proxy] туннель к a.example:443 не открылся: отказ апстрима\r\n"
      "12:00:02 [net] соединение не открылся\n"  // no [proxy]
      "12:00:03 [proxy] туннель к b.example:443 не открылся: таймаут  \n"
      "12:00:04 [proxy] локальный прокси на 127.0.0.1:1080\n";
  EXPECT_EQ(ui::find_last_refusal(log), std::optional<std::string>("туннель к b.example:443 не открылся: таймаут"));
  // The refusal words stand after 200 filler characters and are lost when the text is cut to 149
  // plus an ellipsis, so the match has to be made on the full line before shortening.
  const std::string long_line = "[proxy] " + std::string(200, 'x') + " не открылся";
  const auto cut = ui::find_last_refusal(long_line);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, std::string(149, 'x') + "…");
}

// Holds a time that the tests set by hand. The caches read it through a lambda that captures it by
// reference, so changing now is enough to let time pass.
struct CountingClock {
  std::chrono::steady_clock::time_point now{};
};

TEST(LocalProxySection, TheLogsTailIsItsLast64KiB) {
  tal_test::ScratchDir dir;
  const auto path = dir.path() / "client.log";
  auto write = [&](std::size_t refusal_at) {
    // Of 200,000 bytes the last 65,536 begin at offset 134,464, so a refusal at 50,000 lies before
    // the tail and one at 190,000 inside it. The replacement below swaps equal lengths, which
    // keeps these offsets true.
    std::string body(200 * 1000, 'a');
    for (std::size_t i = 99; i < body.size(); i += 100) body[i] = '\n';
    const std::string line = "\n12:00 [proxy] туннель к c.example:443 не открылся: отказ\n";
    body.replace(refusal_at, line.size(), line);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. Binary mode keeps newlines at one byte on every platform.
    std::ofstream(path, std::ios::binary) << body;
  };
  CountingClock clock;
  // Builds a new object for each check. The clock stands still in this test, so a reused one could
  // answer from its cache and miss the rewritten file.
  auto caches = [&] {
    return std::make_unique<ui::ProxyDiagCaches>([&] { return clock.now; }, [] { return sysproxy::ProxySnapshot{}; },
                                                 [&] { return path; });
  };
  write(50 * 1000);  // in the first 100 KB: out of the tail
  EXPECT_EQ(caches()->last_proxy_refusal(), std::nullopt);
  write(190 * 1000);
  EXPECT_EQ(caches()->last_proxy_refusal(), std::optional<std::string>("туннель к c.example:443 не открылся: отказ"));
  // A missing log: nothing.
  std::filesystem::remove(path);
  EXPECT_EQ(caches()->last_proxy_refusal(), std::nullopt);
}

TEST(LocalProxySection, TenSecondsAtSixtyFramesReadTheLogFiveTimesAndTheSettingsTen) {
  CountingClock clock;
  clock.now += std::chrono::hours(1);
  int log_reads = 0, settings_reads = 0;
  ui::ProxyDiagCaches caches([&] { return clock.now; },
                             [&] {
                               ++settings_reads;
                               return sysproxy::ProxySnapshot{};
                             },
                             [&] {
                               // Counts requests for the path, one per attempt to read. The file
                               // does not exist, so the total also shows that an empty result is
                               // cached and not retried on each frame.
                               ++log_reads;
                               return std::filesystem::path("/nonexistent/client.log");
                             });
  const auto start = clock.now;
  for (int frame = 0; frame < 600; ++frame) {
    // Frame 599 falls at about 9.98 s. Ten settings reads match one per second, at frames 0, 60
    // and so on to 540; five log reads match one every two seconds, at frames 0, 120, 240, 360 and
    // 480.
    clock.now = start + std::chrono::microseconds(frame * 16667);
    (void)caches.system_proxy_view();
    (void)caches.system_proxy_view();  // the section reads the view twice a frame
    (void)caches.last_proxy_refusal();
  }
  EXPECT_EQ(log_reads, 5);
  EXPECT_EQ(settings_reads, 10);
}

}  // namespace
