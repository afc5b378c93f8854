#pragma once
// The pure rules of the chat column: words and links of a message text,
// mentions, which links go to the browser, local day numbers and their
// labels, the search filter, row culling, the author of a line and the
// parsed-body cache. No ImGui; any thread unless a ChatState is given
// (then the GUI thread that owns it).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat/chat_facts.h"
#include "state/shared/snapshot.h"
#include "ui/chat/chat_state.h"

namespace ui {

// The words of a message: lines cut at "\n" (trailing "\r" dropped), words
// at runs of Unicode white space; one empty word before the words of every
// line but the first marks the line break.
std::vector<std::string_view> next_word(std::string_view text);
// A web link in a word: quotes and opening brackets stripped in front,
// closing punctuation behind; "http://" or "https://" kept, "www." gets
// "https://"; nothing under 7 bytes. Case-sensitive.
std::optional<std::string> link_from_word(std::string_view word);
// Only http and https links are handed to the desktop's opener.
bool browser_link_allowed(std::string_view link);
// Whether "@word" names the own nickname: the rest of the word with its
// trailing non-alphanumerics dropped, ASCII letters without case, every
// other byte exact. False for an empty nickname or a word without "@".
bool mentions_own(std::string_view word, std::string_view own_nick);

// The local calendar day of a Unix ms timestamp, 1 January of year 1 being
// day 1 (Python's date.toordinal()); 0 for 0 or outside the calendar.
std::int32_t local_day(std::uint64_t ts_ms);
// local_day remembered in the state's day cache (emptied when it holds more
// than 20,000 entries before a new one goes in).
std::int32_t message_day(ChatState& state, std::uint64_t ts_ms);
// The same on a day cache of its own (the direct messages keep one).
std::int32_t message_day(std::unordered_map<std::uint64_t, std::int32_t>& day_cache, std::uint64_t ts_ms);
// "", "Сегодня", "Вчера" or "{day} {genitive month}".
std::string day_label(std::int32_t day, std::int32_t today);

// A reply quote's snippet: its whole width when the card has room, else the
// room left (cut with "…"), never under a few letters.
inline constexpr float kReplySnippetLeastWidth = 24;
float reply_snippet_width(float text_w, float room);

// The search query as the list compares it: trimmed, lower-cased (ICU).
std::string search_key(std::string_view query);
// Indices of the lines that pass the lower-cased query (all for "").
std::vector<std::size_t> filter_lines(const state::LineList& lines, const std::string& key);

// Which rows to lay out: [first, end), and the summed heights of the
// skipped rows above and below (each rounded to 1/32 point).
struct RowWindow {
  std::size_t first = 0, end = 0;
  float above = 0, below = 0;
  friend bool operator==(const RowWindow&, const RowWindow&) = default;
};
inline constexpr float kCullMargin = 600;
RowWindow select_rows(std::span<const float> heights, float y0, float top, float bottom);
// The same window found from the running sums of the heights (`above[i]`
// = the heights of rows [0, i), one more entry than rows) by bisection: a
// long list costs the rows near its view, not a walk over all of them.
RowWindow select_rows_summed(std::span<const double> above, float y0, float top, float bottom);

// The filtered list's rows as the chat's draw last laid them out, kept in
// ChatState while the lines' box and the query are the same: which lines
// show, their row keys, their heights as measured and the running sums of
// those, so that a pass (a pointer moving over the lines asks one per
// move) works on the rows near its view only.
struct ChatListRows {
  state::SharedBox<state::LineList> lines;  // held: the box is not changed in place nor its place reused
  std::string query;
  std::vector<std::size_t> shown;  // filter_lines
  std::vector<RowId> keys;         // number_repeats of the shown lines' ts
  std::vector<float> heights;      // per row: its measured height, kDefaultRowHeight before
  std::vector<double> above;       // running sums of `heights`, one more entry
  bool any_ts = false;             // a line of the whole list has a message id
  bool all_system = true;          // every line of the whole list is a system line
  std::uint64_t builds = 0;        // how often the rows were made (tests)
};
// The rows of `lines` under `query` (lower-cased), kept in `memo` and made
// again when the box or the query moved; heights from `measured`.
const ChatListRows& chat_list_rows(std::shared_ptr<ChatListRows>& memo, const state::SharedBox<state::LineList>& lines,
                                   const std::string& query, const RowHeights& measured);
// A row measured anew: its height and the sums below it.
void set_chat_row_height(ChatListRows& rows, std::size_t row, float height);

// The member a line's author is, by account when one is given (the own
// account also finds the own member), else by a nickname only one member
// has; and the fallback colour index of the avatar.
struct AuthorLookup {
  const messages::UserInfo* member = nullptr;
  std::uint32_t colour_index = 0;
};
// `member` points into the user list it was given.
AuthorLookup find_author(const ChatFacts& s, std::string_view nick, std::optional<std::uint64_t> account);
AuthorLookup find_author(const state::StateSnapshot& s, std::string_view nick, std::optional<std::uint64_t> account);

// The video links of a body: from the cache for a message with an id (a new
// entry replaces every older one of that id), parsed anew otherwise.
using RecognizeFn = std::function<std::optional<linkcard::LinkTarget>(std::string_view word)>;
SharedBodyLinks body_links(ChatState& state, std::uint64_t id, std::string_view body, const RecognizeFn& recognize);

}  // namespace ui
