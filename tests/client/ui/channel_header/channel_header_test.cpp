// The channel header: the row's decide tables (search, the DM button, the
// channel buttons in a room and without a channel, every proxy globe row,
// the server box's widths and name cuts), the title line and room
// information, the emblem icon's requests over many frames, the
// voice-state chip and the header's menu bodies; gestures on the headless GUI.

#include "ui/channel_header/channel_header.h"

#include <gtest/gtest.h>

#include <variant>

#include "headless_ui.h"
#include "imgui.h"
#include "theme/icons.h"
#include "ui/channel_header/menu_bodies.h"

namespace {

namespace ic = theme::icon;
using theme::Palette;
// The accent is an input to the decide functions, so a table row that expects it compares against
// this very value.
constexpr theme::Colour kAccent = theme::from_hex(0x46C46E);

// Sets id and name and leaves the other fields at their defaults; tests that need a password or an
// emblem set it on the snapshot afterwards.
messages::ChannelInfo channel(std::uint32_t id, std::string name) {
  messages::ChannelInfo c;
  c.id = id;
  c.name = std::move(name);
  return c;
}

// The name is derived from the id, so room 11 is called "Комната 11". A room with voice false is a
// chat-only one, which the chip's table relies on.
messages::RoomInfo room(std::uint32_t id, std::uint32_t parent, bool voice, bool temp = false) {
  messages::RoomInfo r;
  r.id = id;
  r.parent = parent;
  r.name = "Комната " + std::to_string(id);
  r.voice = voice;
  r.temp = temp;
  return r;
}

// The last argument may be a channel id or a room id: a user inside room 11 carries 11, not the
// parent's 10, and the user counts depend on that.
messages::UserInfo user(std::uint64_t id, std::string nick, std::uint32_t in) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  u.channel_id = in;
  return u;
}

// A server with channels 10 ("Штаб") and 20 ("Лобби"), room 11 in 10.
state::StateSnapshot base() {
  state::StateSnapshot s;
  // Channel 20 is put in front of 10 on purpose or not, but the order matters below: channel 10 is
  // channel_list[1], and the tests reach it by that index.
  s.channel_list = {channel(20, "Лобби"), channel(10, "Штаб")};
  s.room_list = {room(11, 10, true)};
  return s;
}

// The default width of 1200 lies above the 960 step of the server box. The known servers stay
// empty and escape stays unset unless a test fills them.
ui::ChannelHeaderInputs inputs(float width = 1200) {
  ui::ChannelHeaderInputs in;
  in.width = width;
  in.accent = kAccent;
  in.last_server = "203.0.113.5:7000";
  return in;
}

// The configuration belongs to channel 10, the one the globe table asks about. Login and password
// default to empty, which counts as a proxy without authentication.
state::ChannelProxyState proxy(std::string host, std::uint16_t port, std::string login = "", std::string pass = "") {
  state::ChannelProxyState p;
  p.channel_id = 10;
  p.cfg.host = std::move(host);
  p.cfg.port = port;
  p.cfg.login = std::move(login);
  p.cfg.password = std::move(pass);
  return p;
}

// A window wide enough for the whole row.
void begin() {
  // Fixes place and size before Begin, so the layout does not depend on the content. The caller
  // must close the window with ImGui::End in the same frame.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1240, 300));
  ImGui::Begin("w");
}

// Copies out the commands of one type, in the order they were queued. The variant's other
// alternatives are skipped, so a test can count one kind of request without caring what else the
// frame sent.
template <class T>
std::vector<T> of_kind(const std::vector<net::NetCommand>& cmds) {
  std::vector<T> out;
  for (const auto& c : cmds)
    if (auto* p = std::get_if<T>(&c)) out.push_back(*p);
  return out;
}

// ---------------------------------------------------------------- the row

TEST(ChannelHeader, SearchButtonOrFieldByOpenFlagAndText) {
  // Text alone is enough to show the field: a closed search that still holds "рейд" is drawn as a
  // field with the closing X, and the magnifying glass needs both a closed flag and an empty text.
  struct Case {
    const char* name;
    bool open;
    std::string text;
    bool field;
    std::string label, hover;
  };
  const Case cases[] = {
      {"closed, empty", false, "", false, std::string(ic::MAGNIFYING_GLASS.utf8), "Поиск по переписке"},
      {"closed with text", false, "рейд", true, std::string(ic::X.utf8), "Закрыть поиск"},
      {"open, empty", true, "", true, std::string(ic::X.utf8), "Закрыть поиск"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ChannelHeaderState st;
  ui::EmblemVersions emblems;
    st.search_open = c.open;
    st.search_text = c.text;
    // The decision is a plain function of its arguments, so the table runs without a GUI or a
    // frame.
    const auto v = ui::decide_channel_header(base(), st, {}, inputs());
    EXPECT_EQ(v.search_field, c.field);
    EXPECT_EQ(v.search.label, c.label);
    EXPECT_EQ(v.search.hover, c.hover);
  }
}

TEST(ChannelHeader, SearchOpensClearingDmsAndEscapeInTheFocusedFieldClosesIt) {
  testui::HeadlessUi ui;
  const auto s = base();
  ui::ChannelHeaderState st;
  ui::EmblemVersions emblems;
  // Both start out set, so that opening the search can be seen to clear the list flag and the
  // chosen partner.
  bool dm_list_open = true;
  std::optional<std::uint64_t> dm_peer = 77;
  bool escape = false;
  // Overwritten by each frame; after a click it holds the intents of the last frame that click
  // drew.
  ui::ChannelHeaderIntents last;
  auto draw = [&] {
    begin();
    // The inputs are built anew in each frame so that the current value of the escape flag gets
    // in.
    auto in = inputs();
    in.escape = escape;
    last = ui::draw_channel_header_row(ui.ctx(), s, st, emblems, in, {});
    // Drawing reports intents and this call turns them into state. It runs after the row was
    // drawn, so a button that becomes a field does so in the following frame.
    ui::apply_channel_header(st, emblems, dm_list_open, dm_peer, last);
    ImGui::End();
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("header_search", draw));
  EXPECT_TRUE(st.search_open);
  EXPECT_FALSE(dm_list_open);
  EXPECT_FALSE(dm_peer.has_value());
  ui.frame(draw);  // the field appears and takes the focus
  // The focus request is used up by the frame that draws the field. Left pending, it would be made
  // again in later frames and could pull the focus back from another item.
  EXPECT_FALSE(st.search_focus_pending);
  ASSERT_TRUE(ui.ctx().items().find("header_search_field").has_value());
  ui.frame(draw);  // ImGui hands the requested focus over in the frame after
  ui.type_text("штаб");
  // Typed characters are queued input; it takes a drawn frame for the field to read them.
  ui.frame(draw);
  EXPECT_EQ(st.search_text, "штаб");
  // An Escape while the field has no focus leaves it.
  ASSERT_TRUE(ui.click("header_media", draw));
  // The click on the media button serves two ends: it takes the focus away from the search field
  // and it opens the media view.
  EXPECT_TRUE(st.media_view_open);
  // Just the frame's flag is raised here, with no key sent to ImGui, and the unfocused field must
  // keep both its open state and its text.
  escape = true;
  ui.frame(draw);
  EXPECT_TRUE(st.search_open);
  EXPECT_EQ(st.search_text, "штаб");
  // Focused again, the frame's Escape empties and closes it.
  escape = false;
  ASSERT_TRUE(ui.click("header_search_field", draw));
  // The key goes to ImGui's own input while the flag set next is what the row receives through its
  // inputs; a real key press would show up in both.
  ui.key(uictx::Key::Escape);
  escape = true;
  ui.frame(draw);
  EXPECT_TRUE(last.close_search);
  EXPECT_FALSE(st.search_open);
  // The text has to go together with the flag: with text left over, the rule from the first table
  // would go on drawing the field.
  EXPECT_EQ(st.search_text, "");
  escape = false;
  // The closing was applied after the previous frame was drawn, so one more frame is needed before
  // the button is registered again.
  ui.frame(draw);
  EXPECT_TRUE(ui.ctx().items().find("header_search").has_value());
}

TEST(ChannelHeader, DmButtonShowsTheUnreadSumInAccent) {
  // The label is the icon, two spaces and the sum over the partners, so 2 and 3 give "  5". A sum
  // of zero looks the same as having no partners: the bare icon in the muted colour.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> unread;
    std::string label;
    theme::Colour colour;
  };
  const std::string icon(ic::CHAT_CIRCLE_TEXT.utf8);
  const Case cases[] = {
      {"2 + 3", {2, 3}, icon + "  5", kAccent},
      {"none unread", {0, 0}, icon, Palette::MUTED},
      {"no partners", {}, icon, Palette::MUTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base();
    for (auto n : c.unread) {
      messages::DmPeer p;
      // Only the unread number is set, since the button depends on the sum and not on who the
      // partners are.
      p.unread = n;
      s.dm_peers.push_back(p);
    }
    const auto b = ui::decide_dm_button(s, kAccent);
    EXPECT_EQ(b.label, c.label);
    EXPECT_EQ(b.colour, c.colour);
    EXPECT_EQ(b.hover, "Личные сообщения");
  }
}

TEST(ChannelHeader, InsideARoomTheChannelButtonsNameTheParent) {
  testui::HeadlessUi ui;
  auto s = base();
  // The current id is the room's, 11. The header has to resolve it to the parent channel 10 before
  // it can name a channel or address a request.
  s.current_channel = 11;
  ui::ChannelHeaderState st;
  ui::EmblemVersions emblems;
  const auto v = ui::decide_channel_header(s, st, {}, inputs());
  ASSERT_TRUE(v.channel.has_value());
  EXPECT_EQ(*v.channel, 10u);
  ASSERT_TRUE(v.menu.has_value());
  EXPECT_EQ(v.menu->heading, "Штаб");
  // No proxy is configured and none is running, so the globe's click asks for the settings panel,
  // and it does so for the parent and not for room 11.
  EXPECT_EQ(v.globe.on_click.proxy_panel, std::optional<std::uint32_t>(10));

  bool dm = false;
  std::optional<std::uint64_t> peer;
  ui::ChannelHeaderIntents last;
  auto draw = [&] {
    begin();
    last = ui::draw_channel_header_row(ui.ctx(), s, st, emblems, inputs(), {});
    ui::apply_channel_header(st, emblems, dm, peer, last);
    ImGui::End();
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("header_pin", draw));
  // One click yields two things: the dialog to open for channel 10 and the command that fetches
  // its PIN. The comparison with a one-element vector also shows that the request is not sent
  // twice in that frame.
  EXPECT_EQ(last.pin_dialog_channel, std::optional<std::uint32_t>(10));
  EXPECT_EQ(of_kind<net::cmd::RequestChannelPin>(last.commands),
            (std::vector<net::cmd::RequestChannelPin>{{10, false}}));
  ASSERT_TRUE(ui.click("header_proxy", draw));
  EXPECT_EQ(last.proxy.proxy_panel, std::optional<std::uint32_t>(10));
  // Opening the panel and switching the proxy exclude each other in this click; with nothing
  // configured there is nothing to switch on.
  EXPECT_FALSE(last.proxy.proxy_switch.has_value());
  ASSERT_TRUE(ui.click("header_channel_menu", draw));
  // The click opens the popup, and this further frame makes sure that its entries are drawn and
  // registered under "menu:" plus their label.
  ui.frame(draw);
  EXPECT_TRUE(ui.ctx().items().find("menu:Копировать ссылку").has_value());
}

TEST(ChannelHeader, WithoutAChannelNoMenuNoPinAndAWantsOnGlobeRequestsNothing) {
  testui::HeadlessUi ui;
  auto s = base();  // no current channel
  ui::ChannelHeaderState st;
  ui::EmblemVersions emblems;
  const auto v = ui::decide_channel_header(s, st, {}, inputs());
  EXPECT_FALSE(v.channel || v.menu || v.menu_button || v.pin_button);
  // The globe still says that it wants the proxy on, but without a channel it has no panel to open
  // and nothing to switch, so its request stays empty.
  EXPECT_TRUE(v.globe.wants_on);
  EXPECT_EQ(v.globe.on_click, ui::ProxyRequests{});

  // A current id not in the channel list shows no channel buttons either.
  s.current_channel = 99;
  // An id that matches neither a channel nor a room resolves to no channel, and the result is the
  // same as with no current id.
  EXPECT_FALSE(ui::decide_channel_header(s, st, {}, inputs()).menu_button);
  // Cleared again so that the drawn half of the test runs without a channel.
  s.current_channel.reset();

  bool dm = false;
  std::optional<std::uint64_t> peer;
  ui::ChannelHeaderIntents last;
  auto draw = [&] {
    begin();
    // The intents are kept but not applied inside the frame. The test applies them once at the
    // end, so the toggle below flips the flag exactly one time.
    last = ui::draw_channel_header_row(ui.ctx(), s, st, emblems, inputs(), {});
    ImGui::End();
  };
  ui.frame(draw);
  EXPECT_FALSE(ui.ctx().items().find("header_pin").has_value());
  EXPECT_FALSE(ui.ctx().items().find("header_channel_menu").has_value());
  // The globe is there to be clicked even without a channel; what is checked is that the click
  // asks for nothing.
  ASSERT_TRUE(ui.click("header_proxy", draw));
  EXPECT_EQ(last.proxy, ui::ProxyRequests{});
  ASSERT_TRUE(ui.click("header_dms", draw));
  EXPECT_TRUE(last.toggle_dm_list);
  ui::apply_channel_header(st, emblems, dm, peer, last);
  // The intent is a toggle, and from false it leads to an open list.
  EXPECT_TRUE(dm);
}

TEST(ChannelHeader, ProxyGlobeRows) {
  // The rules are tried in order. A running proxy is switched off whatever its configuration looks
  // like. A stopped one is switched on if it has a host, a port other than 0, and either no login
  // or a login with a password. Everything else opens the panel of channel 10. In the click column
  // the first value is the switch and the second the panel's channel.
  struct Case {
    const char* name;
    std::optional<state::ChannelProxyState> proxy;
    bool running;
    theme::Colour colour;
    std::string hover;
    bool wants_on;
    ui::ProxyRequests click;
  };
  const Case cases[] = {
      {"no configuration, idle", std::nullopt, false, Palette::MUTED, "Прокси канала: настроить", true, {std::nullopt, 10}},
      {"no configuration, running", std::nullopt, true, kAccent, "Прокси канала: настроить", false, {false, std::nullopt}},
      {"configured, running", proxy("198.51.100.1", 1080), true, kAccent,
       "Прокси включён (198.51.100.1). Нажми, чтобы выключить", false, {false, std::nullopt}},
      {"host empty", proxy("", 1080), false, Palette::MUTED, "Прокси канала не настроен — открыть настройки", true,
       {std::nullopt, 10}},
      {"port 0", proxy("198.51.100.1", 0), false, Palette::MUTED, "Прокси канала не настроен — открыть настройки", true,
       {std::nullopt, 10}},
      {"complete", proxy("198.51.100.1", 1080), false, Palette::MUTED, "Включить прокси канала (198.51.100.1)", true,
       {true, std::nullopt}},
      {"login without password", proxy("198.51.100.1", 1080, "ivan", ""), false, Palette::MUTED,
       "Включить прокси канала (198.51.100.1)", true, {std::nullopt, 10}},
      {"login and password", proxy("198.51.100.1", 1080, "ivan", "pw"), false, Palette::MUTED,
       "Включить прокси канала (198.51.100.1)", true, {true, std::nullopt}},
      {"incomplete login, running", proxy("198.51.100.1", 1080, "ivan", ""), true, kAccent,
       "Прокси включён (198.51.100.1). Нажми, чтобы выключить", false, {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base();
    s.current_channel = 10;
    s.channel_proxy = c.proxy;
    // Whether the proxy runs is an argument of its own, so the table can combine a running proxy
    // with a missing or incomplete configuration.
    const auto g = ui::decide_proxy_globe(s, 10u, c.running, kAccent);
    EXPECT_EQ(g.button.label, std::string(ic::GLOBE.utf8));
    EXPECT_EQ(g.button.colour, c.colour);
    EXPECT_EQ(g.button.hover, c.hover);
    // The wish to switch on is the opposite of running, also in the rows where the click leads to
    // the panel instead.
    EXPECT_EQ(g.wants_on, c.wants_on);
    EXPECT_EQ(g.on_click, c.click);
  }
}

TEST(ChannelHeader, ServerBoxWidthAndNameCuts) {
  // The step lies at a row width of 960, which itself counts as wide: 959 gives 104 points and 960
  // gives 160. The two checks after it prove that the full header decision uses the same function.
  EXPECT_EQ(ui::server_box_width(959), 104);
  EXPECT_EQ(ui::server_box_width(960), 160);
  EXPECT_EQ(ui::decide_channel_header(base(), {}, {}, inputs(959)).server_box_width, 104);
  EXPECT_EQ(ui::decide_channel_header(base(), {}, {}, inputs(960)).server_box_width, 160);

  const std::vector<ui::KnownServer> known = {{"203.0.113.5:7000", "Очень длинное имя сервера"}};
  struct Case {
    const char* name;
    std::string last;
    float width;
    std::string expect;
  };
  const Case cases[] = {
      {"known, wide", "203.0.113.5:7000", 160, "Очень длинное и…"},
      {"known, 130 points", "203.0.113.5:7000", 130, "Очень длинное и…"},
      {"known, 129 points", "203.0.113.5:7000", 129, "Очень дли…"},
      {"unknown: its host", "198.51.100.20:7000", 160, "198.51.100.20"},
      {"unknown, narrow", "198.51.100.20:7000", 104, "198.51.10…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::decide_server_name(c.last, c.last, known, "", c.width), c.expect);
  }
  // The box draws its product title and the chooser, which lists the known servers.
  testui::HeadlessUi ui;
  ui::ChannelHeaderState st;
  ui::EmblemVersions emblems;
  ui::ChannelHeaderIntents last;
  // The lambda refers to this object, so changing its escape flag later affects the frames drawn
  // after the change.
  auto in = inputs(1000);
  in.known_servers = {{"203.0.113.5:7000", "Наш"}, {"198.51.100.9:7000", "Соседи"}};
  auto draw = [&] {
    begin();
    last = ui::draw_channel_header_row(ui.ctx(), base(), st, emblems, in, {});
    ImGui::End();
  };
  ui.frame(draw);
  const auto box = ui.ctx().items().find("header_product");
  ASSERT_TRUE(box.has_value());
  ASSERT_TRUE(ui.click("header_server", draw));
  // Gives the opened chooser a frame to draw its rows, which are registered under "server:" and
  // the full address.
  ui.frame(draw);
  ASSERT_TRUE(ui.click("server:198.51.100.9:7000", draw));
  // The pick is reported as the address, not as the display name "Соседи".
  EXPECT_EQ(last.pick_server, std::optional<std::string>("198.51.100.9:7000"));
  // Escape closes the open chooser without a pick; the next frames draw no list.
  ASSERT_TRUE(ui.click("header_server", draw));
  ui.frame(draw);
  // Proves that the list was open before Escape; otherwise its absence at the end would show
  // nothing.
  ASSERT_TRUE(ui.ctx().items().find("server:203.0.113.5:7000").has_value());
  in.escape = true;
  ui.frame(draw);
  EXPECT_FALSE(last.pick_server);
  // The flag stands for one key press, so it is lowered before the frames that check the result.
  in.escape = false;
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_FALSE(ui.ctx().items().find("server:203.0.113.5:7000").has_value()) << "the chooser stays open after Escape";
}

// ---------------------------------------------------------------- title line

TEST(ChannelTitle, RoomInfoTable) {
  // Typing names take the count's place. Without typers the count needs more than 70 points, so 70
  // drops it and 71 shows it. While a return to a channel is pending, the pause mark replaces
  // count, typing text, chip and lock.
  struct Case {
    const char* name;
    std::vector<std::string> typers;
    float width;
    std::optional<std::uint32_t> current;
    bool returning;
    std::optional<std::string> count, typing;
    bool paused, chip;
  };
  const std::string users(ic::USERS_THREE.utf8);
  const Case cases[] = {
      {"two typers, no count", {"A", "B"}, 400, 10, false, std::nullopt, "A, B печатает…", false, true},
      {"width 70: no count", {}, 70, 10, false, std::nullopt, std::nullopt, false, true},
      {"width 71: the count", {}, 71, 10, false, users + " 2", std::nullopt, false, true},
      {"a room counts only its own", {}, 400, 11, false, users + " 1", std::nullopt, false, true},
      {"no current channel: 0", {}, 400, std::nullopt, false, users + " 0", std::nullopt, false, true},
      {"returning: only the pause", {"A"}, 400, 10, true, std::nullopt, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base();
    s.current_channel = c.current;
    s.typing_nicks = c.typers;
    // Two users are in channel 10 itself, one in its room 11 and one in channel 20. The count
    // compares ids exactly, so channel 10 shows 2 and not 3, room 11 shows 1, and no current
    // channel gives 0.
    s.user_list = {user(1, "a", 10), user(2, "b", 10), user(3, "c", 11), user(4, "d", 20)};
    ui::TitleLineInputs in;
    in.title = "Штаб";
    s.channel_list[1].has_password = true;
    // A pointer into the snapshot's vector. It holds as long as the vector does not grow, so the
    // snapshot is filled before this point.
    in.channel = &s.channel_list[1];
    // A name in this field is what puts the title line into its returning state.
    if (c.returning) in.return_channel = "Штаб";
    const auto v = ui::decide_room_info(s, in, c.width);
    EXPECT_EQ(v.count, c.count);
    EXPECT_EQ(v.typing, c.typing);
    EXPECT_EQ(v.paused, c.paused);
    EXPECT_EQ(v.chip.has_value(), c.chip);
    // The channel has a password in all rows, so the lock depends here on the returning state
    // alone.
    EXPECT_EQ(v.lock, !c.returning);  // a password channel
  }
}

TEST(ChannelTitle, LockForAPasswordChannelHourglassForATemporaryRoom) {
  auto s = base();
  // The new room lands at index 1. It has to be added before its address is taken below, because
  // push_back may move the elements.
  s.room_list.push_back(room(12, 10, false, true));
  s.current_channel = 12;
  ui::TitleLineInputs in;
  in.channel = &s.channel_list[1];
  in.room = &s.room_list[1];
  // The lock follows the channel's password and the hourglass follows the room, so the two marks
  // are independent and can stand side by side.
  auto v = ui::decide_room_info(s, in, 300);
  EXPECT_FALSE(v.lock);
  EXPECT_TRUE(v.hourglass);
  s.channel_list[1].has_password = true;
  v = ui::decide_room_info(s, in, 300);
  EXPECT_TRUE(v.lock);

  // Drawn: the marks, the chip and the title registered; the pause hides them.
  testui::HeadlessUi ui;
  in.title = "Штаб";
  // The window is far wider than the 70 points the count needs and nobody is typing, so the count
  // is expected among the marks.
  ui.frame([&] {
    begin();
    ui::draw_channel_title_line(ui.ctx(), s, in);
    ImGui::End();
  });
  for (const char* item : {"channel_title", "room_lock", "room_temporary", "voice_chip", "room_count"})
    EXPECT_TRUE(ui.ctx().items().find(item).has_value()) << item;
  in.return_channel = "Штаб";
  ui.frame([&] {
    begin();
    ui::draw_channel_title_line(ui.ctx(), s, in);
    ImGui::End();
  });
  // The pause is checked to be present as well, so the missing marks below cannot be explained by
  // a title line that drew nothing.
  EXPECT_TRUE(ui.ctx().items().find("room_paused").has_value());
  for (const char* item : {"room_lock", "room_temporary", "voice_chip", "room_count"})
    EXPECT_FALSE(ui.ctx().items().find(item).has_value()) << item;
}

TEST(ChannelTitle, EllipsizeCutsWholeCharactersToTheWidth) {
  testui::HeadlessUi ui;
  // Measuring text needs ImGui's current font, hence the checks run inside a frame.
  ui.frame([&] {
    begin();
    const std::string text = "Очень длинное название канала";
    EXPECT_EQ(ui::ellipsize(text, 10'000), text);
    // Room for five letters and the ellipsis, plus half a point so that rounding in the sum cannot
    // cost the last letter. Half a point is too little for the next character, the space.
    const float w = ImGui::CalcTextSize("Очень").x + ImGui::CalcTextSize("…").x + 0.5f;
    EXPECT_EQ(ui::ellipsize(text, w), "Очень…");
    // Even with no room at all the result is the ellipsis and not an empty string.
    EXPECT_EQ(ui::ellipsize(text, 0), "…");
    ImGui::End();
  });
}

// ---------------------------------------------------------------- voice chip

TEST(VoiceStateChip, RowsInOrder) {
  // The rows stand in order of precedence: a chat-only room, then off air, then deafened, then
  // muted, then plain on air. Rows set lower flags as well to prove the order; "off air" has both
  // deafened and muted set and still reads "Только чат". A clickable chip sends the opposite of
  // the present air state.
  struct Case {
    const char* name;
    bool chat_only_room, on_air, deafened, muted;
    std::string label;
    theme::Colour colour;
    bool clickable;
    std::optional<net::NetCommand> click;
  };
  const Case cases[] = {
      {"chat-only room beats every flag", true, true, true, true, "Без голоса", Palette::WARN, false, std::nullopt},
      {"off air", false, false, true, true, "Только чат", Palette::MUTED, true, net::cmd::SetVoiceActive{true}},
      {"on air, deafened", false, true, true, true, "Не слышу", Palette::DANGER, true, net::cmd::SetVoiceActive{false}},
      {"on air, muted", false, true, false, true, "Слушаю", kAccent, true, net::cmd::SetVoiceActive{false}},
      {"on air", false, true, false, false, "В эфире", Palette::ONLINE, true, net::cmd::SetVoiceActive{false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base();
    // Room 13 has no voice and is present in each case; which of the two rooms is current decides
    // whether the first rule applies.
    s.room_list.push_back(room(13, 10, false));
    s.current_channel = c.chat_only_room ? 13u : 11u;  // 11 is a voice room
    s.self_voice_active = c.on_air;
    s.self_muted = c.muted;
    // Being deafened is passed in separately, while muted and on air are read from the snapshot.
    const auto v = ui::decide_voice_state_notice(s, c.deafened, kAccent);
    EXPECT_EQ(v.label, c.label);
    EXPECT_EQ(v.colour, c.colour);
    EXPECT_EQ(v.clickable, c.clickable);
    EXPECT_EQ(v.on_click, c.click);
  }
}

TEST(VoiceStateChip, OffAirClickSendsVoiceActiveAndAChatOnlyClickNothing) {
  testui::HeadlessUi ui;
  auto s = base();
  // The user is in the channel itself here, not in a room, and the chip still offers to go on air.
  s.current_channel = 10;
  std::optional<net::NetCommand> got;
  auto draw = [&] {
    begin();
    // The result is assigned in each frame, so a frame without a click resets it to empty.
    got = ui::draw_voice_state_notice(ui.ctx(), ui::decide_voice_state_notice(s, false, kAccent));
    ImGui::End();
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("voice_chip", draw));
  EXPECT_EQ(got, std::optional<net::NetCommand>(net::cmd::SetVoiceActive{true}));
  s.room_list.push_back(room(13, 10, false));
  s.current_channel = 13;
  ui.frame(draw);
  // The chip remains a registered item that can be hit in a chat-only room; the click simply
  // yields no command.
  ASSERT_TRUE(ui.click("voice_chip", draw));
  EXPECT_FALSE(got.has_value());
}

// ---------------------------------------------------------------- emblem icon

TEST(EmblemIcon, OneRequestPerVersionOverManyFrames) {
  testui::HeadlessUi ui;
  auto s = base();
  // The emblem belongs to the channel, so from inside the room the request must name 10 and not
  // 11.
  s.current_channel = 11;  // a room of channel 10
  s.channel_list[1].has_emblem = true;
  s.channel_list[1].emblem_ver = 3;
  ui::ChannelHeaderState st;
  ui::EmblemVersions emblems;
  bool dm = false;
  std::optional<std::uint64_t> peer;
  // Two separate needs are collected over all frames: commands that fetch the emblem from the
  // server, and pictures that are wanted because the cache lacks them.
  std::vector<net::cmd::RequestChannelEmblem> sent;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
  ui::EmblemCache cache;  // empty: the picture is wanted every frame until App makes it
  ui::HeaderPictures pics;
  pics.emblems = ui::EmblemPictures(cache);
  auto draw = [&] {
    begin();
    auto out = ui::draw_channel_header_row(ui.ctx(), s, st, emblems, inputs(), pics);
    // Applying the intents records the version that was asked for. Without that record the next
    // frame would find the emblem unrequested and send the command again.
    ui::apply_channel_header(st, emblems, dm, peer, out);
    for (const auto& w : out.emblem.wanted_emblems) asked.emplace_back(w.channel, w.version);
    for (auto& c : of_kind<net::cmd::RequestChannelEmblem>(out.commands)) sent.push_back(c);
    ImGui::End();
  };
  for (int i = 0; i < 100; ++i) ui.frame(draw);
  // A hundred frames, one command: the request is tied to the version and not to the missing
  // picture.
  EXPECT_EQ(sent, (std::vector<net::cmd::RequestChannelEmblem>{{10}}));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), std::make_pair(10u, 3u));
  s.channel_list[1].emblem_ver = 4;
  for (int i = 0; i < 100; ++i) ui.frame(draw);
  // The command carries just the channel id, so the second request looks the same as the first;
  // what triggered it is the version going from 3 to 4.
  EXPECT_EQ(sent, (std::vector<net::cmd::RequestChannelEmblem>{{10}, {10}}));
  // The record now holds the newer version, which is what keeps the following frames quiet.
  EXPECT_EQ(emblems.at(10), 4u);
}

// The icon draws what the cache holds for the version shown; while it holds
// nothing for it, the draw shows the substitute and asks App for it.
TEST(EmblemIcon, DrawsTheCachedVersionAndWantsAnyOther) {
  testui::HeadlessUi ui;
  auto s = base();
  s.current_channel = 10;
  s.current_theme = 0;
  s.channel_list[1].has_emblem = true;
  s.channel_list[1].emblem_ver = 3;
  // A made-up texture whose id can be looked for in the draw data; no picture has to be decoded.
  auto tex = std::make_shared<uictx::Texture>();
  tex->id = 77;
  tex->width = tex->height = 44;
  // An entry pairs a version with a texture. An entry of the right version with a null texture
  // means that decoding failed: it is neither drawn nor wanted, because asking again would repeat
  // the same failure in each frame.
  struct Case {
    const char* what;
    std::optional<ui::EmblemCache::Entry> held;
    bool drawn;
    bool wanted;
  };
  const Case cases[] = {
      {"nothing held", std::nullopt, false, true},
      {"this version", ui::EmblemCache::Entry{3, tex}, true, false},
      {"an older version", ui::EmblemCache::Entry{2, tex}, false, true},
      {"this version failed to decode", ui::EmblemCache::Entry{3, nullptr}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cache and header state are new for each case, so nothing held or requested earlier carries
    // over.
    ui::EmblemCache cache;
    if (c.held) cache.entries[10] = *c.held;
    ui::HeaderPictures pics;
    pics.emblems = ui::EmblemPictures(cache);
    ui::ChannelHeaderState st;
    ui::EmblemVersions emblems;
    ui::ChannelHeaderIntents out;
    ui.frame([&] {
      begin();
      out = ui::draw_channel_header_row(ui.ctx(), s, st, emblems, inputs(), pics);
      ImGui::End();
    });
    bool drawn = false;
    // ImGui's draw data stays valid after the frame until the next one begins. A picture that was
    // really drawn appears as the texture of at least one draw command, which is stronger evidence
    // than the registered item.
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const auto& cmd : data->CmdLists[l]->CmdBuffer) drawn |= cmd.TextureId == tex->imgui_id();
    EXPECT_EQ(drawn, c.drawn);
    // The wanted entry names the version the snapshot shows, 3, also when the cache holds version
    // 2.
    const std::vector<ui::EmblemWanted> wanted = c.wanted ? std::vector<ui::EmblemWanted>{{10, 3}} : std::vector<ui::EmblemWanted>{};
    EXPECT_EQ(out.emblem.wanted_emblems, wanted);
  }
}

TEST(EmblemIcon, Substitutes) {
  // Without an emblem a voice room shows the speaker whatever the theme is, theme 0 shows "#", and
  // another theme its still icon. A channel with an emblem gets a substitute as well, for the
  // frames in which its texture is not there yet.
  struct Case {
    const char* name;
    std::uint32_t current;
    std::uint8_t theme;
    bool has_emblem;
    ui::EmblemSubstitute substitute;
  };
  const Case cases[] = {
      {"voice room without emblem: speaker", 11, 3, false, ui::EmblemSubstitute::Speaker},
      {"theme 0: #", 10, 0, false, ui::EmblemSubstitute::Hash},
      {"themed: the still icon", 10, 2, false, ui::EmblemSubstitute::ThemeStill},
      {"an emblem keeps its substitute for a missing texture", 10, 0, true, ui::EmblemSubstitute::Hash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base();
    s.current_channel = c.current;
    s.current_theme = c.theme;
    s.channel_list[1].has_emblem = c.has_emblem;
    // The room is handed over as a pointer, null when the current place is a channel.
    const messages::RoomInfo* r = c.current == 11 ? &s.room_list[0] : nullptr;
    // The record of requested versions is empty here, so an emblem that exists is due for a
    // request, and the last check in the loop relies on that.
    const auto v = ui::decide_channel_emblem_icon(s, {}, {}, r, false, 0);
    EXPECT_TRUE(v.icon);
    EXPECT_EQ(v.substitute, c.substitute);
    EXPECT_EQ(v.emblem.has_value(), c.has_emblem);
    EXPECT_EQ(v.request.has_value(), c.has_emblem);
  }
  auto s = base();
  s.current_channel = 10;
  // With the fifth argument true the icon is left out altogether.
  EXPECT_FALSE(ui::decide_channel_emblem_icon(s, {}, {}, nullptr, true, 0).icon);

  // Drawn without pictures: "#" for theme 0, the speaker in a voice room.
  testui::HeadlessUi ui;
  ui::ChannelHeaderState st;
  ui::EmblemVersions emblems;
  ui.frame([&] {
    begin();
    // The item is registered even though no pictures were passed in, so the header keeps its icon
    // area in that case.
    ui::draw_channel_header_row(ui.ctx(), s, st, emblems, inputs(), {});
    ImGui::End();
  });
  EXPECT_TRUE(ui.ctx().items().find("channel_emblem").has_value());
}

TEST(EmblemIcon, ThemeSheetPlaysSixteenFramesOfEightyMsWithRepaints) {
  auto s = base();
  s.current_channel = 10;
  s.current_theme = 2;
  ui::ChannelHeaderState st;
  ui::EmblemVersions emblems;
  // The animation belongs to theme 2, the current one, and started at second 5.0; the table's
  // times count from there.
  st.theme_animation = ui::ThemeIconAnimation{2, 5.0};
  // Sixteen frames of 80 ms last 1.28 s. At 5.081 the elapsed 0.081 s gives frame 1, at 6.279 the
  // elapsed 1.279 s gives frame 15, and at 6.281 the sheet is over. The times stay a millisecond
  // off the exact edges, where floating-point rounding could tip the result either way.
  struct Case {
    double now;
    ui::EmblemSubstitute substitute;
    unsigned frame;
    bool repaint, clear;
  };
  const Case cases[] = {
      {5.0, ui::EmblemSubstitute::ThemeSheet, 0, true, false},
      {5.079, ui::EmblemSubstitute::ThemeSheet, 0, true, false},
      {5.081, ui::EmblemSubstitute::ThemeSheet, 1, true, false},
      {6.279, ui::EmblemSubstitute::ThemeSheet, 15, true, false},
      {6.281, ui::EmblemSubstitute::ThemeStill, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    const auto v = ui::decide_channel_emblem_icon(s, st, {}, nullptr, false, c.now);
    EXPECT_EQ(v.substitute, c.substitute);
    EXPECT_EQ(v.sheet_frame, c.frame);
    EXPECT_EQ(v.repaint_after_s.has_value(), c.repaint);
    if (c.repaint) {
      // Half of a frame's length: repainting at that pace, a new frame of the sheet shows up at
      // most about 40 ms late.
      EXPECT_DOUBLE_EQ(*v.repaint_after_s, 0.040);
    }
    EXPECT_EQ(v.clear_animation, c.clear);
  }
  // Another theme's animation is cleared at once.
  st.theme_animation = ui::ThemeIconAnimation{4, 5.0};
  // The start time would still allow frame 0, but the theme differs from the current one, so the
  // still icon is shown and the leftover animation dropped.
  const auto v = ui::decide_channel_emblem_icon(s, st, {}, nullptr, false, 5.0);
  EXPECT_EQ(v.substitute, ui::EmblemSubstitute::ThemeStill);
  EXPECT_TRUE(v.clear_animation);
  ui::EmblemIconIntents in;
  in.clear_animation = true;
  ui::EmblemVersions none;
  // The decision just asks for the clearing; it is this call that removes the animation from the
  // state.
  ui::apply_emblem_icon(st, none, in);
  EXPECT_FALSE(st.theme_animation.has_value());
}

// ---------------------------------------------------------------- menu bodies

TEST(MenuBodies, HeaderMenuFlagsAndTheRowsOwn) {
  auto s = base();
  ui::ChannelPrefsView prefs;
  prefs.subscribed = {"Штаб"};  // not the first channel, so "Покинуть канал" shows
  // Searches the entries for the confirmation to leave and returns a copy, so the result outlives
  // the menu view it came from.
  auto leave_of = [](const ui::ChannelMenuView& v) -> std::optional<ui::confirm::LeaveChannel> {
    for (const auto& e : v.entries)
      if (e.action.confirm)
        if (auto* l = std::get_if<ui::confirm::LeaveChannel>(&*e.action.confirm)) return *l;
    return std::nullopt;
  };
  // Compares the visible label exactly, including its ellipsis character.
  auto has = [](const ui::ChannelMenuView& v, const std::string& label) {
    for (const auto& e : v.entries)
      if (e.label == label) return true;
    return false;
  };
  // In the channel: first flag true (no PIN entry, the media entry), second true.
  s.current_channel = 10;
  // The header works out both flags from the snapshot by itself; the caller passes just the
  // channel.
  auto v = ui::channel_header_menu(s, s.channel_list[1], prefs, "h:1");
  EXPECT_FALSE(has(v, "Пин и QR-код…"));
  EXPECT_TRUE(has(v, "Медиа, файлы и ссылки"));
  ASSERT_TRUE(leave_of(v));
  EXPECT_TRUE(leave_of(v)->in_channel);
  // In its room: the current id is the room's, so the first flag is false.
  s.current_channel = 11;
  // The first flag asks whether the current id is exactly this channel, the second whether the
  // user is in it or in one of its rooms. With 11 current they differ, which is the case this part
  // is about.
  v = ui::channel_header_menu(s, s.channel_list[1], prefs, "h:1");
  EXPECT_TRUE(has(v, "Пин и QR-код…"));
  EXPECT_TRUE(leave_of(v)->in_channel);  // the second flag stays true
  // A row passes its own flags.
  v = ui::channel_row_menu(s, s.channel_list[1], true, false, prefs, "h:1");
  // The user is still in room 11, yet the entries follow the arguments: true hides the PIN entry
  // and false reaches the confirmation. Nothing is worked out from the snapshot for these two.
  EXPECT_FALSE(has(v, "Пин и QR-код…"));
  EXPECT_FALSE(leave_of(v)->in_channel);
}

TEST(MenuBodies, ServerListIsAtLeast240PointsWide) {
  testui::HeadlessUi ui;
  std::optional<std::string> picked;
  float width = 0;
  auto draw = [&] {
    begin();
    // Opened only while it is closed, so the popup that the click is aimed at is not opened anew
    // in each frame.
    if (!ImGui::IsPopupOpen("p")) ImGui::OpenPopup("p");
    if (ImGui::BeginPopup("p")) {
      // The second server has no name; its row must exist all the same, and it is the one clicked
      // below.
      picked = ui::server_menu_list(ui.ctx(), {{"a:1", "Альфа"}, {"b:2", ""}}, "a:1");
      // Read between BeginPopup and EndPopup, where the current window is the popup and not "w".
      width = ImGui::GetWindowWidth();
      ImGui::EndPopup();
    }
    ImGui::End();
  };
  ui.frame(draw);
  // ImGui learns the size of the content in the popup's first frame and applies it in the next.
  ui.frame(draw);
  EXPECT_GE(width, ui::kServerMenuMinWidth);  // once the popup fitted its content
  const auto row = ui.ctx().items().find("server:b:2");
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(ui.click("server:b:2", draw));
  EXPECT_EQ(picked, std::optional<std::string>("b:2"));
}

}  // namespace
