#pragma once
// The channel list of the left side panel: the "КАНАЛЫ" header with its
// create button, the PIN entry, the search field, the empty state and the
// rows (channel_rows.h) in channel order (channel_order.h). decide is pure;
// draw renders into the current panel and reports what was done. GUI thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/channel_list/channel_list_state.h"
#include "ui/channel_list/channel_menu.h"
#include "ui/channel_list/channel_rows.h"
#include "ui/channel_list/servers_section.h"
#include "uictx/context.h"

namespace ui {

struct ChannelListInputs {
  ChannelPrefsView prefs;
  const std::map<std::uint32_t, std::uint64_t>* seen_marks = nullptr;
  std::int64_t now_ms = 0;  // the injectable wall clock (room timers)
  bool wide = true;
  std::string last_server;  // the invite links' server
  ServersSectionInputs servers;  // narrow layout: the servers section at the top
};

// The characters 0-9 of the PIN field, in order.
std::string pin_digits(std::string_view text);

struct PinRowView {
  std::string digits;
  bool button = false;  // exactly 8 digits: "Войти" and Enter send
  float field_width = 0;  // 96 with the button, 0 = the whole width
};

// The rows in drawing order as they were made, with what a pass needs to
// reach the few it shows without walking the others: the sum of the
// heights above each row and each row's place by its label.
struct ChannelRowList {
  std::vector<ChannelRowView> rows;
  std::vector<float> heights_above;  // rows.size() + 1 sums; the last is the list's height (no spacing)
  std::unordered_map<std::string, std::size_t> by_label;
};
ChannelRowList make_channel_row_list(std::vector<ChannelRowView> rows);

// A view's rows, shared with the list's memo (ChannelRowsMemo) rather than
// copied on every pass; read only, as a vector is read.
class SharedRows {
 public:
  using Rows = std::vector<ChannelRowView>;
  SharedRows() = default;
  explicit SharedRows(std::shared_ptr<const ChannelRowList> list) : list_(std::move(list)) {}
  const Rows& all() const;
  Rows::const_iterator begin() const { return all().begin(); }
  Rows::const_iterator end() const { return all().end(); }
  std::size_t size() const { return all().size(); }
  bool empty() const { return all().empty(); }
  const ChannelRowView& operator[](std::size_t i) const { return all()[i]; }
  const ChannelRowView& front() const { return all().front(); }
  const ChannelRowView& back() const { return all().back(); }
  // The row under `label`, none when the list has no such row.
  const ChannelRowView* find(std::string_view label) const;
  // The top of row `i` (i == size(): the end of the list) from the top of
  // the first, with `spacing` between rows as the draw lays them out.
  float top(std::size_t i, float spacing) const;
  // The rows [first, end) whose extent meets [y0, y1), measured as top().
  std::pair<std::size_t, std::size_t> meeting(float y0, float y1, float spacing) const;

 private:
  std::shared_ptr<const ChannelRowList> list_;
};

struct ChannelListView {
  bool wide = true;
  PinRowView pin;
  std::string query;             // trimmed, lower-cased
  std::vector<std::size_t> visible;  // sorted indices of the snapshot's channel list
  std::vector<std::string> absent_saved;
  std::optional<std::string> empty_text;
  SharedRows rows;
  std::optional<std::string> menu_row;  // the row whose menu is open, and the menu
  std::optional<ChannelMenuView> menu;
  std::optional<ServersSectionView> servers;  // narrow layout only
};

// What the user did in the list this frame. Text fields edit the state
// directly; everything else is here for App to apply.
struct ChannelListIntents {
  std::vector<net::NetCommand> commands;  // for App::send, in order
  std::optional<std::string> toggle_favorite;
  std::optional<std::uint32_t> toggle_expanded;
  std::optional<std::uint32_t> open_password_prompt;
  std::optional<std::pair<std::uint32_t, std::string>> join_password;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> emblem_requested;  // channel id, version
  // The painted rows' pictures that were not there, for App to make.
  std::vector<EmblemWanted> wanted_emblems;
  std::vector<theme_icons::IconWanted> wanted_theme_icons;
  bool pin_sent = false;       // empty the PIN field
  bool open_create_channel = false;  // "+": the create form, emptied
  std::optional<std::string> menu_opened;  // a right click: that row's menu
  bool menu_closed = false;
  std::optional<ChannelMenuAction> menu_action;
  ServersSectionIntents servers;  // its commands are in `commands` too
  void apply(const RowClick& c);
};

// The list's ordered rows as last decided, kept in ChannelListState and
// made again only when something they are made of moved: the snapshot's
// revision (0, a snapshot made by hand, always rebuilds), the search text,
// the scope's preferences, the opened channels, the emblem versions asked
// for, the read marks, the accent colour, or the wall clock reaching the
// next change of a temporary room's timer.
struct ChannelRowsKey {
  std::uint64_t revision = 0;
  std::string query;
  ChannelPrefsView prefs;
  std::set<std::uint32_t> expanded;
  std::map<std::uint32_t, std::uint32_t> emblem_requested;
  std::map<std::uint32_t, std::uint64_t> seen_marks;
  theme::Colour accent;
  friend bool operator==(const ChannelRowsKey&, const ChannelRowsKey&) = default;
};
struct ChannelRowsMemo {
  ChannelRowsKey key;
  std::int64_t built_ms = 0;        // the wall clock the room timers were made at
  std::optional<std::int64_t> due_ms;  // when a room timer's text or colour changes next
  std::vector<std::size_t> visible;
  std::vector<std::string> absent_saved;
  std::shared_ptr<const ChannelRowList> rows;  // a new list each time they are made
  std::uint64_t builds = 0;  // how often the rows were made (tests, bench)
};

// Visible: the search (name, or a room's name, contains the query) and the
// access rule (own, current, public, or kept in the scope).
bool channel_visible(const state::StateSnapshot& snapshot, const messages::ChannelInfo& channel,
                     const std::string& query, const ChannelPrefsView& prefs);

ChannelListView decide_channel_list(const state::StateSnapshot& snapshot, const ChannelListState& state,
                                    const ChannelListInputs& in);

// Draws the list into the current region; `state` holds the text fields.
// `pictures`: the rows' emblem and theme textures (none: placeholders).
ChannelListIntents draw_channel_list(uictx::Context& ctx, const ChannelListView& view, ChannelListState& state,
                                     const RowPictures* pictures = nullptr);

// What App does with the list's intents that touch only the list's state
// (expansion, emblem versions, the PIN field, the password join).
void apply_channel_list_intents(ChannelListState& state, const ChannelListIntents& intents);

}  // namespace ui
