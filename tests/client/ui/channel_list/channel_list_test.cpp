// The channel list: its order, filter and empty states, each row's texts
// and click outcomes, the room timers, the hit areas, and on the headless
// GUI the star, caret, row and PIN gestures.

#include "ui/channel_list/channel_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "ui/channel_list/channel_order.h"
#include "ui/common/helpers.h"

namespace {

// The defaults describe a public channel without owner or users. The trailing underscore is there
// because "private" is a keyword.
messages::ChannelInfo channel(std::uint32_t id, std::string name, bool private_ = false,
                              std::optional<std::uint64_t> owner = std::nullopt, std::uint32_t users = 0) {
  messages::ChannelInfo c;
  c.id = id;
  c.name = std::move(name);
  c.has_password = private_;
  c.owner = owner;
  c.user_count = users;
  return c;
}

// A voice room by default; the owner stays unset, so a test about menus for room owners adds it by
// hand.
messages::RoomInfo room(std::uint32_t id, std::uint32_t parent, std::string name, bool voice = true) {
  messages::RoomInfo r;
  r.id = id;
  r.parent = parent;
  r.name = std::move(name);
  r.voice = voice;
  return r;
}

// Filtering and sorting yield positions in channel_list and not channels. This turns them into
// ids, which are easier to read in an expectation.
std::vector<std::uint32_t> ids(const state::StateSnapshot& s, const std::vector<std::size_t>& idx) {
  std::vector<std::uint32_t> out;
  for (auto i : idx) out.push_back(s.channel_list[i].id);
  return out;
}

// Finds a row by its label, such as "channel#4" or "room#40", and gives null if the list has no
// such row. The pointer leads into the view and is void once the view is assigned anew.
const ui::ChannelRowView* row(const ui::ChannelListView& v, const std::string& label) {
  for (const auto& r : v.rows)
    if (r.label == label) return &r;
  return nullptr;
}

TEST(ChannelOrder, CurrentThenFavouriteThenOwnThenServerOrder) {
  // The ranks are current, favourite, own, and then the server's order. Within a rank the server's
  // order stays, so 3 comes before 5 among the own ones. A channel that fits two ranks takes the
  // higher: with "Е" as favourite, channel 5 overtakes 3 although both are own. A current room
  // counts for its parent, so 30 lifts channel 4.
  struct Case {
    const char* what;
    std::optional<std::uint32_t> current;
    std::optional<std::string> favorite;
    std::optional<std::uint64_t> own_account;
    std::vector<std::uint32_t> want;
  };
  // Server order 1..5; 3 and 5 are owned by account 77; room 30 is in channel 4.
  const Case cases[] = {
      {"nothing: server order", std::nullopt, std::nullopt, std::nullopt, {1, 2, 3, 4, 5}},
      {"own only", std::nullopt, std::nullopt, 77, {3, 5, 1, 2, 4}},
      {"favourite before own", std::nullopt, "Д", 77, {4, 3, 5, 1, 2}},
      {"current from a room", 30, std::nullopt, 77, {4, 3, 5, 1, 2}},
      {"favourite is current", 2, "Б", 77, {2, 3, 5, 1, 4}},
      {"favourite own stands before other own", std::nullopt, "Е", 77, {5, 3, 1, 2, 4}},
      {"current, favourite, own", 1, "Д", 77, {1, 4, 3, 5, 2}},
      {"unknown favourite changes nothing", std::nullopt, "Нет такого", std::nullopt, {1, 2, 3, 4, 5}},
      // The owner is an account number: a user id equal to it does not make it own.
      {"owner equals no account", std::nullopt, std::nullopt, 5, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::StateSnapshot s;
    s.own_user = 77;  // the per-connection id plays no part
    // Ownership is compared with this account number; an empty one makes no channel an own one.
    s.own_account = c.own_account;
    s.current_channel = c.current;
    s.channel_list = {channel(1, "А"), channel(2, "Б"), channel(3, "В", false, 77), channel(4, "Д"),
                      channel(5, "Е", false, 77)};
    s.room_list = {room(30, 4, "Комната")};
    std::vector<std::size_t> idx{0, 1, 2, 3, 4};
    // Sorts the indices and leaves channel_list as it is. The favourite is given by name, so an
    // unknown name simply matches nothing.
    ui::sort_channels({&s, c.favorite}, idx);
    EXPECT_EQ(ids(s, idx), c.want);
  }
}

TEST(ChannelOrder, EqualChannelsNeverSwap) {
  state::StateSnapshot s;
  // Two hundred equal entries, because a sort that is not stable often keeps the order of very
  // short lists by chance.
  for (std::uint32_t i = 0; i < 200; ++i) s.channel_list.push_back(channel(i, "к" + std::to_string(i)));
  // One own channel in the middle forces a real move while the remaining ones tie with each other.
  s.channel_list[150].owner = 9;
  s.own_account = 9;
  std::vector<std::size_t> idx;
  for (std::size_t i = 0; i < 200; ++i) idx.push_back(i);
  ui::sort_channels({&s, std::nullopt}, idx);
  ASSERT_EQ(idx[0], 150u);
  // Channel 150 moved to the front, so those before it shift by one and those after it stay:
  // idx[1] is 0, idx[150] is 149 and idx[151] is 151.
  for (std::size_t i = 1; i < 200; ++i) EXPECT_EQ(idx[i], i <= 150 ? i - 1 : i);
}

state::StateSnapshot filter_snapshot() {
  state::StateSnapshot s;
  s.own_account = 7;
  // Three private channels with different claims: 2 belongs to someone else, 3 to the user's own
  // account 7, and 5 to someone else but is saved by the filter test. That covers the ways a
  // private channel can be listed or hidden.
  s.channel_list = {channel(1, "Штаб"), channel(2, "Тайная", true, 8), channel(3, "Своя тайна", true, 7),
                    channel(4, "ПОЛИГОН"), channel(5, "Хранимая", true, 8)};
  // "Снайперы" and "Снайперская" share a beginning but sit in a public and in a private channel,
  // so a single search shows whether matching a room could reveal a hidden channel.
  s.room_list = {room(40, 4, "Снайперы"), room(41, 4, "Танки"), room(20, 2, "Снайперская")};
  return s;
}

TEST(ChannelListDecide, FilterBySearchAndAccess) {
  // A private channel is listed if it is own, saved or current. An empty search therefore gives 3
  // first as an own channel, then 1, 4 and 5, without 2. A search matches channel names, room
  // names and the saved names that have no channel. The "nothing found" text needs all of these to
  // be empty, so a lone absent name suppresses it.
  struct Case {
    const char* search;
    std::optional<std::uint32_t> current;
    std::vector<std::uint32_t> visible;
    std::vector<std::string> absent;
    std::optional<std::string> empty;
  };
  const Case cases[] = {
      {"", std::nullopt, {3, 1, 4, 5}, {"Ушедший"}, std::nullopt},
      {"   ", std::nullopt, {3, 1, 4, 5}, {"Ушедший"}, std::nullopt},  // blanks are an empty search
      {"полигон", std::nullopt, {4}, {}, std::nullopt},               // ICU lower case of "ПОЛИГОН"
      {"  снайп ", std::nullopt, {4}, {}, std::nullopt},              // a room name; private 2 stays hidden
      {"снайп", 20, {2, 4}, {}, std::nullopt},                        // in a room of 2: 2 is listed, first
      {"ушед", std::nullopt, {}, {"Ушедший"}, std::nullopt},          // only the absent saved name
      {"ничего", std::nullopt, {}, {}, "Ничего не найдено"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    state::StateSnapshot s = filter_snapshot();
    s.current_channel = c.current;
    ui::ChannelListState st;
    st.channel_search = c.search;
    ui::ChannelListInputs in;
    // "Хранимая" exists on the server and gives access to channel 5, while "Ушедший" has no
    // channel and is listed apart as an absent saved name.
    in.prefs.subscribed = {"Хранимая", "Ушедший"};
    const auto v = ui::decide_channel_list(s, st, in);
    EXPECT_EQ(ids(s, v.visible), c.visible);
    EXPECT_EQ(v.absent_saved, c.absent);
    EXPECT_EQ(v.empty_text, c.empty);
  }
}

TEST(ChannelListDecide, EmptyListAndRoomMatchExpandsItsChannel) {
  state::StateSnapshot empty;
  ui::ChannelListState st;
  // With no channels and no search the text invites the user to create one; it differs from the
  // text for a search without a hit.
  EXPECT_EQ(ui::decide_channel_list(empty, st, {}).empty_text,
            std::optional<std::string>("Каналов пока нет — создай первый кнопкой + вверху"));
  EXPECT_TRUE(ui::decide_channel_list(empty, st, {}).rows.empty());

  state::StateSnapshot s = filter_snapshot();
  // Typed in capitals to match "Танки". Room 40 is in the same channel but does not match, so it
  // stays out.
  st.channel_search = "ТАНК";
  auto v = ui::decide_channel_list(s, st, {});
  std::vector<std::string> labels;
  for (const auto& r : v.rows) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"channel#4", "room#41"}));  // only the matching room
  // Nothing was put into the set of expanded channels; it is the room's match that opens the
  // caret.
  EXPECT_EQ(v.rows[0].caret_glyph, theme::icon::CARET_DOWN.utf8);
  // Blank search: collapsed, no rooms listed.
  st.channel_search = " ";
  v = ui::decide_channel_list(s, st, {});
  // The opening by search leaves no trace: once the search is blank again, the channel is
  // collapsed as before.
  EXPECT_EQ(row(v, "channel#4")->caret_glyph, theme::icon::CARET_RIGHT.utf8);
  EXPECT_FALSE(row(v, "room#40"));
}

TEST(ChannelListDecide, LowerCasingIsFullUnicode) {
  state::StateSnapshot s;
  s.channel_list = {channel(1, "STRASSE"), channel(2, "Ёлка")};
  ui::ChannelListState st;
  // The capital Ё is outside ASCII, so a byte-wise lower-casing would leave it unchanged and miss
  // "Ёлка".
  st.channel_search = "ЁЛ";
  EXPECT_EQ(ids(s, ui::decide_channel_list(s, st, {}).visible), (std::vector<std::uint32_t>{2}));
  // The lower-case text may have another length than the input: ẞ takes three bytes in UTF-8 and ß
  // two, while İ grows from two bytes to three. Positions in one text therefore cannot be used in
  // the other.
  EXPECT_EQ(ui::lower_text("ẞ"), "ß");
  EXPECT_EQ(ui::lower_text("İ"), "i\xcc\x87");  // full mapping: i and the combining dot
}

TEST(ChannelRows, ClickOutcomes) {
  state::StateSnapshot s;
  s.own_account = 7;
  s.channel_list = {channel(1, "Штаб"), channel(2, "Тайная", true), channel(3, "Сохранённая", true),
                    channel(4, "Домик")};
  s.room_list = {room(40, 4, "Кухня")};
  ui::ChannelListInputs in;
  // All three names are saved, but "Тайная" has no password with it and "Пропавшая" has no channel
  // on the server. Each leads to another outcome of the click.
  in.prefs.subscribed = {"Тайная", "Сохранённая", "Пропавшая"};
  in.prefs.passwords = {{"Сохранённая", "pw3"}, {"Пропавшая", "pw9"}};
  ui::ChannelListState st;
  // A click leads to a command, a password prompt, or nothing. Being in the row's exact place
  // gives nothing, but from room 40 a click on its channel 4 is a real move and joins. A saved
  // password goes both into the command and into join_password with the channel's id. An absent
  // channel has no id to use, so it is joined by name.
  struct Case {
    const char* what;
    std::optional<std::uint32_t> current;
    std::string label;
    std::optional<net::NetCommand> command;
    std::optional<std::uint32_t> prompt;
    std::optional<std::pair<std::uint32_t, std::string>> join_password;
  };
  using net::cmd::JoinChannel;
  const Case cases[] = {
      {"public", std::nullopt, "channel#1", JoinChannel{std::nullopt, 1}, {}, {}},
      {"private without password: prompt only", std::nullopt, "channel#2", {}, 2u, {}},
      {"private with password", std::nullopt, "channel#3", JoinChannel{"pw3", 3}, {}, std::make_pair(3u, std::string("pw3"))},
      {"exact current: nothing", 1, "channel#1", {}, {}, {}},
      {"its channel from a room joins", 40, "channel#4", JoinChannel{std::nullopt, 4}, {}, {}},
      {"the current room: nothing", 40, "room#40", {}, {}, {}},
      {"saved absent channel", std::nullopt, "saved#Пропавшая",
       net::cmd::JoinChannelByName{"Пропавшая", "pw9"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.current_channel = c.current;
    // Channel 4 has to be expanded, otherwise room 40 would have no row to look up.
    st.expanded_channels = {4};
    const auto v = ui::decide_channel_list(s, st, in);
    const auto* r = row(v, c.label);
    // Stops the case if the row is missing, before the pointer is used.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->on_click.command, c.command);
    EXPECT_EQ(r->on_click.open_password_prompt, c.prompt);
    EXPECT_EQ(r->on_click.join_password, c.join_password);
    EXPECT_FALSE(r->on_click.toggle_favorite);
  }
  // A room from elsewhere joins without password.
  s.current_channel = 1;
  const auto v = ui::decide_channel_list(s, st, in);
  // The room is addressed by its own id, 40, and not by its channel's.
  EXPECT_EQ(row(v, "room#40")->on_click.command, (std::optional<net::NetCommand>(JoinChannel{std::nullopt, 40})));
  // Star: favourite only; caret: expansion only.
  EXPECT_EQ(row(v, "channel#4")->on_star.toggle_favorite, std::optional<std::string>("Домик"));
  // The star and the caret lie on the row, so their outcomes must not carry the row's join as
  // well.
  EXPECT_FALSE(row(v, "channel#4")->on_star.command);
  EXPECT_EQ(row(v, "channel#4")->on_caret.toggle_expanded, std::optional<std::uint32_t>(4));
  EXPECT_FALSE(row(v, "channel#4")->on_caret.command);
}

TEST(ChannelRows, LookOfCurrentOwnFavouriteUnread) {
  state::StateSnapshot s;
  s.own_account = 7;
  s.channel_list = {channel(1, "Штаб", false, 7, 3), channel(2, "Лес", false, std::nullopt, 0),
                    channel(3, "Поле", false, 7, 0)};
  s.current_channel = 1;
  // A channel counts as unread when its activity is above the mark up to which it was seen:
  // channel 2 has 10 against 5. Channel 1 has activity and no mark, so it would qualify too if it
  // were not the current one.
  s.channel_activity = {{2, 10}, {1, 10}};
  std::map<std::uint32_t, std::uint64_t> seen{{2, 5}};
  ui::ChannelListInputs in;
  in.prefs.favorite = "Лес";
  // The marks are passed by pointer, so the map has to outlive the calls that use these inputs.
  in.seen_marks = &seen;
  const auto v = ui::decide_channel_list(s, {}, in);
  const std::string crown(theme::icon::CROWN_SIMPLE.utf8);
  const auto* cur = row(v, "channel#1");
  // An own channel has the crown and a space in front of its number. With no users the number is
  // dropped and crown and space remain, while a channel that is not own then shows an empty text.
  EXPECT_EQ(cur->count_text, crown + " 3");
  EXPECT_EQ(cur->count_colour, theme::accent());
  EXPECT_EQ(cur->name_colour, theme::lighten(theme::accent()));
  // The fill is the background mixed with a fifth of the accent.
  EXPECT_EQ(cur->fill, std::optional<theme::Colour>(theme::mix(theme::Palette::BG, theme::accent(), 0.2f)));
  EXPECT_FALSE(cur->unread);  // highlighted current never shows the dot
  const auto* fav = row(v, "channel#2");
  EXPECT_TRUE(fav->unread);
  EXPECT_EQ(fav->count_text, "");
  EXPECT_EQ(fav->star_colour, theme::lighten(theme::accent()));
  EXPECT_EQ(fav->star_tooltip, "Убрать из избранного");
  const auto* own = row(v, "channel#3");
  EXPECT_EQ(own->count_text, crown + " ");
  EXPECT_EQ(own->star_colour, theme::fade(theme::Palette::MUTED, 0.6f));
  EXPECT_EQ(own->star_tooltip, "В избранное — канал встанет сразу под текущим");
  EXPECT_FALSE(own->unread);  // no mark
}

TEST(ChannelRows, TimerTexts) {
  const std::string hg(theme::icon::HOURGLASS.utf8);
  // A fixed time in milliseconds, so the results do not depend on when the test runs.
  const std::int64_t now = 1'700'000'000'000;
  // Below an hour the text is the whole minutes plus one: 59,999 ms gives 0 + 1 and 600,000 ms
  // gives 10 + 1, so "0м" does not occur. From an hour on, whole hours and then whole days are
  // shown without the extra one, which is why "60м" is followed by "1ч". The danger colour ends at
  // exactly ten minutes left.
  struct Case {
    bool temp;
    std::int64_t remaining;  // expires_at - now; expires_at 0 when INT64_MIN
    std::string text;
    theme::Colour colour;
  };
  const Case cases[] = {
      {false, 5'000, "", theme::Palette::MUTED},
      {true, INT64_MIN, hg, theme::Palette::MUTED},
      {true, -5'000, hg + " 1м", theme::Palette::DANGER},  // in the past: 0 remaining
      {true, 59'999, hg + " 1м", theme::Palette::DANGER},
      {true, 599'999, hg + " 10м", theme::Palette::DANGER},
      {true, 600'000, hg + " 11м", theme::Palette::MUTED},
      {true, 3'599'999, hg + " 60м", theme::Palette::MUTED},
      {true, 3'600'000, hg + " 1ч", theme::Palette::MUTED},
      {true, 86'399'999, hg + " 23ч", theme::Palette::MUTED},
      {true, 86'400'000, hg + " 1д", theme::Palette::MUTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.remaining));
    messages::RoomInfo r = room(1, 2, "x");
    r.temp = c.temp;
    // INT64_MIN stands in the table for a room without an end, which the room itself expresses as
    // 0. It is tested first, since adding it to the time would make no sense.
    r.expires_at = c.remaining == INT64_MIN ? 0 : static_cast<std::uint64_t>(now + c.remaining);
    const auto [text, colour] = ui::room_timer(r, now);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(colour, c.colour);
  }
}

TEST(ChannelRows, RoomTimerChangeInIsTheFirstMillisecondTheTimerLooksDifferent) {
  const std::int64_t now = 1'700'000'000'000;
  // Just above and below each edge of the text and the colour.
  for (std::int64_t remaining : {std::int64_t{60'000}, std::int64_t{60'001}, std::int64_t{61'234}, std::int64_t{599'999},
                                 std::int64_t{600'000}, std::int64_t{600'001}, std::int64_t{3'599'999},
                                 std::int64_t{3'600'000}, std::int64_t{3'600'001}, std::int64_t{7'654'321},
                                 std::int64_t{86'399'999}, std::int64_t{86'400'000}, std::int64_t{200'000'000}}) {
    SCOPED_TRACE(remaining);
    messages::RoomInfo r = room(1, 2, "x");
    r.temp = true;
    r.expires_at = static_cast<std::uint64_t>(now + remaining);
    // The wait ends one millisecond past the edge, because the edge still belongs to the older
    // text. With 60,000 ms left the text is "2м" and changes after 1 ms; with 61,234 left it takes
    // 1,235. With 3,600,000 left, "1ч" turns to "60м" after 1 ms.
    const auto in = ui::room_timer_change_in(r, now);
    ASSERT_TRUE(in.has_value());
    // A wait of zero would make a caller that schedules its next repaint by it repaint without
    // pause.
    ASSERT_GT(*in, 0);
    // The pair checks both sides of the moment: a millisecond earlier text and colour are still
    // the same, and at the moment itself at least one differs.
    EXPECT_EQ(ui::room_timer(r, now + *in - 1), ui::room_timer(r, now));
    EXPECT_NE(ui::room_timer(r, now + *in), ui::room_timer(r, now));
  }
  // Timers that never change again: not temporary, no end, the last minute, past the end.
  messages::RoomInfo plain = room(1, 2, "x");
  // A room that is not temporary has no timer text, so there is nothing that could change.
  EXPECT_FALSE(ui::room_timer_change_in(plain, now));
  plain.temp = true;
  EXPECT_FALSE(ui::room_timer_change_in(plain, now));
  // In the last minute the text is already "1м" in the danger colour, and past the end the
  // remaining time is held at 0, which gives the same. Hence no further change, even an hour
  // later.
  for (std::int64_t remaining : {std::int64_t{59'999}, std::int64_t{1}, std::int64_t{0}, std::int64_t{-5'000}}) {
    SCOPED_TRACE(remaining);
    plain.expires_at = static_cast<std::uint64_t>(now + remaining);
    EXPECT_FALSE(ui::room_timer_change_in(plain, now));
    EXPECT_EQ(ui::room_timer(plain, now + 3'600'000), ui::room_timer(plain, now));
  }
}

TEST(ChannelRows, RoomsVoiceFirstAndMenuOnlyForManagers) {
  state::StateSnapshot s;
  s.own_account = 7;
  s.channel_list = {channel(1, "Чужой", false, 8), channel(2, "Свой", false, 7)};
  messages::RoomInfo mine = room(12, 1, "моя", false);
  // The user owns this room but not the channel it is in, which is enough for a menu on it.
  mine.owner_acc = 7;
  s.room_list = {room(10, 1, "чат", false), room(11, 1, "голос", true), mine, room(20, 2, "своя")};
  ui::ChannelListState st;
  st.expanded_channels = {1, 2};
  auto v = ui::decide_channel_list(s, st, {});
  std::vector<std::string> labels;
  for (const auto& r : v.rows) labels.push_back(r.label);
  // The own channel 2 comes first with its room. Inside channel 1 the voice room 11 overtakes 10,
  // and the two chat rooms keep the server's order, 10 before 12; owning room 12 does not move it
  // up.
  EXPECT_EQ(labels, (std::vector<std::string>{"channel#2", "room#20", "channel#1", "room#11", "room#10", "room#12"}));
  EXPECT_TRUE(row(v, "room#20")->menu);   // own channel
  EXPECT_FALSE(row(v, "room#10")->menu);  // another's room in another's channel
  EXPECT_TRUE(row(v, "room#12")->menu);   // own room
  EXPECT_EQ(row(v, "room#10")->type_glyph, "#");
  EXPECT_EQ(row(v, "room#11")->type_glyph, theme::icon::SPEAKER_HIGH.utf8);
  // An administrator gets the menu on a room without owning the room or its channel.
  s.own_is_admin = true;
  v = ui::decide_channel_list(s, st, {});
  EXPECT_TRUE(row(v, "room#10")->menu);
}

TEST(ChannelRows, HitAreas) {
  // In a row from 0 to 300 the caret takes the first 16 points and the star the last 24, from 276
  // on. The edges themselves, 16.0 and 276.0, belong to the body. Without a caret the left part is
  // body too, so a click there joins instead of doing nothing.
  struct Case {
    float x;
    bool caret;
    ui::RowArea want;
  };
  const Case cases[] = {
      {15.9f, true, ui::RowArea::Caret}, {16.0f, true, ui::RowArea::Body}, {10, false, ui::RowArea::Body},
      {276.1f, true, ui::RowArea::Star}, {276.0f, true, ui::RowArea::Body}, {150, true, ui::RowArea::Body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ui::channel_row_area(c.x, 0, 300, c.caret), c.want);
  }
}

TEST(ChannelListDecide, PinDigits) {
  // Separators and blanks are dropped and the digits kept in order. The join button needs exactly
  // eight of them: nine are not cut down to eight, and four do not suffice. The field takes its
  // narrow width of 96 just when the button stands next to it.
  struct Case {
    const char* text;
    std::string digits;
    bool button;
  };
  const Case cases[] = {{"1234-5678", "12345678", true}, {" 12 34 56 78 ", "12345678", true},
                        {"123456789", "123456789", false}, {"1234", "1234", false}, {"", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ui::ChannelListState st;
    st.pin_input = c.text;
    // The snapshot is empty: the PIN part of the view does not depend on there being channels.
    const auto v = ui::decide_channel_list({}, st, {});
    EXPECT_EQ(v.pin.digits, c.digits);
    EXPECT_EQ(v.pin.button, c.button);
    EXPECT_EQ(v.pin.field_width, c.button ? 96.0f : 0.0f);
  }
}

// What a row shows, for comparing the kept rows with freshly made ones.
std::vector<std::string> shown(const ui::ChannelListView& v) {
  std::vector<std::string> out;
  // Joins the texts of a row into one line, so that a failed comparison prints something readable.
  // Colours are left out, and a command is recorded as present or absent without its content.
  for (const auto& r : v.rows)
    out.push_back(r.label + "|" + r.name + "|" + r.count_text + "|" + r.timer_text + "|" + r.caret_glyph + "|" +
                  (r.unread ? "u" : "") + (r.on_click.command ? "c" : ""));
  return out;
}

TEST(ChannelListDecide, RowsAreMadeAgainOnlyWhenWhatTheyShowMoved) {
  constexpr std::int64_t kNow = 1'700'000'000'000;
  // The rows are kept as long as nothing they depend on has moved. Values are compared after
  // clean-up, so a search that differs in case or blanks counts as the same. A revision of 0
  // carries no promise that equal numbers mean equal content, so the rows are then made again each
  // time.
  struct Case {
    const char* what;
    std::function<void(state::StateSnapshot&, ui::ChannelListState&, ui::ChannelListInputs&, std::map<std::uint32_t, std::uint64_t>&)>
        change;
    bool rebuilt;
  };
  using S = state::StateSnapshot;
  using St = ui::ChannelListState;
  using In = ui::ChannelListInputs;
  using Marks = std::map<std::uint32_t, std::uint64_t>;
  const Case cases[] = {
      {"nothing", [](S&, St&, In&, Marks&) {}, false},
      {"the PIN field", [](S&, St& st, In&, Marks&) { st.pin_input = "1234"; }, false},
      {"the clock, up to the room timer's next step", [](S&, St&, In& in, Marks&) { in.now_ms += 30'000; }, false},
      {"the search's case and spaces only", [](S&, St& st, In&, Marks&) { st.channel_search = "  ЛЕС "; }, false},
      {"a new revision", [](S& s, St&, In&, Marks&) {
         s.revision = 8;
         s.channel_list.push_back(channel(3, "Поле"));
       }, true},
      {"the search text", [](S&, St& st, In&, Marks&) { st.channel_search = "опу"; }, true},
      {"a snapshot made by hand", [](S& s, St&, In&, Marks&) { s.revision = 0; }, true},
      {"the favourite", [](S&, St&, In& in, Marks&) { in.prefs.favorite = "Лес"; }, true},
      {"a channel opened", [](S&, St& st, In&, Marks&) { st.expanded_channels.insert(1); }, true},
      {"a read mark", [](S&, St&, In&, Marks& m) { m[20] = 5; }, true},
      {"an emblem asked for", [](S&, St& st, In&, Marks&) { st.emblem_requested[1] = 3; }, true},
      {"the clock, at the room timer's next step", [](S&, St&, In& in, Marks&) { in.now_ms += 30'001; }, true},
      {"the clock, back", [](S&, St&, In& in, Marks&) { in.now_ms -= 1; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    S s;
    // Any number but 0 will do; it marks the snapshot as one whose changes can be told by the
    // revision.
    s.revision = 7;
    s.own_account = 9;
    s.current_channel = 2;
    s.channel_list = {channel(1, "Штаб"), channel(2, "Лес", false, std::nullopt, 3)};
    s.channel_activity[20] = 4;  // the room is unread
    auto timed = room(20, 2, "Опушка");
    timed.temp = true;
    // The remaining 1,830,000 ms read "31м". The text holds down to 1,800,000, so 30,000 ms later
    // the rows are still good, and 30,001 ms later they are out of date.
    timed.expires_at = static_cast<std::uint64_t>(kNow + 30 * 60'000 + 30'000);  // "31м" for 30 s more, then "30м"
    s.room_list = {timed, room(10, 1, "Вход")};
    St st;
    st.channel_search = "лес";
    Marks marks;
    In in;
    in.now_ms = kNow;
    // The case with the read mark changes the map behind this pointer while the pointer stays the
    // same, so the memory has to notice the content.
    in.seen_marks = &marks;
    ui::decide_channel_list(s, st, in);
    ASSERT_TRUE(st.rows_memo);
    // The first call has nothing to keep, so it counts as one build and sets the base for the
    // comparison below.
    EXPECT_EQ(st.rows_memo->builds, 1u);
    c.change(s, st, in, marks);
    const auto v = ui::decide_channel_list(s, st, in);
    // The counter shows what the rows alone cannot: whether they were kept or came out equal after
    // being made again.
    EXPECT_EQ(st.rows_memo->builds, c.rebuilt ? 2u : 1u);
    // Kept or made again, the rows are what a list without a memory makes.
    St fresh = st;
    // Drops the kept rows and the search index from the copy, so the next call has to work
    // everything out from the snapshot.
    fresh.rows_memo.reset();
    fresh.search_index.reset();
    const auto want = ui::decide_channel_list(s, fresh, in);
    EXPECT_EQ(shown(v), shown(want));
    EXPECT_EQ(ids(s, v.visible), ids(s, want.visible));
  }
}

class DrawChannelList : public ::testing::Test {
 protected:
  // Builds the function for one whole frame: decide, draw, apply, and keep the intents. It refers
  // to the fixture, so changes a test makes to the snapshot or the state take effect in the next
  // frame.
  std::function<void()> drawing() {
    return [this] {
      view = ui::decide_channel_list(snap, st, in);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 700));
      ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
      auto i = ui::draw_channel_list(ui.ctx(), view, st);
      ImGui::End();
      // Applied before the intents are moved into the list in the next line; after the move they
      // would be empty or unspecified.
      ui::apply_channel_list_intents(st, i);
      intents.push_back(std::move(i));
    };
  }
  // Gathers the commands of all frames since the list was last emptied. A click takes several
  // frames, so a command sent twice would show up here as two.
  std::vector<net::NetCommand> commands() const {
    std::vector<net::NetCommand> out;
    for (const auto& i : intents) out.insert(out.end(), i.commands.begin(), i.commands.end());
    return out;
  }
  void SetUp() override {
    snap.own_account = 7;
    snap.channel_list = {channel(1, "Штаб"), channel(2, "Лес")};
    snap.room_list = {room(20, 2, "Опушка")};
    // Two frames before each test, so that the items are registered at settled places and can be
    // clicked. What those frames reported is thrown away.
    ui.frame(drawing());
    ui.frame(drawing());
    intents.clear();
  }
  testui::HeadlessUi ui{300, 700};
  state::StateSnapshot snap;
  ui::ChannelListState st;
  ui::ChannelListInputs in;
  ui::ChannelListView view;
  // One entry for each drawn frame, in order. Tests empty it between gestures so that each check
  // sees its own gesture alone.
  std::vector<ui::ChannelListIntents> intents;
};

TEST_F(DrawChannelList, StarCaretAndRowEachDoOnlyTheirThing) {
  for (const char* l : {"channel#1", "channel#2", "star#1", "star#2", "caret#2", "channel_search", "pin_input"})
    EXPECT_TRUE(ui.ctx().items().find(l)) << l;
  EXPECT_FALSE(ui.ctx().items().find("caret#1"));  // no rooms
  const auto star = *ui.ctx().items().find("star#2"), rowr = *ui.ctx().items().find("channel#2");
  // The star occupies the row's last 24 points, the same strip that the hit areas assign to it.
  EXPECT_FLOAT_EQ(star.x1, rowr.x1);
  EXPECT_FLOAT_EQ(star.x0, rowr.x1 - 24);

  ASSERT_TRUE(ui.click("star#2", drawing()));
  std::vector<std::string> toggled;
  // Looks through all frames of the click, since a toggle reported twice would cancel itself out
  // and go unnoticed in the final state.
  for (const auto& i : intents)
    if (i.toggle_favorite) toggled.push_back(*i.toggle_favorite);
  EXPECT_EQ(toggled, (std::vector<std::string>{"Лес"}));  // once, for that channel
  EXPECT_TRUE(st.expanded_channels.empty());
  EXPECT_TRUE(commands().empty());
  intents.clear();

  ASSERT_TRUE(ui.click("caret#2", drawing()));
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(st.expanded_channels, (std::set<std::uint32_t>{2}));
  // The caret's intent is applied after drawing, so this frame is certain to include the room's
  // row.
  ui.frame(drawing());
  EXPECT_TRUE(ui.ctx().items().find("room#20"));
  intents.clear();

  ASSERT_TRUE(ui.click("room#20", drawing()));
  // The whole list is compared, which shows that the click on the room joined the room and did not
  // also join the channel above it.
  EXPECT_EQ(commands(), (std::vector<net::NetCommand>{net::cmd::JoinChannel{std::nullopt, 20}}));
  intents.clear();
  ASSERT_TRUE(ui.click("channel#1", drawing()));
  EXPECT_EQ(commands(), (std::vector<net::NetCommand>{net::cmd::JoinChannel{std::nullopt, 1}}));
}

TEST_F(DrawChannelList, PlusOpensTheCreateForm) {
  ASSERT_TRUE(ui.click("create_channel", drawing()));
  bool opened = false;
  // The intent is set in one of the click's frames and not necessarily in the last, so the flags
  // are combined.
  for (const auto& i : intents) opened = opened || i.open_create_channel;
  EXPECT_TRUE(opened);
  const auto plus = *ui.ctx().items().find("create_channel");
  // The window is 300 points wide; the button must stay inside it and lie in its right third.
  EXPECT_LE(plus.x1, 300.0f);
  EXPECT_GT(plus.x0, 200.0f);  // at the row's right end
}

TEST_F(DrawChannelList, PinEnterSendsTheDigitsAndEmptiesTheField) {
  ASSERT_TRUE(ui.type_into("pin_input", "1234-5678", drawing()));
  // The view is decided before the field is drawn, so this frame makes certain that the typed
  // digits have reached the button and the field's width.
  ui.frame(drawing());
  EXPECT_TRUE(ui.ctx().items().find("pin_join"));
  // The field gives up width to the button as soon as there are eight digits.
  EXPECT_FLOAT_EQ(ui.ctx().items().find("pin_input")->x1 - ui.ctx().items().find("pin_input")->x0, 96.0f);
  ui.key(uictx::Key::Enter);
  ui.frame(drawing());
  // One command with the bare digits; the hyphen that was typed does not get into it.
  EXPECT_EQ(commands(), (std::vector<net::NetCommand>{net::cmd::JoinByPin{"12345678"}}));
  EXPECT_EQ(st.pin_input, "");
}

TEST_F(DrawChannelList, NineDigitsHaveNoButtonAndEnterDoesNothing) {
  ASSERT_TRUE(ui.type_into("pin_input", "123456789", drawing()));
  ui.frame(drawing());
  EXPECT_FALSE(ui.ctx().items().find("pin_join"));
  ui.key(uictx::Key::Enter);
  ui.frame(drawing());
  EXPECT_TRUE(commands().empty());
  // The text stays in the field, so the user can correct it. It is emptied just when a PIN was
  // sent.
  EXPECT_EQ(st.pin_input, "123456789");
}

TEST_F(DrawChannelList, TypingASearchFiltersInTheSameFrame) {
  ASSERT_TRUE(ui.type_into("channel_search", "опуш", drawing()));
  EXPECT_EQ(st.channel_search, "опуш");
  // One more frame, so that the items looked up below belong to a frame drawn with the whole
  // search text.
  ui.frame(drawing());
  EXPECT_FALSE(ui.ctx().items().find("channel#1"));
  EXPECT_TRUE(ui.ctx().items().find("channel#2"));
  EXPECT_TRUE(ui.ctx().items().find("room#20"));  // expanded by the search
}

// The rows a frame drew, top to bottom, with where they were drawn.
struct DrawnRow {
  // The label is what ties a drawn item to the row of the view it stands for.
  std::string label;
  uictx::ItemRect rect;
  uictx::ItemRect box;  // the scroll area's visible box
};
// Picks the rows out of the registered items by the beginning of their labels; stars, carets and
// the input fields have other prefixes and drop out. The result is sorted by height on the screen,
// so it does not rely on the order in which items were registered.
std::vector<DrawnRow> drawn_rows(uictx::Context& ctx) {
  std::vector<DrawnRow> out;
  for (const auto& i : ctx.items().all())
    if (i.label.rfind("channel#", 0) == 0 || i.label.rfind("room#", 0) == 0 || i.label.rfind("saved#", 0) == 0)
      out.push_back({i.label, i.rect, i.place.box});
  std::sort(out.begin(), out.end(), [](const DrawnRow& a, const DrawnRow& b) { return a.rect.y0 < b.rect.y0; });
  return out;
}
// Reduces the drawn rows to their labels, for comparison with an expected order.
std::vector<std::string> labels(const std::vector<DrawnRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}
// Each drawn row starts where the one above it ended, one item spacing down.
void expect_stacked(const std::vector<DrawnRow>& rows, float spacing) {
  // Starts at the second row, so a list of one row or none passes without a check. Half a point is
  // allowed for rounding.
  for (std::size_t k = 1; k < rows.size(); ++k)
    EXPECT_NEAR(rows[k].rect.y0, rows[k - 1].rect.y1 + spacing, 0.5f) << rows[k - 1].label << " then " << rows[k].label;
}

// The list as App draws it: a snapshot whose revision moves with every
// change of State, so the rows are kept between frames and only made again
// when what they show moved.
class KeptChannelRows : public ::testing::Test {
 public:
  // Members are public here because the cases below change the fixture through a reference to it
  // from lambdas, where protected members would be out of reach.
  std::function<void()> drawing() {
    return [this] {
      view = ui::decide_channel_list(snap, st, in);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 500));
      ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
      // Read inside the window, from the style in force while the rows are drawn; the checks need
      // it to work out where the next row begins.
      spacing = ImGui::GetStyle().ItemSpacing.y;
      auto i = ui::draw_channel_list(ui.ctx(), view, st);
      ImGui::End();
      ui::apply_channel_list_intents(st, i);
    };
  }
  // A change made between frames is decided in the first one, and the second lets the layout come
  // to rest before positions are compared.
  void settle() {
    ui.frame(drawing());
    ui.frame(drawing());
  }
  testui::HeadlessUi ui{300, 500};
  state::StateSnapshot snap;
  ui::ChannelListState st;
  ui::ChannelListInputs in;
  ui::ChannelListView view;
  float spacing = 0;
};

TEST_F(KeptChannelRows, ARenameAFilterACollapseAndANewChannelShowInTheNextFrame) {
  // Each case starts from the same list with channel 2 expanded and 1 current. Changes to the
  // snapshot raise the revision as State would; changes to the search or the expansion do not and
  // have to be noticed by themselves. A search also filters the current channel, so "пол" leaves
  // channel 3 alone.
  struct Case {
    const char* what;
    std::function<void(KeptChannelRows&)> change;
    std::vector<std::string> rows;  // drawn, top to bottom
    std::string name_of_2;          // the name channel#2's row shows ("" : no such row)
    bool rebuilt;
  };
  const Case cases[] = {
      {"nothing", [](KeptChannelRows&) {}, {"channel#1", "channel#2", "room#20", "room#21", "channel#3"}, "Лес", false},
      {"channel 2 renamed",
       [](KeptChannelRows& t) {
         t.snap.channel_list[1].name = "Бор";
         ++t.snap.revision;
       },
       {"channel#1", "channel#2", "room#20", "room#21", "channel#3"}, "Бор", true},
      {"the search text", [](KeptChannelRows& t) { t.st.channel_search = "пол"; }, {"channel#3"}, "", true},
      {"a room's name searched", [](KeptChannelRows& t) { t.st.channel_search = "вход"; }, {"channel#2", "room#21"}, "Лес",
       true},
      {"channel 2 collapsed with its caret",
       [](KeptChannelRows& t) { ASSERT_TRUE(t.ui.click("caret#2", t.drawing())); },
       {"channel#1", "channel#2", "channel#3"}, "Лес", true},
      {"a channel added",
       [](KeptChannelRows& t) {
         t.snap.channel_list.push_back(channel(4, "Река"));
         ++t.snap.revision;
       },
       {"channel#1", "channel#2", "room#20", "room#21", "channel#3", "channel#4"}, "Лес", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    snap = {};
    snap.revision = 5;
    snap.own_account = 7;
    snap.current_channel = 1;
    snap.channel_list = {channel(1, "Штаб"), channel(2, "Лес"), channel(3, "Поле")};
    snap.room_list = {room(20, 2, "Опушка"), room(21, 2, "Вход", false)};
    // Resetting the state also drops the rows kept from the case before.
    st = {};
    st.expanded_channels = {2};
    settle();
    // Taken after the list has settled, so that builds from the set-up do not count.
    const std::uint64_t builds = st.rows_memo->builds;
    // An ASSERT that fails inside a change leaves just that lambda; the checks below still run and
    // report.
    c.change(*this);
    settle();
    // More than before is enough, because several frames are drawn after a change and the number
    // of builds among them is not what matters here.
    EXPECT_EQ(st.rows_memo->builds > builds, c.rebuilt);
    const auto rows = drawn_rows(ui.ctx());
    EXPECT_EQ(labels(rows), c.rows);
    expect_stacked(rows, spacing);
    const ui::ChannelRowView* two = view.rows.find("channel#2");
    // A missing row is compared as an empty name, so one field in the table covers both the
    // renamed and the filtered channel.
    EXPECT_EQ(two ? two->name : "", c.name_of_2);
    // What a list that keeps nothing shows for the same frame.
    ui::ChannelListState fresh = st;
    // The copy loses its kept rows and search index, while the original keeps them for the frames
    // that follow.
    fresh.rows_memo.reset();
    fresh.search_index.reset();
    EXPECT_EQ(shown(view), shown(ui::decide_channel_list(snap, fresh, in)));
  }
}

// A long list draws the stretch of rows its scroll area shows, each at
// the place it has in the whole list: from the top, scrolled into the
// middle and at the very end.
TEST_F(KeptChannelRows, ALongListDrawsTheRowsInViewAtTheirPlaces) {
  // A revision other than 0 is needed for the rows to be kept between frames.
  snap.revision = 1;
  snap.own_account = 7;
  for (std::uint32_t id = 1; id <= 400; ++id) {
    snap.channel_list.push_back(channel(id, "Канал " + std::to_string(id)));
    if (id % 3 == 0) {
      // Every third channel gets a room, with an id above 1000 so that it cannot clash with a
      // channel's. Together with the saved name this makes 400 + 133 + 1 = 534 rows.
      snap.room_list.push_back(room(1000 + id, id, "Комната " + std::to_string(id)));
      st.expanded_channels.insert(id);  // rows of both heights, mixed
    }
  }
  in.prefs.subscribed = {"Ушедший"};  // a saved row at the end, of its own height
  settle();
  // The drawn rows of the last frame and where the first is in the list.
  std::size_t at = 0;
  std::vector<DrawnRow> rows;
  // Reads the last drawn frame and leaves the rows and the index of the first one in the outer
  // variables, which the checks between the scrolls then use.
  auto check = [&](const char* where) {
    SCOPED_TRACE(where);
    rows = drawn_rows(ui.ctx());
    ASSERT_FALSE(rows.empty());
    // Out of 534 rows fewer than 30 may be drawn; a view of 500 points has no room for more.
    EXPECT_LT(rows.size(), 30u) << "only what is in view";
    expect_stacked(rows, spacing);
    // The drawn rows are a stretch of the list's rows, in its order.
    const ui::ChannelRowView* first = view.rows.find(rows.front().label);
    ASSERT_TRUE(first);
    // The distance from the first row gives the index, which works because the rows lie next to
    // each other in memory.
    at = static_cast<std::size_t>(first - &view.rows[0]);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      // Checked before the view is read at that index; leaving the lambda here avoids a read past
      // the end.
      ASSERT_LT(at + k, view.rows.size());
      EXPECT_EQ(rows[k].label, view.rows[at + k].label);
    }
    // They cover the scroll area's view, and no row that meets it is left out.
    const auto box = rows.front().box;
    // The first drawn row reaches up to the top of the view, so there is no gap above it.
    EXPECT_LE(rows.front().rect.y0, box.y0 + 0.5f);
    // One spacing above the first drawn row is where the skipped row ends. If that were inside the
    // view, a visible row would have been left out.
    if (at > 0) EXPECT_LE(rows.front().rect.y0 - spacing, box.y0 + 0.5f) << "the row above would meet the view";
    // At the lower edge the same is asked, except at the end of the list, where no further row
    // exists to fill the view.
    if (at + rows.size() < view.rows.size()) EXPECT_GE(rows.back().rect.y1, box.y1 - 0.5f);
  };
  check("at the top");
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(rows.front().label, "channel#1");
  // The wheel over a row in the middle of the view, inside the scroll area.
  auto wheel = [&](float notches) {
    // The rows are read anew for each turn, since the one under the pointer changes with
    // scrolling. The middle one is well inside the scroll area, so the wheel reaches it and not
    // something else.
    const auto now = drawn_rows(ui.ctx());
    return !now.empty() && ui.wheel(now[now.size() / 2].label, notches, drawing());
  };
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(wheel(-3));
  // Lets the last turn of the wheel show in the rows before they are measured.
  ui.frame(drawing());
  check("in the middle");
  // Rows must be skipped on both sides here, so that the space for undrawn rows is tried above and
  // below at once.
  EXPECT_GT(at, 20u);
  EXPECT_LT(at + rows.size(), view.rows.size());
  // Far more scrolling than the list is long; the position stops at the end, and the surplus turns
  // must not move it past that.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(wheel(-20));
  ui.frame(drawing());
  check("at the end");
  // The drawn stretch ends with the list's last row, so nothing remains below it.
  EXPECT_EQ(at + rows.size(), view.rows.size());
  EXPECT_EQ(rows.back().label, "saved#Ушедший");
  // The list's last row ends at the bottom of the view: the space kept for
  // the rows not drawn is the height they have.
  EXPECT_NEAR(rows.back().rect.y1, rows.back().box.y1, ui::kChannelRowHeight);
  // The last row also must not hang out below the view, or its lower part could not be reached by
  // scrolling.
  EXPECT_LE(rows.back().rect.y1, rows.back().box.y1 + 0.5f);
}

}  // namespace
