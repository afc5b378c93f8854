#pragma once
// The rows of the channel list: a row per visible channel, its rooms under
// it while expanded, then the saved channels the server does not list. The
// decide step fixes each row's texts, colours, glyphs, hit areas and what a
// click on its body, caret or star does; the draw paints and reports.
// GUI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "textures/textures.h"
#include "theme/palette.h"
#include "theme_icons/theme_icons.h"
#include "ui/channel_list/theme_picker.h"

namespace ui {

// The channel preferences of the current scope the list reads, copied for
// the frame so the decide step stays pure.
struct ChannelPrefsView {
  std::vector<std::string> subscribed;
  std::optional<std::string> favorite;
  std::map<std::string, std::string> passwords;  // clear, in memory only
  bool is_favorite(std::string_view name) const { return favorite && *favorite == name; }
  bool is_subscribed(std::string_view name) const;
  std::optional<std::string> password(std::string_view name) const;
  friend bool operator==(const ChannelPrefsView&, const ChannelPrefsView&) = default;
};

// What activating a row (or its caret or star) does.
struct RowClick {
  std::optional<net::NetCommand> command;
  std::optional<std::string> toggle_favorite;      // ChannelPrefs::toggle_favorite(name)
  std::optional<std::uint32_t> toggle_expanded;    // in or out of expanded_channels
  std::optional<std::uint32_t> open_password_prompt;
  std::optional<std::pair<std::uint32_t, std::string>> join_password;
  bool empty() const {
    return !command && !toggle_favorite && !toggle_expanded && !open_password_prompt && !join_password;
  }
};

enum class RowKind : unsigned char { Channel, Room, Saved };
enum class RowArea : unsigned char { Body, Caret, Star };

inline constexpr float kChannelRowHeight = 46, kRoomRowHeight = 30, kSavedRowHeight = 34;

// Which part of a channel row the pointer's x is over: the caret while it
// is active and x < left + 16, the star when x > right - 24, else the body.
RowArea channel_row_area(float x, float left, float right, bool caret_active);

// The picture square of a channel row: the channel's emblem when it has
// one (its texture, once the bytes came), else its theme's still icon;
// without a texture the placeholder with its glyph. A private channel's
// picture gets the lock badge in its bottom-right corner.
enum class RowPictureKind { Placeholder, Emblem, ThemeIcon };
struct RowPicture {
  RowPictureKind kind = RowPictureKind::Placeholder;
  bool lock_badge = false;
};
RowPicture decide_row_picture(bool has_emblem, bool emblem_texture, bool theme_texture, bool has_password);

// What the rows' pictures are read from: App's emblem and theme icon
// caches, read only. A painted row whose picture is not there shows the
// placeholder and lists it in the intents (wanted_emblems,
// wanted_theme_icons) for App to make.
struct RowPictures {
  EmblemPictures emblems;
  const theme_icons::ThemeIconCache* theme_icons = nullptr;  // none: no theme pictures, none wanted
};

struct ChannelRowView {
  RowKind kind = RowKind::Channel;
  std::uint32_t id = 0;         // channel or room id; 0 for a saved row
  std::string label;            // "channel#<id>", "room#<id>", "saved#<name>"
  float height = kChannelRowHeight;
  std::string name;
  theme::Colour name_colour = theme::Palette::TEXT;
  bool name_strong = false;
  // Background: fill (always) and outline; hover_fill when hovered and no fill.
  std::optional<theme::Colour> fill, outline;
  bool hover_fill = true;
  // Channel rows.
  std::string caret_glyph;      // empty: no rooms
  bool caret_active = false;    // the caret area toggles (has rooms, not highlighted current)
  std::string placeholder_glyph;  // lock or chat circle in the picture square
  std::uint8_t theme_code = 0;
  bool lock_badge = false;
  theme::Colour star_colour = theme::Palette::MUTED;
  std::string star_tooltip;
  std::string count_text;
  theme::Colour count_colour = theme::Palette::MUTED;
  bool unread = false;
  std::optional<net::NetCommand> emblem_request;  // sent when the row is painted
  std::uint32_t emblem_ver = 0;
  bool has_emblem = false;
  bool in_channel = false, highlighted_current = false;  // for the channel menu
  // Room rows.
  std::string timer_text;
  theme::Colour timer_colour = theme::Palette::MUTED;
  theme::Colour line_colour = theme::Palette::MUTED;
  float line_width = 1;
  std::string type_glyph;
  theme::Colour type_colour = theme::Palette::MUTED;
  bool menu = false;  // room: the room menu opens (may manage); saved: "Покинуть канал"
  RowClick on_click, on_star, on_caret;
};

// What a search of the list needs of the snapshot's channels and rooms,
// built once per snapshot revision (the lower-cased names, each channel's
// rooms) and once per search text of it (which names contain the text, and
// the channels with a room that does): a search then looks rooms up instead
// of walking every room for each channel that does not match.
struct ChannelSearchIndex {
  std::uint64_t revision = 0;
  std::vector<std::string> channel_names, room_names;  // lower-cased, in list order
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> rooms_of;  // parent id -> room indices, in list order
  std::string query;                                   // what the hits below are for
  std::vector<char> channel_hit, room_hit;             // the name contains the query
  std::unordered_set<std::uint32_t> parents_hit;       // channels with a room whose name does
};
// The index of `s` for `query` (lower-cased), kept in `memo` and rebuilt
// only when the revision or the query moved; a snapshot of revision 0 (made
// by hand) is indexed afresh on every call.
const ChannelSearchIndex& channel_search_index(std::shared_ptr<ChannelSearchIndex>& memo, const state::StateSnapshot& s,
                                               const std::string& query);

struct ChannelRowsInputs {
  const ChannelPrefsView* prefs = nullptr;
  const ChannelSearchIndex* index = nullptr;  // none: names are lower-cased as the rows are made
  const std::set<std::uint32_t>* expanded = nullptr;
  const std::map<std::uint32_t, std::uint32_t>* emblem_requested = nullptr;
  const std::map<std::uint32_t, std::uint64_t>* seen_marks = nullptr;
  std::string query;     // search text trimmed and lower-cased
  std::int64_t now_ms = 0;  // wall clock, ms since 1970 UTC
};

// The timer pill of a temporary room: text and colour ("" for a room that
// is not temporary).
std::pair<std::string, theme::Colour> room_timer(const messages::RoomInfo& room, std::int64_t now_ms);
// How many ms after `now_ms` room_timer's text or colour changes next (the
// remaining time crosses a minute, hour or day, whichever it counts in);
// none when it never changes again (not temporary, no end, at its end).
std::optional<std::int64_t> room_timer_change_in(const messages::RoomInfo& room, std::int64_t now_ms);

// The rows in drawing order for the sorted visible channel indices and the
// absent saved names.
std::vector<ChannelRowView> decide_channel_rows(const state::StateSnapshot& snapshot,
                                                const std::vector<std::size_t>& order,
                                                const std::vector<std::string>& absent_saved,
                                                const ChannelRowsInputs& in);

}  // namespace ui
