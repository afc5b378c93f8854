#pragma once
// Small pure helpers many screens share: server timestamps as short local
// time texts, the presence line under a member's name, shortening and
// trimming texts, splitting lists, the message list's row numbering and
// height lookup, and opening a path in the desktop's file manager.
//
// Timestamps are signed milliseconds since 1970 (UTC), 0 = unknown, shown in
// the local time zone (TZ). Texts are UTF-8; lengths count Unicode scalar
// values. GUI thread, no state of their own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ui {

// A button's label for `room` points of text: whole when it fits, else
// without its last words, one at a time, down to its first word (a leading
// icon glyph stays with it). A narrow column shows "Пригласить" rather
// than a label cut off mid-word at the button's edge.
std::string fit_label_words(const std::string& text, float room, const std::function<float(std::string_view)>& width_of);

// A label for `room` points: whole when it fits, else as many of its
// first characters (whole UTF-8 code points) as fit with "…" after them;
// only "…" when not even one does. A name cut so shows the whole text on
// hover (the caller's tooltip).
std::string fit_text_chars(std::string_view text, float room, const std::function<float(std::string_view)>& width_of);

// "%H:%M" of the local time; empty for 0 or a moment the calendar cannot hold.
std::string format_hhmm(std::int64_t ts_ms);
// "%H:%M" today, "вчера" for the local day before, else "%d.%m".
std::string short_time_text(std::int64_t ts_ms);
// The same against a given current moment (ms since 1970).
std::string short_time_text_at(std::int64_t ts_ms, std::int64_t now_ms);
// "в сети", "был(а) {}" (short time of the last-seen moment) or "не в сети".
std::string presence_text(bool online, std::int64_t last_seen_ms);
std::string presence_text_at(bool online, std::int64_t last_seen_ms, std::int64_t now_ms);

// More than n characters: the first n - 1 and "…"; else unchanged.
std::string truncate_chars(std::string_view text, std::size_t n);
// Drops trailing characters that are neither ASCII letters and digits nor
// Unicode alphabetic or numeric.
std::string_view trim_link_tail_nonalnum(std::string_view text);
// Without the ASCII white space (space, \t, \r, \n, \v, \f) at both ends.
std::string_view trim_ascii_space(std::string_view text);
// Drops trailing characters from ",.;!?)".
std::string_view trim_link_tail_punct(std::string_view text);
// Pieces between "," and line feeds, trimmed, empty ones dropped.
std::vector<std::string> split_list(std::string_view text);
// The first character of `name` in upper case (full case mapping, so it may
// grow to several characters); "?" for an empty name.
std::string upper_initial(std::string_view name);
// The colour a member's avatar circle has wherever the member is drawn (the
// members column, the chat, the direct messages), as an index whose low
// three bits pick the accent table's entry: by the account when there is
// one, else by a hash of the name (a guest without an account).
std::uint32_t member_colour_index(std::optional<std::uint64_t> account, std::string_view name);
// The whole text in lower case (full case mapping of the root locale, so
// "ẞ" gives "ß" and "İ" gives "i̇"); used by the searches.
std::string lower_text(std::string_view text);

// A message row: (key, occurrence number of that key).
using RowId = std::pair<std::uint64_t, std::uint32_t>;
struct RowIdHash {
  std::size_t operator()(const RowId& r) const noexcept {
    return std::hash<std::uint64_t>{}(r.first * 0x9E3779B97F4A7C15ull ^ r.second);
  }
};
using RepeatCounts = std::unordered_map<std::uint64_t, std::uint32_t>;
using RowHeights = std::unordered_map<RowId, float, RowIdHash>;

inline constexpr float kDefaultRowHeight = 26.0f;

// Each key with the count it had so far in `counts` (which then grows by 1).
std::vector<RowId> number_repeats(std::span<const std::uint64_t> keys, RepeatCounts& counts);
// The remembered height of each row, 26.0 for a row never measured.
std::vector<float> collect_row_heights(std::span<const RowId> rows, const RowHeights& heights);

// The client log the program writes (the feedback dialog's tail and the
// proxy section's last refusal read it; "Открыть папку лога" opens its folder).
std::filesystem::path client_log_path();
// The argument the opener ("xdg-open", which App starts: app::start_detached)
// gets: the path, with "./" before one that begins with '-' so it can never
// pass for an option.
std::string opener_argument(const std::string& path);

}  // namespace ui
