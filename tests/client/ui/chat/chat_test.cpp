// The chat column: titles, words and links, mentions, local days against
// Python's date.toordinal(), day labels, the search, culling, row keys, the
// author lookup, the body cache, the pinned and voice-off bars, and the
// list drawn on the headless GUI (history throttle, heart, cards).

#include <set>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "card_shelf.h"
#include "headless_ui.h"
#include "imgui.h"
#include "linkcard/link_target.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_words.h"
#include "uictx/item_registry.h"

namespace {

using state::ChatLine;

// Tests the chat column in two ways: its plain functions by tables of cases, and its drawing on a
// headless GUI. The drawn tests share a rig that keeps snapshot, chat state and inputs between
// frames; a frame decides the view, draws it and appends the resulting intents to a list. Tests
// change the snapshot or inputs, run a few frames so that sizes and scrolling settle, then look at
// the registered items and the collected intents. Items are found by names built from a message's
// timestamp and its repeat number, such as "msg#5/0".
state::StateSnapshot base_snapshot() {
  state::StateSnapshot s;
  s.current_channel = 1;
  s.channel_list = {messages::ChannelInfo{}};
  s.channel_list[0].id = 1;
  s.channel_list[0].name = "Штаб";
  s.room_list = {messages::RoomInfo{}};
  s.room_list[0].id = 50;
  // Ties the room to channel 1, which is where the "Штаб  ›  Рейд" path in the header case comes
  // from.
  s.room_list[0].parent = 1;
  s.room_list[0].name = "Рейд";
  return s;
}

messages::UserInfo user(std::uint64_t id, std::string nick) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  return u;
}

TEST(ChatTitles, HeaderAndWelcomeTitles) {
  struct Case {
    std::optional<std::uint32_t> current;
    std::optional<std::string> returning;
    std::string header, welcome;
  };
  // 50 is a room, so the header shows channel and room but the welcome just the room. 77 is
  // neither a channel nor a room and falls back to the same titles as no channel. A label to
  // return to wins over the current channel.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "Ладакс", "…"},
      {1, std::nullopt, "Штаб", "Штаб"},
      {50, std::nullopt, "Штаб  ›  Рейд", "Рейд"},
      {77, std::nullopt, "Ладакс", "…"},
      {1, "Старый", "Возврат в «Старый»…", "Старый"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto s = base_snapshot();
    s.current_channel = c.current;
    s.desired_label = c.returning;
    EXPECT_EQ(ui::chat_header_title(s), c.header);
    EXPECT_EQ(ui::welcome_title(s), c.welcome);
  }
}

TEST(ChatWords, NextWordMarksLineBreaks) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V words;
  };
  // An empty word stands for one line break: "a\n\nb" gives two of them between the letters. Other
  // white space just separates, and the \r before \n adds no word.
  const std::vector<Case> cases = {
      {"one two", {"one", "two"}},
      {"a\nb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "", "b"}},
      {"a\n", {"a", ""}},
      {"a\r\nb\u00A0c\u2003d", {"a", "", "b", "c", "d"}},  // NBSP and em space are white space
      {"  ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    V got;
    for (auto w : ui::next_word(c.text)) got.emplace_back(w);
    EXPECT_EQ(got, c.words);
  }
}

TEST(ChatWords, LinkFromWord) {
  struct Case {
    std::string word;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {"http://a", "http://a"},              // 8 bytes
      {"http://", "http://"},                // 7 bytes: the bare scheme still counts
      {"https:/", std::nullopt},             // 7 bytes, not a scheme
      {"https://x.test/a", "https://x.test/a"},
      {"www.ab", std::nullopt},              // 6 bytes
      {"www.abc", "https://www.abc"},        // 7 bytes
      {"(\"https://x.test/p\").", "https://x.test/p"},
      {"<[https://x.test]>", "https://x.test"},
      {"'www.x.test'!?", "https://www.x.test"},
      {"«https://x.test»", std::nullopt},    // guillemets are not stripped
      {"HTTPS://x.test", std::nullopt},
      {"ftp://x.test/file", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ui::link_from_word(c.word), c.link);
  }
  // A separate check on the finished link: a local file address is refused, and so is text with a
  // dash before the scheme.
  EXPECT_TRUE(ui::browser_link_allowed("https://x.test"));
  EXPECT_FALSE(ui::browser_link_allowed("file:///etc/passwd"));
  EXPECT_FALSE(ui::browser_link_allowed("-https://x"));
}

TEST(ChatWords, MentionsFoldAsciiOnly) {
  struct Case {
    std::string word, nick;
    bool hit;
  };
  // A mention needs the @ and the whole nickname, so "@Vasya2" does not mean Vasya. Trailing
  // punctuation is ignored. Case is folded for Latin letters but not for Cyrillic, and an empty
  // nickname matches nothing.
  const std::vector<Case> cases = {
      {"@Vasya", "vasya", true},     {"@VASYA,", "Vasya", true}, {"@Вася", "Вася", true},
      {"@вася", "Вася", false},      {"@Vasya2", "Vasya", false}, {"Vasya", "Vasya", false},
      {"@", "", false},              {"@Вася!!", "Вася", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word + " " + c.nick);
    EXPECT_EQ(ui::mentions_own(c.word, c.nick), c.hit);
  }
}

// Python's own calendar under the same zone.
std::vector<long> python_ordinals(const std::string& tz, const std::vector<std::uint64_t>& ts) {
  // The list ends with a comma, which Python accepts in a list literal.
  std::string list;
  for (auto t : ts) list += std::to_string(t) + ",";
  // The zone is set for the child process alone. The \n becomes a real line break inside the
  // single quotes, since Python does not allow a for statement after the import on one line.
  const std::string cmd = "TZ=" + tz +
                          " /usr/bin/python3 -c 'import datetime\nfor t in [" + list +
                          "]: print(datetime.datetime.fromtimestamp(t/1000).date().toordinal())'";
  std::vector<long> out;
  FILE* p = popen(cmd.c_str(), "r");
  // An empty result is enough of an error report: the caller asserts that there are as many
  // ordinals as stamps, which also covers a Python that is missing or stops early.
  if (!p) return out;
  char buf[64];
  while (fgets(buf, sizeof buf, p)) out.push_back(std::strtol(buf, nullptr, 10));
  pclose(p);
  return out;
}

// Switches the time zone of the whole process for one scope and puts the former one back, so later
// tests see the zone they started with.
class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    // Copied into a string before setenv(), because the pointer from getenv() may stop being valid
    // once the variable changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; the destructor repeats it after restoring.
    tzset();
  }
  ~TzGuard() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty means TZ was not set at all, so the destructor removes the variable instead of setting
  // it to an empty value.
  std::optional<std::string> old_;
};

TEST(ChatDays, MessageDayMatchesPythonOrdinals) {
  const std::vector<std::uint64_t> stamps = {
      1'700'000'000'000,  // an ordinary day
      1'767'214'799'999,  // 2025-12-31 20:59:59.999 UTC: Moscow's midnight minus 1 ms
      1'767'214'800'000,  // Moscow's midnight
      1'773'122'400'000,  // 2026-03-10 06:00 UTC: around New York's DST change (8 March)
      1'772'953'200'000,  // 2026-03-08 07:00 UTC: 03:00 EDT, just after the jump
      1'772'949'599'000,  // 2026-03-08 05:59:59 UTC: 00:59:59 EST
      1'709'164'800'000,  // 2024-02-29 00:00 UTC
      1'709'251'199'000,  // 2024-02-29 23:59:59 UTC
      86'400'000,         // 1970-01-02 UTC
  };
  for (const char* tz : {"Europe/Moscow", "America/New_York"}) {
    SCOPED_TRACE(tz);
    TzGuard guard(tz);
    const auto want = python_ordinals(tz, stamps);
    ASSERT_EQ(want.size(), stamps.size());
    // A new state for each zone: the day cache is keyed by timestamp alone, so Moscow's days would
    // otherwise be given back for New York.
    ui::ChatState st;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      SCOPED_TRACE(stamps[i]);
      EXPECT_EQ(ui::message_day(st, stamps[i]), want[i]);
    }
    EXPECT_EQ(st.day_cache.size(), stamps.size());
  }
  // A missing stamp of 0 and one too large for a date both give day 0, which day_label() turns
  // into an empty label.
  ui::ChatState st;
  EXPECT_EQ(ui::message_day(st, 0), 0);
  EXPECT_EQ(ui::local_day(~0ull), 0);
}

TEST(ChatDays, CacheIsEmptiedPastItsLimit) {
  ui::ChatState st;
  // Fills the cache one entry past its limit by hand. The lookup that follows empties it and then
  // stores its own day, hence the size of 1.
  for (std::uint64_t i = 1; i <= ui::kDayCacheMax + 1; ++i) st.day_cache[i] = 1;
  ui::message_day(st, 1'700'000'000'000);
  EXPECT_EQ(st.day_cache.size(), 1u);
}

TEST(ChatDays, Labels) {
  const std::int32_t feb29 = 738'945;  // date(2024, 2, 29).toordinal()
  struct Case {
    std::int32_t day, today;
    std::string label;
  };
  // Labels depend on the distance to today: 0 and 1 days have words of their own, older days get
  // day and month without a year. 738,886 is 59 days before 29 February, so 1 January 2024, and
  // one less is 31 December.
  const std::vector<Case> cases = {{0, feb29, ""},          {feb29, feb29, "Сегодня"}, {feb29, feb29 + 1, "Вчера"},
                                   {feb29, feb29 + 2, "29 февраля"}, {feb29 + 1, feb29 + 9, "1 марта"},
                                   {738'886, feb29, "1 января"}, {738'886 - 1, feb29, "31 декабря"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ui::day_label(c.day, c.today), c.label);
  }
}

TEST(ChatSearch, CyrillicCaseAndSpacesOnly) {
  state::LineList lines = {state::share_line(ChatLine{"Вася", "Привет, МИР", {}, {}, 1, false}),
                           state::share_line(ChatLine{"ПЕТЯ", "ok", {}, {}, 2, false}),
                           state::share_line(ChatLine::system_line("Соединение восстановлено"))};
  struct Case {
    std::string query;
    std::vector<std::size_t> shown;
  };
  // The key is trimmed and folded, so " ПРИВЕТ " finds "Привет". A key of spaces alone filters
  // nothing. Author names and system lines are searched as well as bodies.
  const std::vector<Case> cases = {{"   ", {0, 1, 2}}, {"мир", {0}},  {" ПРИВЕТ ", {0}},
                                   {"петя", {1}},       {"соедин", {2}}, {"нет такого", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ui::filter_lines(lines, ui::search_key(c.query)), c.shown);
  }
}

TEST(ChatCulling, FirstAndLastRowsAndSpacers) {
  const std::vector<float> h(100, 26.0f);  // 2,600 points
  struct Case {
    float top, bottom;
    // First row, one past the last row, and the heights of the spacers above and below. In the
    // first case row 38 starts at 988 and is drawn, row 39 starts at 1,014 and is not, so 61 rows
    // of 26 remain below.
    ui::RowWindow w;
  };
  // y0 = 0; margin 600: first row i with (i+1)·26 ≥ top − 600.
  const std::vector<Case> cases = {
      {0, 400, {0, 39, 0, 61 * 26}},                 // rows starting below 1,000 are not drawn
      {1300, 1700, {26, 89, 26 * 26, 11 * 26}},      // (i+1)·26 ≥ 700 -> i = 26; starts < 2,300 -> 89
      {5000, 5400, {100, 100, 2600, 0}},             // far below the end: nothing drawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    EXPECT_EQ(ui::select_rows(h, 0, c.top, c.bottom), c.w);
  }
  const std::vector<float> odd = {10.01f, 10.01f, 10.01f};
  // The top is 625.02, or 25.02 after the margin of 600. The rows end at 10.01, 20.02 and 30.03,
  // so row 2 is the first that reaches it.
  const auto w = ui::select_rows(odd, 0, 600 + 20.02f + 5, 2000);
  EXPECT_EQ(w.first, 2u);
  EXPECT_FLOAT_EQ(w.above, 20.03125f);  // 20.02 rounded to 1/32
}

// The window found by bisection over the running sums is the one the walk
// over the heights finds, for views before, across and past the rows.
TEST(ChatCulling, TheSummedWindowIsTheWalkedOne) {
  std::vector<float> h;
  // Uneven heights from 26 to 115 points, with a fraction on every seventh row, so that the two
  // ways cannot agree merely because the rows are equal.
  for (int i = 0; i < 500; ++i) h.push_back(26.0f + static_cast<float>((i * 37) % 90) + (i % 7 == 0 ? 0.37f : 0.0f));
  // above[i] is the height of the rows before row i, so there is one more entry than rows and the
  // last is the total. Doubles keep the rounding of 500 additions small.
  std::vector<double> above(h.size() + 1, 0.0);
  for (std::size_t i = 0; i < h.size(); ++i) above[i + 1] = above[i] + h[i];
  struct Case {
    float y0, top, bottom;
  };
  const Case cases[] = {{0, 0, 700},         {0, 300, 1000},       {34, 5'000, 5'700}, {34, 20'000, 20'700},
                        {0, 36'000, 36'700}, {0, 80'000, 80'700},  {0, -900, -200},    {12.5f, 601, 602}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    EXPECT_EQ(ui::select_rows_summed(above, c.y0, c.top, c.bottom), ui::select_rows(h, c.y0, c.top, c.bottom));
  }
  // With no rows the sums still hold their leading 0; the search must cope with that single entry.
  const std::vector<double> none = {0.0};
  EXPECT_EQ(ui::select_rows_summed(none, 0, 0, 700), ui::select_rows(std::vector<float>{}, 0, 0, 700));
}

TEST(ChatRows, RepeatedStampsGetOccurrenceNumbers) {
  const std::vector<std::uint64_t> ts = {0, 5, 0, 5, 5, 7};
  ui::RepeatCounts counts;
  // The number counts earlier rows with the same stamp: 5 stands at places 1, 3 and 4 and gets 0,
  // 1 and 2. Stamp and number together tell rows apart even when several share the stamp 0.
  const auto keys = ui::number_repeats(ts, counts);
  const std::vector<ui::RowKey> want = {{0, 0}, {5, 0}, {0, 1}, {5, 1}, {5, 2}, {7, 0}};
  EXPECT_EQ(keys, want);
}

TEST(ChatAuthor, LookupByAccountAndUniqueNickname) {
  auto s = base_snapshot();
  // Two members share the name Лена, so the name alone cannot tell which one wrote a line.
  s.user_list = {user(10, "Лена"), user(11, "Лена"), user(12, "Олег"), user(13, "Я")};
  s.own_user = 13;
  s.own_account = 9000;
  // Member id to account id. The own user 13 is left out on purpose: that account has to come from
  // own_account.
  state::RosterMap roster{{10, 700}, {11, 701}, {12, 702}};
  s.roster_accounts = state::SharedBox<state::RosterMap>(roster);
  struct Case {
    std::string nick;
    std::optional<std::uint64_t> account;
    std::optional<std::uint64_t> member;
    std::uint32_t colour;
  };
  // The expected colour for an author with no known account, over the nickname's UTF-8 bytes. With
  // an account it is the low byte instead, for example 702 & 0xFF = 190, even when no member
  // matches the account.
  auto hash = [](std::string_view n) {
    std::uint32_t h = 0;
    for (unsigned char c : n) h = (h * 31 + c) % 256;
    return h;
  };
  const std::vector<Case> cases = {
      {"Лена", std::nullopt, std::nullopt, hash("Лена")},  // shared nickname: initial, no photo
      {"Олег", std::nullopt, 12, 702 & 0xFF},
      {"олег", std::nullopt, std::nullopt, hash("олег")},   // case matters
      {"Лена", 701, 11, 701 & 0xFF},                       // by account
      {"Я", 9000, 13, 9000 & 0xFF},                        // own file line, no roster entry
      {"Кто", 12345, std::nullopt, 12345 & 0xFF},
      {"", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick);
    const auto a = ui::find_author(s, c.nick, c.account);
    EXPECT_EQ(a.member ? std::optional<std::uint64_t>(a.member->user_id) : std::nullopt, c.member);
    EXPECT_EQ(a.colour_index, c.colour);
  }
}

TEST(ChatBodyCache, LengthChangingEditReplacesTheEntry) {
  ui::ChatState st;
  int parses = 0;
  // Counts how often the recogniser is called, so that a repeated lookup can be shown to do no
  // parsing.
  ui::RecognizeFn rec = [&](std::string_view w) -> std::optional<linkcard::LinkTarget> {
    ++parses;
    return linkcard::recognize(w);
  };
  const std::string a = "смотри https://youtu.be/abcdefghijk и https://rutube.ru/video/0123456789abcdef0123456789abcdef/";
  auto l1 = ui::body_links(st, 42, a, rec);
  ASSERT_EQ(l1->size(), 2u);  // every recognised link, not only the first two
  const int after_first = parses;
  // The same id and text give back the very same shared list, not an equal copy.
  auto again = ui::body_links(st, 42, a, rec);
  EXPECT_EQ(again.get(), l1.get());
  EXPECT_EQ(parses, after_first);
  // The key is the message id with the body's length in bytes. An edit of another length misses,
  // and the entry stored for id 42 before it is dropped, so the cache does not grow.
  auto edited = ui::body_links(st, 42, "только https://youtu.be/abcdefghijk", rec);
  EXPECT_EQ(edited->size(), 1u);
  EXPECT_EQ(st.body_cache.size(), 1u);
  EXPECT_EQ(st.body_cache.begin()->first.second, std::string("только https://youtu.be/abcdefghijk").size());
  ui::body_links(st, 0, a, rec);  // no id: parsed, never stored
  EXPECT_EQ(st.body_cache.size(), 1u);
}

TEST(ChatPinned, LastPinCountAndSnippet) {
  auto pin = [](std::string nick, std::string snippet) {
    messages::PinnedMsg p;
    p.nick = std::move(nick);
    p.snippet = std::move(snippet);
    return p;
  };
  // The last pin is the one shown, and the count appears from two pins on.
  auto one = ui::decide_pinned_bar({pin("Оля", "план")});
  EXPECT_EQ(one.nick_text, "Оля: ");
  EXPECT_EQ(one.snippet, "план");
  EXPECT_FALSE(one.count);
  auto three = ui::decide_pinned_bar({pin("a", "1"), pin("b", "2"), pin("", "3")});
  EXPECT_EQ(three.nick_text, ": ");
  EXPECT_EQ(three.snippet, "3");
  EXPECT_EQ(three.count, "3");
  // 200 two-byte letters: the cut is made after 95 characters rather than 95 bytes, so no letter
  // is split before the ellipsis.
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "ж";
  auto cut = ui::decide_pinned_bar({pin("x", long_text)});
  std::string want;
  for (int i = 0; i < 95; ++i) want += "ж";
  EXPECT_EQ(cut.snippet, want + "…");
}

TEST(ChatVoiceOff, RecentSpeechAndPulse) {
  struct Case {
    std::int64_t now;
    std::uint64_t spoke;
    bool recent;
  };
  // The limit is 2,500 ms and is itself outside: 2,499 ms ago is recent, 2,500 is not. A stamp of
  // 0 means no speech yet, and a stamp ahead of the clock counts as recent.
  const std::vector<Case> cases = {{10'000, 0, false},     {10'000, 7'501, true}, {10'000, 7'500, false},
                                   {10'000, 12'000, true}, {10'000, 10'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spoke);
    EXPECT_EQ(ui::spoke_recently(c.now, c.spoke), c.recent);
  }
  // c between 0.6 and 1.0: sin(5t) = -1 at t = 3π/10, +1 at t = π/10.
  EXPECT_EQ(ui::voice_warning_colour(3 * 3.14159265358979 / 10), (uictx::Rgba8{153, 46, 56, 153}));
  // The factor scales alpha too: at 1.0 the colour is 255, 77, 94, 255, and at 0.6 it becomes 153,
  // 46, 56, 153.
  EXPECT_EQ(ui::voice_warning_colour(3.14159265358979 / 10), (uictx::Rgba8{255, 77, 94, 255}));
  auto s = base_snapshot();
  s.self_voice_active = false;
  ui::ChatInputs in;
  in.wall_ms = 10'000;
  // One second before wall_ms, so well inside the limit: the bar takes its pulsing form and asks
  // for a frame every 0.12 s.
  in.spoke_off_air_ms = 9'000;
  auto v = ui::decide_chat_panel(s, in);
  ASSERT_TRUE(v.voice_off);
  EXPECT_NE(v.voice_off->text.find("Ты говоришь, но ЭФИР ВЫКЛЮЧЕН — тебя не слышно!"), std::string::npos);
  EXPECT_DOUBLE_EQ(v.voice_off->repaint_after, 0.12);
  in.spoke_off_air_ms = 0;
  v = ui::decide_chat_panel(s, in);
  EXPECT_NE(v.voice_off->text.find("Эфир выключен — тебя не слышно и ты не слышишь"), std::string::npos);
  EXPECT_DOUBLE_EQ(v.voice_off->repaint_after, 0.0);  // the tick watches the engine's stamp
  s.self_voice_active = true;
  EXPECT_FALSE(ui::decide_chat_panel(s, in).voice_off);
}

// ---- drawn on the headless GUI

struct ListRig {
  testui::HeadlessUi ui{900, 700};
  state::StateSnapshot s = base_snapshot();
  ui::ChatState st;
  ui::ChatInputs in;
  std::vector<ui::ChatIntents> intents;
  // What the card service would know, by link. Tests change an entry between frames to move a card
  // from one state to the next.
  std::map<std::string, linkcard::LinkCard> cards;
  // The proxy of each card request, in the order drawn; back() is what the latest frame asked
  // with.
  std::vector<std::optional<std::string>> proxies;
  float width = 900;  // the chat's window

  // The card source captures this, so a rig is used where it was made and not copied or moved.
  ListRig() {
    s.own_user = 1;
    s.user_list = {user(1, "Я"), user(2, "Оля")};
    in.recognize = [](std::string_view w) { return linkcard::recognize(w); };
    // Every card the service is asked for is pending until a test sets it.
    in.cards = testui::card_shelf([this](const std::string& link) {
      // A link without an entry gets a default card, which the panel treats as pending.
      auto it = cards.find(link);
      return it == cards.end() ? std::optional<linkcard::LinkCard>(linkcard::LinkCard{}) : std::optional(it->second);
    });
  }
  void frame() { ui.frame(draw()); }
  // Returns the drawing as a function instead of running it, because click() and double_click()
  // need it for the frames of the gesture. The rig must outlive the function.
  std::function<void()> draw() {
    return [this] {
      in.now = ui.now();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 700));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      const auto v = ui::decide_chat_panel(s, in);
      // Intents pile up over the frames until a test clears them, so a request made in an early
      // frame is still found later.
      intents.push_back(ui::draw_chat_panel(ui.ctx(), v, st, in));
      ImGui::End();
      for (const auto& r : intents.back().card_requests) proxies.push_back(r.proxy);
    };
  }
  // Counts over all the frames kept so far, which is how the throttle test sees that further
  // frames added nothing.
  int count_history_requests() const {
    int n = 0;
    for (const auto& i : intents)
      for (const auto& c : i.commands) n += std::holds_alternative<net::cmd::RequestChatHistoryBefore>(c);
    return n;
  }
  std::vector<net::cmd::React> reacts() const {
    std::vector<net::cmd::React> out;
    for (const auto& i : intents)
      for (const auto& c : i.commands)
        if (auto* r = std::get_if<net::cmd::React>(&c)) out.push_back(*r);
    return out;
  }
};

// Takes the lines by value and builds a new shared list. A test can keep its own vector, change it
// and call this again, as a fresh snapshot would arrive.
void set_lines(state::StateSnapshot& s, std::vector<ChatLine> lines) {
  state::LineList l;
  for (auto& x : lines) l.push_back(state::share_line(std::move(x)));
  s.lines = state::SharedBox<state::LineList>(std::move(l));
}

TEST(ChatList, TopOfHistoryAsksOncePerThrottleWithTheLoadingRow) {
  ListRig r;
  r.s.self_voice_active = true;
  r.s.has_more_history = true;
  std::vector<ChatLine> lines;
  for (int i = 0; i < 3; ++i) lines.push_back(ChatLine{"Оля", "строка " + std::to_string(i), {}, {}, 1'700'000'000'000ull + i, false});
  set_lines(r.s, lines);
  r.frame();  // the first frame has no scroll range yet: nothing asked
  EXPECT_EQ(r.count_history_requests(), 0);
  r.frame();  // the list is short: its top is in view
  EXPECT_EQ(r.count_history_requests(), 1);
  EXPECT_TRUE(r.ui.ctx().items().find("history_loading"));
  EXPECT_FALSE(r.ui.ctx().items().find("history_more"));
  // Drops the repaints asked for so far, so that the check after the loop sees just those of the
  // throttled frames.
  r.ui.clear_repaints();
  for (int i = 0; i < 5; ++i) {  // 1.0 s later: still throttled
    r.ui.advance(0.2);
    r.frame();
  }
  EXPECT_EQ(r.count_history_requests(), 1);
  EXPECT_FALSE(r.ui.repaints().empty());  // the loading row's 200 ms repaint
  r.ui.advance(0.6);                      // past 1.5 s
  r.frame();
  EXPECT_EQ(r.count_history_requests(), 2);
}

// Scrolled up to read, the user sends a line: the list goes back down and
// follows it when the server's echo arrives.
TEST(ChatList, SendingWhileScrolledUpFollowsTheSentLine) {
  ListRig r;
  // This test needs the composer, so it has its own draw function with the other draw_chat_panel
  // overload in place of r.draw().
  ui::ComposerFields composer;
  std::vector<ChatLine> lines;
  for (int i = 0; i < 60; ++i) lines.push_back(ChatLine{"Оля", "строка " + std::to_string(i), {}, {}, 1'700'000'000'000ull + i, false});
  set_lines(r.s, lines);
  auto draw = [&] {
    r.in.now = r.ui.now();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(r.width, 700));
    ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
    const auto v = ui::decide_chat_panel(r.s, r.in);
    r.intents.push_back(ui::draw_chat_panel(r.ui.ctx(), v, r.st, composer, r.in));
    ImGui::End();
  };
  // Several frames, since row heights are known only once rows have been drawn and the scroll
  // position follows from them.
  for (int i = 0; i < 4; ++i) r.ui.frame(draw);
  ASSERT_TRUE(r.st.stick_to_bottom);
  // The wheel takes the list up.
  const std::string mid = "msg#" + std::to_string(1'700'000'000'000ull + 58) + "/0";
  ASSERT_TRUE(r.ui.wheel(mid, 30, draw));
  for (int i = 0; i < 2; ++i) r.ui.frame(draw);
  ASSERT_FALSE(r.st.stick_to_bottom) << "the wheel did not scroll the list up";
  ASSERT_TRUE(r.ui.type_into("composer_text", "моя строка", draw));
  r.ui.key(uictx::Key::Enter);
  r.ui.frame(draw);
  bool sent = false;
  for (const auto& i : r.intents) sent |= ui::sends_a_line(i.commands);
  ASSERT_TRUE(sent);
  // Checked before the echo is added: it is the sending itself that puts the list back to
  // following its end.
  EXPECT_TRUE(r.st.stick_to_bottom);
  // The echo comes a few frames later: the list shows it at its foot.
  for (int i = 0; i < 2; ++i) r.ui.frame(draw);
  // Stamped after the other sixty, so it becomes the last row.
  lines.push_back(ChatLine{"Я", "моя строка", {}, {}, 1'700'000'000'100ull, false});
  set_lines(r.s, lines);
  for (int i = 0; i < 4; ++i) r.ui.frame(draw);
  const auto echo = r.ui.ctx().items().find("msg#" + std::to_string(1'700'000'000'100ull) + "/0");
  const auto entry = r.ui.ctx().items().find("composer_text");
  ASSERT_TRUE(echo && entry);
  EXPECT_LE(echo->y1, entry->y0) << "the sent line lies under the composer";
  EXPECT_GT(echo->y0, 0) << "the sent line is above the list's top";
}

TEST(ChatList, SendsALineTable) {
  using C = std::vector<net::NetCommand>;
  // One sent text or reply anywhere among the commands is enough. A typing notice adds no line and
  // must not pull a reader down to the end.
  EXPECT_TRUE(ui::sends_a_line(C{net::cmd::SendText{"a"}}));
  EXPECT_TRUE(ui::sends_a_line(C{net::cmd::Typing{}, net::cmd::SendReply{"a", {}}}));
  EXPECT_FALSE(ui::sends_a_line(C{net::cmd::Typing{}}));
  EXPECT_FALSE(ui::sends_a_line(C{net::cmd::EditMessage{"a", 1}}));  // an edit adds no line
  EXPECT_FALSE(ui::sends_a_line(C{}));
}

TEST(ChatList, DoubleClickTogglesTheHeart) {
  ListRig r;
  r.s.self_voice_active = true;
  set_lines(r.s, {ChatLine{"Оля", "привет всем", {}, {}, 1'700'000'000'000ull, false}});
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.double_click("msg#1700000000000/0", r.draw()));
  auto rs = r.reacts();
  ASSERT_EQ(rs.size(), 1u);
  // With no own heart on the message yet, the gesture asks to set one.
  EXPECT_EQ(rs[0], (net::cmd::React{"❤️", 1'700'000'000'000ull, true}));
  state::MsgMetaMap meta;
  // The server's answer, played by hand: the true says that the heart is the user's own, so the
  // next double click has to take it off.
  meta[1'700'000'000'000ull].reactions.push_back(messages::ReactionCount{"❤️", 1, true});
  r.s.msg_meta = state::SharedBox<state::MsgMetaMap>(meta);
  // Keeps the second gesture apart in time, so that its clicks are not joined to those of the
  // first.
  r.ui.advance(1.0);
  r.frame();  // the card grows by its reactions footer before the gesture aims at it
  r.frame();
  // After this reacts() holds the second gesture alone, which lets the size check expect 1 again.
  r.intents.clear();
  ASSERT_TRUE(r.ui.double_click("msg#1700000000000/0", r.draw()));
  rs = r.reacts();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_FALSE(rs[0].on);
}

TEST(ChatList, VoiceOnButtonAndRepaints) {
  ListRig r;
  r.s.self_voice_active = false;
  r.in.wall_ms = 100'000;
  // One second ago, so the button is tried with the bar in its warning form.
  r.in.spoke_off_air_ms = 99'000;
  r.frame();
  ASSERT_TRUE(r.ui.click("voice_on", r.draw()));
  bool sent = false;
  for (const auto& i : r.intents)
    for (const auto& c : i.commands)
      if (auto* v = std::get_if<net::cmd::SetVoiceActive>(&c)) sent = v->active;
  EXPECT_TRUE(sent);
}

TEST(ChatList, CardsReadyFailedPendingAndTheProxyHint) {
  ListRig r;
  r.s.self_voice_active = true;
  const std::string yt = "https://youtu.be/abcdefghijk";
  set_lines(r.s, {ChatLine{"Оля", "глянь " + yt + " и https://example.test/page", {}, {}, 5, false}});
  r.frame();
  // Pending: the placeholder, no hint; the plain link inline, the video link only as its card.
  EXPECT_TRUE(r.ui.ctx().items().find("card:msg#5/0#0"));
  EXPECT_FALSE(r.ui.ctx().items().find("card:msg#5/0#0:hint"));
  // The words count from 0, so the video link is w1 and the plain one w3. One hit among the three
  // names means the video link was not drawn inline as well.
  int links = 0;
  for (const char* l : {"link:msg#5/0w1", "link:msg#5/0w2", "link:msg#5/0w3"}) links += r.ui.ctx().items().find(l).has_value();
  EXPECT_EQ(links, 1);
  ASSERT_FALSE(r.proxies.empty());
  // Without a local proxy port the request carries no proxy.
  EXPECT_FALSE(r.proxies.back());
  // Failed without a poster image (no art cache): the hint, hidden while the local proxy runs.
  r.cards[yt].state = linkcard::LinkCard::State::Failed;
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("card:msg#5/0#0:hint"));
  // A running local proxy changes two things at once: the hint goes away and the card requests
  // carry its address.
  r.in.local_proxy_port = 18080;
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("card:msg#5/0#0:hint"));
  EXPECT_EQ(r.proxies.back(), "127.0.0.1:18080");
  // A click on the card opens the link.
  r.intents.clear();
  ASSERT_TRUE(r.ui.click("card:msg#5/0#0", r.draw()));
  bool opened = false;
  for (const auto& i : r.intents)
    for (const auto& l : i.open_links) opened = opened || l == yt;
  EXPECT_TRUE(opened);
}

TEST(ChatList, InviteClickBecomesThePendingInvite) {
  ListRig r;
  r.s.self_voice_active = true;
  const std::string data = "h:1\nШтаб\n";
  // Builds the link with the application's own encoding helpers, so the test follows a change of
  // the format.
  const std::string link = deeplink::web_origin() + "/join#d=" +
                           deeplink::base64url_encode(deeplink::xor_with_invite_key(
                               std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
  // The parsed form of the same link is the reference for what the click has to deliver.
  const auto inv = deeplink::parse_invite(link);
  ASSERT_TRUE(inv);
  set_lines(r.s, {ChatLine{"Оля", "заходи " + link, {}, {}, 9, false}});
  r.frame();
  ASSERT_TRUE(r.ui.click("invite:msg#9/0w1", r.draw()));
  std::optional<deeplink::InviteLink> got;
  for (const auto& i : r.intents)
    if (i.invite) got = i.invite;
  EXPECT_EQ(got, inv);
  EXPECT_EQ(got->channel, "Штаб");
}

// The list keeps its rows while the lines and the query are the same; a
// new line, an edited one and a changed query each show in the next frames.
TEST(ChatList, KeptRowsFollowANewLineAnEditAndTheQuery) {
  ListRig r;
  std::vector<ChatLine> lines;
  for (int i = 0; i < 60; ++i) lines.push_back(ChatLine{"Оля", "строка " + std::to_string(i), {}, {}, 1'700'000'000'000ull + i, false});
  set_lines(r.s, lines);
  // The messages drawn in the latest frame, as offsets from the first stamp: "msg#1700000000059/0"
  // becomes 59. Labels with a colon are skipped because they name parts of a row.
  auto drawn = [&] {
    std::set<std::uint64_t> out;
    for (const auto& i : r.ui.ctx().items().all())
      if (i.label.rfind("msg#", 0) == 0 && i.label.find('/') != std::string::npos && i.label.find(':') == std::string::npos)
        out.insert(std::stoull(i.label.substr(4, i.label.find('/') - 4)) - 1'700'000'000'000ull);
    return out;
  };
  for (int i = 0; i < 4; ++i) r.frame();
  ASSERT_TRUE(r.st.list_rows);
  EXPECT_TRUE(drawn().count(59)) << "the list sits at its end";
  EXPECT_FALSE(drawn().count(0)) << "the top is out of view";
  // A counter of how often the rows were made. Comparing it shows that unchanged frames reuse
  // them, which the drawn result could not tell.
  const auto builds = r.st.list_rows->builds;
  for (int i = 0; i < 2; ++i) r.frame();
  EXPECT_EQ(r.st.list_rows->builds, builds) << "nothing moved: nothing made again";

  lines.push_back(ChatLine{"Я", "новая", {}, {}, 1'700'000'000'060ull, false});
  set_lines(r.s, lines);
  for (int i = 0; i < 4; ++i) r.frame();
  EXPECT_TRUE(drawn().count(60)) << "the new line";
  EXPECT_GT(r.st.list_rows->builds, builds);

  // An edit that makes a line three times as tall: the line below it stays clear of it.
  const auto before = r.ui.ctx().items().find("msg#1700000000059/0");
  ASSERT_TRUE(before);
  lines[58].body = "первая строка\nвторая строка\nтретья строка";
  set_lines(r.s, lines);
  for (int i = 0; i < 4; ++i) r.frame();
  const auto edited = r.ui.ctx().items().find("msg#1700000000058/0"), below = r.ui.ctx().items().find("msg#1700000000059/0");
  ASSERT_TRUE(edited && below);
  // The text grows threefold but the card's padding does not, so the bound is 2.5 times the old
  // height less 10 points.
  EXPECT_GE(edited->y1 - edited->y0, 2.5f * (before->y1 - before->y0) - 10);
  EXPECT_LT(edited->y1, below->y0);
  // The kept heights, and the sums the view is found from, are the ones measured.
  const ui::ChatListRows& kept = *r.st.list_rows;
  // One sum more than rows, as select_rows_summed() expects.
  ASSERT_EQ(kept.above.size(), kept.keys.size() + 1);
  for (std::size_t j = 0; j < kept.keys.size(); ++j) {
    const auto m = r.st.row_heights.find(kept.keys[j]);
    // A row that has not been drawn yet has no measured height and counts with the default one.
    ASSERT_FLOAT_EQ(kept.heights[j], m == r.st.row_heights.end() ? ui::kDefaultRowHeight : m->second) << j;
    ASSERT_NEAR(kept.above[j + 1] - kept.above[j], kept.heights[j], 1e-6) << j;
  }

  r.in.search_query = "строка 5";
  for (int i = 0; i < 4; ++i) r.frame();
  EXPECT_EQ(drawn(), (std::set<std::uint64_t>{5, 50, 51, 52, 53, 54, 55, 56, 57, 59}));
  r.in.search_query.clear();
  for (int i = 0; i < 4; ++i) r.frame();
  EXPECT_TRUE(drawn().count(60));
  EXPECT_FALSE(drawn().count(5));
}

TEST(ChatList, SearchWithNoMatchShowsOnlyTheNotice) {
  ListRig r;
  r.s.self_voice_active = true;
  set_lines(r.s, {ChatLine{"Оля", "привет", {}, {}, 5, false}});
  // Trimmed and folded this is "пока", which is not in the line, so the notice takes the place of
  // the messages.
  r.in.search_query = "  ПОКА ";
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("search_nothing"));
  EXPECT_FALSE(r.ui.ctx().items().find("msg#5/0"));
}

}  // namespace

namespace {

TEST(ChatReplyQuote, SnippetWidthGivesWayToTheCard) {
  struct Case {
    float text, room, want;
  };
  // The snippet takes its text's width, cut to the room in the card, but the cut stops at the
  // least width. A text that is narrower than that keeps its own width, even when the room is
  // negative.
  for (const Case c : {Case{100, 300, 100}, Case{300, 120, 120}, Case{300, 5, ui::kReplySnippetLeastWidth},
                       Case{10, -40, 10}}) {
    EXPECT_FLOAT_EQ(ui::reply_snippet_width(c.text, c.room), c.want) << c.text << " in " << c.room;
  }
}

// A quote of a long message inside a narrow chat: the quoted snippet ends
// inside its bubble instead of running out of it.
TEST(ChatReplyQuote, ALongSnippetStaysInsideItsBubble) {
  ListRig r;
  r.width = 420;
  ChatLine l{"Оля", "да", {}, {}, 1'700'000'000'000ull, false};
  // The unbroken run of 20 letters cannot be wrapped at a space, which makes the narrow bubble
  // harder to keep to.
  l.reply = messages::ReplyTo{"Я", std::string(20, 'x') + " очень длинная цитата, которая не помещается в пузырь ни при какой ширине"};
  set_lines(r.s, {l});
  r.frame();
  r.frame();
  const auto bubble = r.ui.ctx().items().find("msg#1700000000000/0");
  const auto quote = r.ui.ctx().items().find("reply_quote:msg#1700000000000/0");
  ASSERT_TRUE(bubble && quote) << r.ui.ctx().items().to_text();
  // Half a point is allowed for rounding.
  EXPECT_LE(quote->x1, bubble->x1 + 0.5f);
  // Guards the other side: a quote squeezed to nothing would also stay inside the bubble.
  EXPECT_GT(quote->x1 - quote->x0, ui::kReplySnippetLeastWidth - 0.5f);
}

}  // namespace
