/*
 * Turns raw values into what the screens draw: timestamps into short local texts, long labels into
 * ones that fit, names into initials and colour indexes, and message keys into row ids with
 * heights. The time texts share one path, to_local for the calendar fields and then format or
 * civil_day, and a moment that cannot be converted comes out as an empty time. Text is cut on
 * whole UTF-8 characters, and the trimming functions return views into the caller's bytes, which
 * must outlive them.
 */
#include "ui/common/helpers.h"

#include "clientlog/client_log.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <unicode/locid.h>

#include <chrono>
#include <ctime>
#include <optional>

#include "state/shared/lossy_utf8.h"

namespace ui {

std::string fit_label_words(const std::string& text, float room, const std::function<float(std::string_view)>& width_of) {
  // The end of the first word: the first blank-separated token longer than
  // one code point (a leading icon glyph is one).
  std::size_t first_end = text.size();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    // Counts bytes: a UTF-8 code point takes at most four, so a lone icon is passed over, and so
    // is a word of up to four bytes. If no token is longer, first_end stays at the text's end and
    // nothing is cut.
    if (end - start > 4) {
      first_end = end;
      break;
    }
    at = end;
  }
  std::string label = text;
  // Each pass drops the last word and the blanks before it. The loop also stops at the first word,
  // so the result can still be wider than the room.
  while (width_of(label) > room) {
    auto cut = label.find_last_of(' ');
    while (cut != std::string::npos && cut > 0 && label[cut - 1] == ' ') --cut;
    if (cut == std::string::npos || cut < first_end) break;
    label.resize(cut);
  }
  return label;
}

std::string fit_text_chars(std::string_view text, float room, const std::function<float(std::string_view)>& width_of) {
  if (width_of(text) <= room) return std::string(text);
  // The widths grow with the prefix: the longest prefix that fits with the
  // ellipsis, found by halving over the code-point boundaries.
  std::vector<std::size_t> ends;
  // Byte i starts a new code point unless its top bits are 10, so "Анна" gives the ends 2, 4, 6
  // and 8 and no cut splits a letter.
  for (std::size_t i = 1; i <= text.size(); ++i)
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  const std::string_view dots = "\u2026";
  auto fits = [&](std::size_t end) { return width_of(std::string(text.substr(0, end)) + std::string(dots)) <= room; };
  std::size_t lo = 0, hi = ends.size();  // ends[0, lo) fit; ends[hi, …) do not
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (fits(ends[mid])) lo = mid + 1;
    else hi = mid;
  }
  // Here lo is the number of prefixes that fit, so the longest one ends at ends[lo - 1]; with lo
  // at 0 only the ellipsis is left.
  std::string out(text.substr(0, lo == 0 ? 0 : ends[lo - 1]));
  while (!out.empty() && out.back() == ' ') out.pop_back();  // no "Анна …"
  return out + std::string(dots);
}

namespace {

struct LocalTime {
  std::tm tm{};
};

// Whole seconds toward minus infinity; the rest is the sub-second part.
std::optional<LocalTime> to_local(std::int64_t ms) {
  // Division rounds toward zero, so a negative remainder needs one second less: -1500 ms gives -1
  // and rest -500, hence -2.
  std::int64_t s = ms / 1000;
  if (ms % 1000 < 0) --s;
  const std::time_t t = static_cast<std::time_t>(s);
  LocalTime out;
  if (!localtime_r(&t, &out.tm)) return std::nullopt;
  // strftime's years stay four digits or fewer in what the screens show.
  if (out.tm.tm_year + 1900 > 9999 || out.tm.tm_year + 1900 < -9999) return std::nullopt;
  return out;
}

std::string format(const LocalTime& lt, const char* fmt) {
  char buf[32];
  // strftime returns 0 when the text does not fit, and the length n then makes an empty string
  // without reading the buffer.
  const std::size_t n = std::strftime(buf, sizeof buf, fmt, &lt.tm);
  return std::string(buf, n);
}

std::chrono::sys_days civil_day(const std::tm& tm) {
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0. The local date becomes a plain day number, so
  // differences count calendar days whatever a clock change does to a day's length.
  return sys_days(year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                  day{static_cast<unsigned>(tm.tm_mday)});
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The code point that ends at `end` and where it starts (ICU's decoder:
// an ill-formed sequence counts as one character, U+FFFD).
std::pair<UChar32, std::size_t> last_char(std::string_view s, std::size_t end) {
  std::int32_t i = static_cast<std::int32_t>(end);
  UChar32 c = 0;
  // Moves i back to the start of the character, so `end` must be above 0.
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, i, c);
  return {c, static_cast<std::size_t>(i)};
}

bool unicode_alnum(UChar32 c) {
  // U8_PREV marks an ill-formed sequence with a negative value, which also lands here and gives
  // false.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int32_t gc = u_charType(c);
  return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

}  // namespace

std::string format_hhmm(std::int64_t ts) {
  if (ts == 0) return {};
  auto lt = to_local(ts);
  return lt ? format(*lt, "%H:%M") : std::string();
}

std::string short_time_text_at(std::int64_t ts, std::int64_t now) {
  if (ts == 0) return {};
  auto then = to_local(ts);
  auto today = to_local(now);
  if (!then || !today) return {};
  // Calendar days, not spans of 24 hours: 23:59 seen at 00:01 is already one day back. A moment on
  // a later day gives a negative count and falls through to the date.
  const auto diff = (civil_day(today->tm) - civil_day(then->tm)).count();
  if (diff == 0) return format(*then, "%H:%M");
  if (diff == 1) return "вчера";
  return format(*then, "%d.%m");
}

std::string short_time_text(std::int64_t ts) { return short_time_text_at(ts, now_ms()); }

std::string presence_text_at(bool online, std::int64_t last_seen, std::int64_t now) {
  if (online) return "в сети";
  if (last_seen != 0) return "был(а) " + short_time_text_at(last_seen, now);
  return "не в сети";
}

std::string presence_text(bool online, std::int64_t last_seen) { return presence_text_at(online, last_seen, now_ms()); }

std::string truncate_chars(std::string_view text, std::size_t n) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  // Byte offset after the first n - 1 characters, and whether more than n follow.
  std::int32_t i = 0, cut = 0;
  std::size_t count = 0;
  // With n = 3, "abcd" sets cut to 2 at the second character and returns "ab…" at the fourth,
  // while "abc" runs out first and stays whole.
  while (i < len) {
    U8_FWD_1(p, i, len);
    ++count;
    if (n > 0 && count == n - 1) cut = i;
    if (count > n) {
      return std::string(text.substr(0, static_cast<std::size_t>(n == 0 ? 0 : cut))) + "…";
    }
  }
  return std::string(text);
}

std::string_view trim_link_tail_nonalnum(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    auto [c, start] = last_char(text, end);
    if (unicode_alnum(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto a = text.find_first_not_of(ws);
  // Past this check a non-blank byte exists, so the search from the end below must find one too.
  if (a == std::string_view::npos) return {};
  return text.substr(a, text.find_last_not_of(ws) - a + 1);
}

std::string_view trim_link_tail_punct(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && std::string_view(",.;!?)").find(text[end - 1]) != std::string_view::npos) --end;
  return text.substr(0, end);
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the last byte so that the final piece is closed without a separator: "a,
  // b\n,c" gives a, b and c.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != '\n') continue;
    const std::string_view piece = state::trim_unicode_space(text.substr(start, i - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = i + 1;
  }
  return out;
}

std::uint32_t member_colour_index(std::optional<std::uint64_t> account, std::string_view name) {
  // Account 0 counts as no account. Both ways give an index from 0 to 255.
  if (account && *account != 0) return static_cast<std::uint32_t>(*account & 0xFF);
  std::uint32_t h = 0;
  // Bytes are taken as unsigned so non-ASCII names hash alike whether or not char is signed; "ab"
  // gives 97, then 3105 % 256 = 33.
  for (unsigned char c : name) h = (h * 31 + c) % 256;
  return h;
}

std::string upper_initial(std::string_view name) {
  if (name.empty()) return "?";
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
  std::int32_t i = 0;
  U8_FWD_1(p, i, static_cast<std::int32_t>(name.size()));
  const icu::UnicodeString first = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), i));
  icu::UnicodeString upper = first;
  // The root locale keeps the result independent of the user's language; "ß" becomes "SS".
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  return out;
}

std::string lower_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<RowId> number_repeats(std::span<const std::uint64_t> keys, RepeatCounts& counts) {
  std::vector<RowId> out;
  out.reserve(keys.size());
  for (std::uint64_t k : keys) {
    // A new key starts at 0, so keys 7, 7, 9 give (7,0), (7,1), (9,0). Passing the same counts
    // again continues the numbering, with the next 7 as (7,2).
    std::uint32_t& n = counts[k];
    out.emplace_back(k, n);
    ++n;
  }
  return out;
}

std::vector<float> collect_row_heights(std::span<const RowId> rows, const RowHeights& heights) {
  std::vector<float> out;
  out.reserve(rows.size());
  for (const RowId& r : rows) {
    // Heights come out in the order of the rows, one for each.
    auto it = heights.find(r);
    out.push_back(it == heights.end() ? kDefaultRowHeight : it->second);
  }
  return out;
}

std::string opener_argument(const std::string& path) {
  // A path that begins with '-' would be read as an option of the opener.
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

std::filesystem::path client_log_path() { return clientlog::log_path(); }

}  // namespace ui
