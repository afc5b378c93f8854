#pragma once
// ChatState: what the channel chat column keeps between frames (the older-
// history throttle, the measured rows, the parsed bodies, the day numbers,
// the message menu and the comments window's field), held by App as `chat`.
// The direct messages keep theirs in DmState. GUI thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linkcard/link_target.h"
#include "ui/common/helpers.h"

namespace ui {

struct ChatListRows;  // chat_words.h

// A row of the filtered message list: the line's ts and how many earlier
// lines of the list had the same ts.
using RowKey = RowId;

// The recognised video links of one body, in body order.
using BodyLinks = std::vector<linkcard::LinkTarget>;
using SharedBodyLinks = std::shared_ptr<const BodyLinks>;

// The channel and lower-cased query the measurements belong to.
struct ListViewKey {
  std::optional<std::uint32_t> channel;
  std::string query;
  friend bool operator==(const ListViewKey&, const ListViewKey&) = default;
};

inline constexpr std::size_t kDayCacheMax = 20'000;

// The message a secondary click opened the menu for.
struct MessageMenuTarget {
  std::uint64_t ts = 0;  // 0: a line without a message id
  std::string author;
  std::string text;  // a file line: the file's name
  friend bool operator==(const MessageMenuTarget&, const MessageMenuTarget&) = default;
};

struct ChatState {
  double history_request_at = 0;  // UI time (s) before which no older history is asked for
  std::optional<ListViewKey> list_view_key;
  RowHeights row_heights;
  // The list's rows, their heights and sums as last laid out (ChatListRows):
  // what a pass needs of the lines it does not draw.
  std::shared_ptr<ChatListRows> list_rows;
  RowHeights bubble_widths;
  float list_width = 0;
  // (message id, body length in bytes) -> the body's video links.
  std::map<std::pair<std::uint64_t, std::size_t>, SharedBodyLinks> body_cache;
  std::unordered_map<std::uint64_t, std::int32_t> day_cache;  // ts -> local day
  float card_content_width = 0;  // inside the card being drawn (card width - 16)
  // The view follows new lines at the end until the user scrolls up; a
  // channel or query change brings it back.
  bool stick_to_bottom = true;
  // Frames drawn since the list's key changed: the first ones have no
  // measured scroll range yet, so reaching the top asks for nothing then.
  int frames_since_switch = 0;
  // The message menu: its message, and the click that asks it open.
  std::optional<MessageMenuTarget> menu_target;
  bool menu_open_request = false;

  // The comments window's field and its focus request after a send.
  std::string comment_text;
  bool comment_refocus = false;

  // The per-channel bookkeeping of the chat centre (the main window runs
  // it once a frame): the channel shown last frame, the unsent composer
  // text of the others, and the newest-message mark seen in each (the
  // channel list's unread dots read it).
  std::optional<std::uint32_t> shown_chat_channel;
  std::map<std::uint32_t, std::string> channel_drafts;
  std::map<std::uint32_t, std::uint64_t> seen_marks;
};

}  // namespace ui
