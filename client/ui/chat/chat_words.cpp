// The pure rules of the chat column (chat_words.h).

#include "ui/chat/chat_words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <ctime>

#include "fmt/format.h"
#include "ui/common/helpers.h"

namespace ui {

namespace {

// Splits one line at runs of Unicode white space.
void split_words(std::string_view line, std::vector<std::string_view>& out) {
  // U8_NEXT needs unsigned bytes and 32-bit offsets. The words pushed are views into the caller's
  // text, which must outlive them.
  const auto* s = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto n = static_cast<std::int32_t>(line.size());
  std::int32_t i = 0, start = -1;
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    // U8_NEXT gives a negative code point for malformed UTF-8, so broken bytes count as part of a
    // word and are kept.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space) {
      // U8_NEXT has already moved i past the space, so the word ends at `at`, the offset where the
      // space began: in "ab cd" the space is met with start 0 and at 2, giving "ab".
      if (start >= 0) out.push_back(line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  // A word that runs to the end of the line has no space after it to close it.
  if (start >= 0) out.push_back(line.substr(static_cast<std::size_t>(start)));
}

// Only A to Z are folded. Bytes of multi-byte UTF-8 letters must match exactly, so Cyrillic
// nicknames compare with case.
bool ascii_fold_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

constexpr const char* kMonths[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                     "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// Ordinal day (1 January of year 1 = 1) of a proleptic Gregorian date.
std::int64_t ordinal(std::int64_t y, unsigned m, unsigned d) {
  using namespace std::chrono;
  const sys_days days{year{static_cast<int>(y)} / month{m} / day{d}};
  return days.time_since_epoch().count() + 719'163;  // date(1970, 1, 1).toordinal()
}

// The inverse of ordinal(): 719163 gives 1 January 1970 again.
void civil_from_ordinal(std::int32_t ord, int& y, unsigned& m, unsigned& d) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{static_cast<std::int64_t>(ord) - 719'163}}};
  y = static_cast<int>(ymd.year());
  m = static_cast<unsigned>(ymd.month());
  d = static_cast<unsigned>(ymd.day());
}

}  // namespace

// "a b\n\nc" yields "a", "b", "", "", "c". split_words never produces an empty word, so an empty
// one can only mean a line break. Empty text yields nothing.
std::vector<std::string_view> next_word(std::string_view text) {
  std::vector<std::string_view> out;
  bool first = true;
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out.emplace_back();  // the break before this line
    first = false;
    split_words(line, out);
    // Tested after the line is split, so text ending in "\n" still gets its last, empty line:
    // "a\n" yields "a" and "".
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::optional<std::string> link_from_word(std::string_view w) {
  constexpr std::string_view kFront = "\"'(<[";
  constexpr std::string_view kBack = "!\"').,:;>?]";
  while (!w.empty() && kFront.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
  while (!w.empty() && kBack.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
  if (w.size() < 7) return std::nullopt;
  if (w.starts_with("http://") || (w.size() >= 8 && w.starts_with("https://"))) return std::string(w);
  if (w.starts_with("www.")) return "https://" + std::string(w);
  return std::nullopt;
}

// The test is case-sensitive, like link_from_word, and everything link_from_word returns passes
// it.
bool browser_link_allowed(std::string_view link) {
  return link.starts_with("http://") || link.starts_with("https://");
}

// A bare "@" matches nobody, since what is left is empty and the nickname is not.
bool mentions_own(std::string_view word, std::string_view own_nick) {
  if (own_nick.empty() || !word.starts_with('@')) return false;
  return ascii_fold_equal(trim_link_tail_nonalnum(word.substr(1)), own_nick);
}

std::int32_t local_day(std::uint64_t ts_ms) {
  if (ts_ms == 0) return 0;
  const std::uint64_t secs = ts_ms / 1000;
  if (secs > static_cast<std::uint64_t>(253'402'300'799)) return 0;  // past 9999-12-31, beyond the calendar
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // localtime_r fills the caller's own tm, where localtime would share one buffer between threads.
  if (!localtime_r(&t, &tm)) return 0;
  const std::int64_t y = static_cast<std::int64_t>(tm.tm_year) + 1900;
  // The limit above is in UTC. East of it the last hours of 9999 already fall in year 10000, so
  // the year is checked again after the conversion.
  if (y < 1 || y > 9999) return 0;
  return static_cast<std::int32_t>(ordinal(y, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)));
}

std::int32_t message_day(ChatState& st, std::uint64_t ts_ms) { return message_day(st.day_cache, ts_ms); }

std::int32_t message_day(std::unordered_map<std::uint64_t, std::int32_t>& day_cache, std::uint64_t ts_ms) {
  if (ts_ms == 0) return 0;
  if (auto it = day_cache.find(ts_ms); it != day_cache.end()) return it->second;
  const std::int32_t day = local_day(ts_ms);
  // The size is tested before the insert, so the cache peaks at 20,001 entries and the next new
  // timestamp empties it. Days are returned by value, so clearing invalidates nothing a caller
  // holds.
  if (day_cache.size() > kDayCacheMax) day_cache.clear();
  day_cache.emplace(ts_ms, day);
  return day;
}

std::string day_label(std::int32_t day, std::int32_t today) {
  // Must come before the comparison with today: an unknown day is 0, and would read as today if
  // today were unknown too.
  if (day <= 0) return {};
  if (day == today) return "Сегодня";
  // Day numbers run on across months and years, so 31 December is still yesterday on 1 January. A
  // day later than today falls through to the date form.
  if (today == day + 1) return "Вчера";
  int y = 0;
  unsigned m = 1, d = 1;
  civil_from_ordinal(day, y, m, d);
  return fmt::format("{} {}", d, kMonths[(m - 1) % 12]);
}

// Only ASCII white space is trimmed here, unlike the Unicode split in next_word.
std::string search_key(std::string_view q) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!q.empty() && is_space(q.front())) q.remove_prefix(1);
  while (!q.empty() && is_space(q.back())) q.remove_suffix(1);
  return lower_text(q);
}

std::vector<std::size_t> filter_lines(const state::LineList& lines, const std::string& key) {
  std::vector<std::size_t> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = *lines[i];
    // The key must already be lower-cased by search_key, since only the line's side is lowered
    // here. An empty key is tested first and spares lowering every body.
    if (key.empty() || lower_text(l.body).find(key) != std::string::npos ||
        lower_text(l.nick).find(key) != std::string::npos)
      out.push_back(i);
  }
  return out;
}

// With y0 0, twenty rows of 100, and a view from 1000 to 1300, rows ending above 400 are skipped:
// first is 3 and above 300. Rows starting before 1900 are taken: end is 19 and below 100.
RowWindow select_rows(std::span<const float> h, float y0, float top, float bottom) {
  auto round32 = [](double v) { return static_cast<float>(std::round(v * 32.0) / 32.0); };
  RowWindow w;
  const std::size_t n = h.size();
  double y = y0;
  std::size_t i = 0;
  double skipped = 0;
  while (i < n && y + h[i] < top - kCullMargin) {
    y += h[i];
    skipped += h[i];
    ++i;
  }
  // An empty list also ends here, with a zero window.
  if (i == n) {  // nothing near the view: every row is space above
    w.first = w.end = n;
    w.above = round32(skipped);
    return w;
  }
  w.first = i;
  while (i < n && y < bottom + kCullMargin) {
    y += h[i];
    ++i;
  }
  w.end = i;
  double rest = 0;
  for (; i < n; ++i) rest += h[i];
  w.above = round32(skipped);
  w.below = round32(rest);
  return w;
}

const ChatListRows& chat_list_rows(std::shared_ptr<ChatListRows>& memo, const state::SharedBox<state::LineList>& lines,
                                   const std::string& query, const RowHeights& measured) {
  // `measured` is not part of the test: while the memo holds, new heights reach the rows only
  // through set_chat_row_height.
  if (memo && memo->lines.same_box(lines) && memo->query == query) return *memo;
  if (!memo) memo = std::make_shared<ChatListRows>();
  ChatListRows& m = *memo;
  ++m.builds;
  m.lines = lines;
  m.query = query;
  const state::LineList& all = *lines;
  m.shown = filter_lines(all, query);
  std::vector<std::uint64_t> stamps;
  stamps.reserve(m.shown.size());
  // Repeats are counted among the shown lines only, so a line's key can change with the query when
  // several lines share a timestamp.
  for (auto i : m.shown) stamps.push_back(all[i]->ts);
  RepeatCounts counts;
  m.keys = number_repeats(stamps, counts);
  m.heights = collect_row_heights(m.keys, measured);
  // Heights 40 and 60 give sums 0, 40, 100: above[i] is the top of row i, and the last entry is
  // the total.
  m.above.assign(m.heights.size() + 1, 0.0);
  for (std::size_t i = 0; i < m.heights.size(); ++i) m.above[i + 1] = m.above[i] + m.heights[i];
  m.any_ts = std::any_of(all.begin(), all.end(), [](const auto& l) { return l->ts != 0; });
  // An empty list leaves any_ts false and all_system true.
  m.all_system = std::all_of(all.begin(), all.end(), [](const auto& l) { return l->system; });
  return m;
}

void set_chat_row_height(ChatListRows& m, std::size_t row, float height) {
  // The early return for an unchanged height avoids resumming every row below on each pass.
  if (row >= m.heights.size() || m.heights[row] == height) return;
  m.heights[row] = height;
  // Summed in the same order as when they were made.
  for (std::size_t i = row; i < m.heights.size(); ++i) m.above[i + 1] = m.above[i] + m.heights[i];
}

// Bisection needs sums that never decrease, so heights must not be negative.
RowWindow select_rows_summed(std::span<const double> above, float y0, float top, float bottom) {
  auto round32 = [](double v) { return static_cast<float>(std::round(v * 32.0) / 32.0); };
  RowWindow w;
  const std::size_t n = above.empty() ? 0 : above.size() - 1;
  const float near_top = top - kCullMargin, near_bottom = bottom + kCullMargin;
  // The first row whose bottom reaches the margin above the view...
  std::size_t lo = 0, hi = n;
  // Rows before lo end above the margin, and rows from hi on do not. With sums of 100 * i and
  // near_top 400, it settles on row 3, as the walk in select_rows does.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (y0 + above[mid + 1] < near_top) lo = mid + 1; else hi = mid;
  }
  if (lo == n) {  // nothing near the view: every row is space above
    w.first = w.end = n;
    w.above = round32(n ? above[n] : 0.0);
    return w;
  }
  w.first = lo;
  // ...and the first after it that starts below the margin under it.
  hi = n;
  // lo still holds the first row, so end can never fall before it.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (y0 + above[mid] < near_bottom) lo = mid + 1; else hi = mid;
  }
  w.end = lo;
  w.above = round32(above[w.first]);
  w.below = round32(above[n] - above[w.end]);
  return w;
}

namespace {
// Both sources of find_author name the same fields.
template <class Source>
AuthorLookup find_author_in(const Source& s, std::string_view nick, std::optional<std::uint64_t> account) {
  AuthorLookup out;
  const auto& roster = *s.roster_accounts;
  auto account_of = [&](std::uint64_t user) -> std::optional<std::uint64_t> {
    if (auto it = roster.find(user); it != roster.end()) return it->second;
    return std::nullopt;
  };
  // A non-zero account settles the matter: if no member has it, member stays null and the nickname
  // is not tried, so a namesake is not taken for the author.
  if (account && *account != 0) {
    // Lets the own member be found even when the roster has no account for the own user.
    const bool own = s.own_account && s.own_user && *s.own_account == *account;
    for (const auto& u : s.user_list) {
      if (account_of(u.user_id) == *account || (own && u.user_id == *s.own_user)) {
        out.member = &u;
        break;
      }
    }
    out.colour_index = member_colour_index(account, nick);
    return out;
  }
  if (!nick.empty()) {
    const messages::UserInfo* found = nullptr;
    int count = 0;
    for (const auto& u : s.user_list)
      if (u.nickname == nick) {
        found = &u;
        ++count;
      }
    // Two members with the same nickname cannot be told apart, so neither is chosen.
    if (count == 1) out.member = found;
  }
  // A member found by nickname lends its roster account, so the colour index is computed from the
  // same account as for lines that carry one.
  out.colour_index = member_colour_index(out.member ? account_of(out.member->user_id) : std::nullopt, nick);
  return out;
}
}  // namespace

AuthorLookup find_author(const ChatFacts& s, std::string_view nick, std::optional<std::uint64_t> account) {
  return find_author_in(s, nick, account);
}
AuthorLookup find_author(const state::StateSnapshot& s, std::string_view nick, std::optional<std::uint64_t> account) {
  return find_author_in(s, nick, account);
}

SharedBodyLinks body_links(ChatState& st, std::uint64_t id, std::string_view body, const RecognizeFn& recognize) {
  auto parse = [&] {
    auto links = std::make_shared<BodyLinks>();
    // Without a recogniser the list is empty, never a null pointer.
    if (recognize)
      for (auto w : next_word(body))
        if (!w.empty())
          if (auto t = recognize(w)) links->push_back(std::move(*t));
    return SharedBodyLinks(std::move(links));
  };
  // Lines without a message id all have id 0 and would share cache entries, so they are parsed on
  // each call.
  if (id == 0) return parse();
  const auto key = std::make_pair(id, body.size());
  if (auto it = st.body_cache.find(key); it != st.body_cache.end()) return it->second;
  // If message 7 grows from 20 to 25 bytes, the look-up of (7, 25) misses and the loop below
  // erases (7, 20). Callers still holding the old list keep it alive through their shared pointer.
  auto links = parse();
  // An edit that changed the length leaves no stale entry of the message.
  for (auto it = st.body_cache.lower_bound({id, 0}); it != st.body_cache.end() && it->first.first == id;)
    it = st.body_cache.erase(it);
  st.body_cache.emplace(key, links);
  return links;
}

// For text 80 wide, room 50 gives 50 and room 10 gives 24. Text 15 wide stays 15 whatever the
// room, even a negative one.
float reply_snippet_width(float text_w, float room) { return std::min(text_w, std::max(kReplySnippetLeastWidth, room)); }

}  // namespace ui
