// Time, presence and text helpers. Local times are checked under fixed time
// zones, with the instants computed by Python's zoneinfo (an independent
// reading of the same tz database).

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>

#include "run_command.h"
#include "scratch.h"
#include "ui/common/helpers.h"

namespace {

// Sets TZ for the test's duration and restores the previous value.
class Zone {
 public:
  explicit Zone(const char* tz) {
    // Copied into a string at once, because the setenv below may invalidate the pointer that
    // getenv returned. old_ stays empty when TZ was not set, which the destructor needs to tell
    // "unset" from "set to an empty value". TZ belongs to the whole process, so Zone objects must
    // end in the reverse order of their creation.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    // tzset has to follow either branch, or the C library could go on using the test's zone.
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Epoch milliseconds of local wall times ("YYYY-MM-DD HH:MM") in `zone`.
std::map<std::string, std::int64_t> instants(const std::string& zone, const std::vector<std::string>& walls) {
  tal_test::ScratchDir dir;
  // Prints one "wall|milliseconds" line per argument. replace(tzinfo=z) attaches the zone without
  // shifting the clock reading, so the text is taken as local time there. The wall text contains
  // no '|', which makes the first bar a sure separator for the parser below.
  std::string script =
      "import sys, datetime, zoneinfo\n"
      "z = zoneinfo.ZoneInfo(sys.argv[1])\n"
      "for w in sys.argv[2:]:\n"
      "    d = datetime.datetime.strptime(w, '%Y-%m-%d %H:%M').replace(tzinfo=z)\n"
      "    print(w + '|' + str(int(d.timestamp()) * 1000))\n";
  // After "-c" and the script, the zone becomes sys.argv[1] and the wall times follow from
  // sys.argv[2]. The zone is passed explicitly, so the result does not depend on the TZ of the
  // test process.
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script, zone};
  argv.insert(argv.end(), walls.begin(), walls.end());
  auto r = tal_test::run_command(argv, dir.path());
  // A fatal ASSERT cannot be used in a function that returns a value. If the script fails, the map
  // comes back incomplete and the callers' at() throws for the missing key.
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::int64_t> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto bar = line.find('|');
    // A wall time given twice lands on the same key with the same value, so the map can be smaller
    // than the input.
    out[line.substr(0, bar)] = std::stoll(line.substr(bar + 1));
  }
  return out;
}

TEST(TimeText, YesterdayTodayAndOtherDaysAcrossLocalMidnight) {
  struct Case {
    const char* ts;
    const char* now;
    const char* want;
  };
  // The calendar day decides, not the elapsed time: one minute across midnight gives "вчера",
  // while nearly ten hours within one day give the clock time. In Berlin the last case spans just
  // two real hours, since the clock jumps from 02:00 to 03:00 that night.
  const Case cases[] = {
      {"2026-03-06 23:59", "2026-03-07 10:00", "вчера"},
      {"2026-03-07 00:01", "2026-03-07 10:00", "00:01"},
      {"2026-03-05 12:00", "2026-03-07 10:00", "05.03"},
      {"2026-03-08 09:00", "2026-03-07 10:00", "08.03"},  // tomorrow is neither
      {"2026-03-07 23:59", "2026-03-08 00:00", "вчера"},   // one minute apart, other day
      {"2025-12-31 18:30", "2026-01-01 00:10", "вчера"},   // across the year
      {"2026-03-28 22:00", "2026-03-29 04:00", "вчера"},   // the night the clocks go forward
      {"2026-03-29 01:00", "2026-03-29 04:00", "01:00"},
  };
  for (const char* zone : {"Europe/Berlin", "Asia/Tokyo", "America/Los_Angeles"}) {
    SCOPED_TRACE(zone);
    std::vector<std::string> walls;
    // Collects both columns so that one Python run per zone serves all the cases.
    for (const auto& c : cases) walls.insert(walls.end(), {c.ts, c.now});
    const auto at = instants(zone, walls);
    ASSERT_EQ(at.size(), 12u);  // some "now" moments serve several cases
    // Lives for one pass of the loop, so the old TZ is back before the next zone is set.
    Zone z(zone);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.ts);
      EXPECT_EQ(ui::short_time_text_at(at.at(c.ts), at.at(c.now)), c.want);
    }
    EXPECT_EQ(ui::format_hhmm(at.at("2026-03-06 23:59")), "23:59");
  }
}

TEST(TimeText, TheSameInstantsReadInAnotherZone) {
  const auto berlin = instants("Europe/Berlin", {"2026-03-06 23:59", "2026-03-07 10:00"});
  // 23:59 in Berlin is 07:59 next morning in Tokyo, 10:00 is 18:00: same day there.
  Zone z("Asia/Tokyo");
  // Berlin is at UTC+1 on these dates and Tokyo at UTC+9, eight hours later. The same pair reads
  // "вчера" in the test above, so the day comparison must use the local zone and not the stored
  // instants alone.
  EXPECT_EQ(ui::short_time_text_at(berlin.at("2026-03-06 23:59"), berlin.at("2026-03-07 10:00")), "07:59");
  EXPECT_EQ(ui::format_hhmm(berlin.at("2026-03-07 10:00")), "18:00");
}

TEST(TimeText, UnknownAndUnconvertibleGiveEmptyText) {
  Zone z("UTC");
  // Zero stands for an unknown time and not for midnight of 1 January 1970; one millisecond later,
  // at the end of this test, "00:00" does appear.
  EXPECT_EQ(ui::format_hhmm(0), "");
  EXPECT_EQ(ui::short_time_text_at(0, 1'700'000'000'000), "");
  EXPECT_EQ(ui::format_hhmm(INT64_MAX), "");
  EXPECT_EQ(ui::format_hhmm(INT64_MIN), "");
  // Before 1970: whole seconds toward minus infinity (23:59:59.999 -> 23:59).
  EXPECT_EQ(ui::format_hhmm(-1), "23:59");
  // -60001 ms rounds down to -61 s, which is 23:58:59 the day before. Cutting toward zero would
  // give -60 s and wrongly show 23:59.
  EXPECT_EQ(ui::format_hhmm(-60'001), "23:58");
  EXPECT_EQ(ui::format_hhmm(1), "00:00");
}

TEST(Presence, OnlineLastSeenAndNever) {
  Zone z("Europe/Berlin");
  const auto at = instants("Europe/Berlin", {"2026-03-06 21:15", "2026-03-07 10:00", "2026-03-07 08:05"});
  const std::int64_t now = at.at("2026-03-07 10:00");
  struct Case {
    bool online;
    std::int64_t seen;
    const char* want;
  };
  // The online flag wins whatever the last-seen time is. Offline, a time of 0 means never seen and
  // gets its own text; other values put the short time text after "был(а) ", so an empty time text
  // leaves the trailing space.
  const Case cases[] = {
      {true, at.at("2026-03-06 21:15"), "в сети"},
      {false, at.at("2026-03-06 21:15"), "был(а) вчера"},
      {false, at.at("2026-03-07 08:05"), "был(а) 08:05"},
      {false, 0, "не в сети"},
      {true, 0, "в сети"},
      {false, INT64_MAX, "был(а) "},  // unconvertible: nothing after the words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ui::presence_text_at(c.online, c.seen, now), c.want);
  }
}

TEST(TextHelpers, TruncateCountsCharactersNotBytes) {
  struct Case {
    const char* text;
    std::size_t n;
    const char* want;
  };
  // The ellipsis counts toward the limit: six letters with n = 5 keep four and add "…". A limit of
  // 0 still yields the ellipsis if there was text to cut, while empty text stays empty. Cutting
  // goes by code point, so n = 4 parts the thumb from its skin tone.
  const Case cases[] = {
      {"Привет", 6, "Привет"},
      {"Привет", 5, "Прив…"},
      {"Привет", 4, "При…"},
      {"Привет", 1, "…"},
      {"Привет", 0, "…"},
      {"Ёжик", 4, "Ёжик"},
      {"abcde", 5, "abcde"},
      {"abcde", 4, "abc…"},
      {"", 0, ""},
      // Emoji above U+FFFF are one character each (4 bytes).
      {"😀😀😀", 3, "😀😀😀"},
      {"😀😀😀", 2, "😀…"},
      {"Ок👍🏽!", 5, "Ок👍🏽!"},  // 👍 and the skin tone are two characters
      {"Ок👍🏽!", 4, "Ок👍…"},
      {"длинный текст сообщения", 10, "длинный т…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    EXPECT_EQ(ui::truncate_chars(c.text, c.n), c.want);
  }
}

// A label fitted to its room by width: 10 points a character here, the
// "…" one character too, wide glyphs 20.
TEST(TextHelpers, FitTextCharsKeepsWhatFitsAndEndsInAnEllipsis) {
  auto width = [](std::string_view t) {
    float w = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto c = static_cast<unsigned char>(t[i]);
      // Bytes of the form 10xxxxxx continue a UTF-8 character and add no width. The lead byte
      // alone decides: 0xF0 and above starts a four-byte character and counts 20, the others count
      // 10.
      if ((c & 0xC0) == 0x80) continue;
      w += c >= 0xF0 ? 20.0f : 10.0f;
    }
    return w;
  };
  struct Case {
    const char* text;
    float room;
    const char* want;
  };
  // "Анна" is 40 wide, so a room of 39 forces a cut: the ellipsis takes 10, the remaining 29 hold
  // two letters, and the result is 30 wide. For "Ан на" the 30 left would hold "Ан " with its
  // blank, which is then dropped.
  const Case cases[] = {
      {"Анна", 40, "Анна"},          // exactly fits: whole
      {"Анна", 39, "Ан…"},
      {"Владислав Длиннофамильный", 100, "Владислав…"},
      {"Ан на", 40, "Ан…"},          // no blank before the ellipsis
      {"Владислав", 10, "…"},        // not one character with it
      {"Владислав", 0, "…"},
      {"", 0, ""},
      {"😀😀😀", 50, "😀😀…"},        // whole code points, never a half
      {"😀😀😀", 29, "…"},
      {"★ Командир", 75, "★ Кома…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " room=" + std::to_string(c.room));
    const std::string got = ui::fit_text_chars(c.text, c.room, width);
    EXPECT_EQ(got, c.want);
    // The ellipsis is returned even when the room is smaller than it, so the bound never goes
    // below its width of 10. Uncut and empty results are left out.
    if (!got.empty() && got != c.text) EXPECT_LE(width(got), std::max(c.room, 10.0f));
  }
}

TEST(TextHelpers, LinkTails) {
  struct Case {
    const char* text;
    const char* nonalnum;
    const char* punct;
  };
  const Case cases[] = {
      {"https://x.ru/a).", "https://x.ru/a", "https://x.ru/a"},
      {"https://x.ru/a/", "https://x.ru/a", "https://x.ru/a/"},
      {"https://x.ru/a]", "https://x.ru/a", "https://x.ru/a]"},
      {"https://x.ru/страница!?", "https://x.ru/страница", "https://x.ru/страница"},
      {"https://x.ru/v²", "https://x.ru/v²", "https://x.ru/v²"},  // ² is numeric
      {"https://x.ru/٣", "https://x.ru/٣", "https://x.ru/٣"},      // Arabic-Indic digit
      {"https://x.ru/a»", "https://x.ru/a", "https://x.ru/a»"},
      {"https://x.ru/😀", "https://x.ru", "https://x.ru/😀"},
      {".,;!?)", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::trim_link_tail_nonalnum(c.text), c.nonalnum);
    EXPECT_EQ(ui::trim_link_tail_punct(c.text), c.punct);
  }
}

TEST(TextHelpers, SplitList) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Commas and line breaks separate, white space around an entry is trimmed, and entries left
  // empty are dropped; a blank inside an entry stays. In the escaped case the letter x also ends
  // the hex escape before it: a letter from a to f there would be read as part of the escape.
  const Case cases[] = {
      {", a ,\n\nb,", {"a", "b"}},
      {"Анна, Борис\nВера", {"Анна", "Борис", "Вера"}},
      {"  \t ,\n ", {}},
      {"одно", {"одно"}},
      {"\xC2\xA0x\xE3\x80\x80,y", {"x", "y"}},  // no-break and ideographic spaces are white space
      {"a b, c", {"a b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::split_list(c.text), c.want);
  }
}

TEST(TextHelpers, UpperInitial) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Upper-casing can lengthen the text, as "ß" becomes "SS", so callers cannot count on a single
  // character. Characters without case come back unchanged, and an empty name gives "?".
  const Case cases[] = {{"élan", "É"}, {"анна", "А"}, {"ёжик", "Ё"}, {"", "?"}, {"ßig", "SS"}, {"😀x", "😀"}, {"Z", "Z"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::upper_initial(c.name), c.want);
  }
}

TEST(ListHelpers, NumberRepeatsAndRowHeights) {
  ui::RepeatCounts counts;
  // Repeats are counted per key from 0, in order of appearance, so the three 7s get 0, 1 and 2
  // although a 9 stands between them. Key 0 is treated like the others.
  const std::uint64_t keys[] = {7, 9, 7, 7, 0};
  const auto rows = ui::number_repeats(keys, counts);
  const std::vector<ui::RowId> want{{7, 0}, {9, 0}, {7, 1}, {7, 2}, {0, 0}};
  EXPECT_EQ(rows, want);
  // A caller-held map goes on counting.
  const std::uint64_t more[] = {9, 5};
  // The first call counted 9 once, so here it continues with 1, while the new key 5 starts at 0.
  const std::vector<ui::RowId> want_more{{9, 1}, {5, 0}};
  EXPECT_EQ(ui::number_repeats(more, counts), want_more);

  // Heights are stored per key and repeat number, so {7, 1} gives 40.5 to the third row and not to
  // the other 7s. Rows with no stored height get the default of 26.
  ui::RowHeights heights{{{7, 1}, 40.5f}, {{9, 0}, 18.0f}};
  const auto h = ui::collect_row_heights(rows, heights);
  EXPECT_EQ(h, (std::vector<float>{26.0f, 18.0f, 40.5f, 26.0f, 26.0f}));
}

TEST(OpenInExplorer, APathNeverPassesForAnOption) {
  struct Case {
    const char* path;
    const char* arg;
  };
  // A leading dash would make the opener read the path as an option; "./" in front keeps the
  // meaning of a relative path and hides the dash. A dash further in, as in "docs/-x", needs no
  // change, blanks are not quoted, and an empty path stays empty.
  for (const Case c : {Case{"/home/u/файл.txt", "/home/u/файл.txt"}, Case{"--help", "./--help"},
                       Case{"-v файл", "./-v файл"}, Case{"docs/-x", "docs/-x"}, Case{"", ""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ui::opener_argument(c.path), c.arg);
  }
}

}  // namespace
