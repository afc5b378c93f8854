// The not-connected side in tables: the picker's display fix, lists and
// LAN labels; the connection block per status; the about block's logo
// frame; the login screen's enabling rules, its logging-in form and the
// offer page check; the ping labels and the accent button's colours. The
// draws run on the headless GUI and are checked through their intents.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "layout_audit.h"
#include "servers/servers.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/offline/login_screen.h"
#include "ui/offline/offline_screen.h"
#include "ui/offline/server_picker.h"
#include "ui/pieces/ping_label.h"
#include "ui/pieces/system_line.h"

namespace {

// A Cyrillic domain so the ASCII form really differs; normalize_addr (the
// network side's IDNA) gives it, as App does.
ui::ServiceDomain cyr_domain() { return ui::make_service_domain("ладакс-связь.рф", servers::normalize_addr("ладакс-связь.рф")); }

// The picker swaps the ASCII form for the readable name only when the address starts with exactly
// that form, and whatever follows, such as the port, is kept. An address that fails the match must
// come back unchanged, because the player may have typed it and a wrong swap would show a
// different server.
TEST(ServerPicker, DisplayFixOnlyForTheExactAsciiPrefix) {
  const ui::ServiceDomain d = cyr_domain();
  // If the conversion had left the domain as it was, the two forms would be equal and the
  // replacement rows below would pass without replacing anything, so the test stops here in that
  // case.
  ASSERT_TRUE(d.ascii.starts_with("xn--")) << d.ascii;
  std::string one_off = d.ascii + ":7001";
  // Index 5 lies past the four characters of "xn--", so the near miss still looks like a converted
  // name. The conditional makes sure the character really changes, even if it was already 'a'.
  one_off[5] = one_off[5] == 'a' ? 'b' : 'a';
  std::string upper = d.ascii + ":7001";
  // This differs from the ASCII form only in the case of its first letter, and it is expected back
  // untouched: the comparison is case-sensitive.
  upper[0] = 'X';
  struct Case {
    std::string in, want;
  };
  // The fifth row drops the last character of the ASCII form, so a partial prefix is not enough
  // either. The empty string must pass through as empty.
  const Case cases[] = {
      {d.ascii + ":7001", "ладакс-связь.рф:7001"},
      {d.ascii, "ладакс-связь.рф"},
      {one_off, one_off},
      {upper, upper},
      {d.ascii.substr(0, d.ascii.size() - 1), d.ascii.substr(0, d.ascii.size() - 1)},
      {"192.168.1.10:7001", "192.168.1.10:7001"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ui::picker_address_display(c.in, d), c.want);
  }
}

// Leaving out the last two arguments gives a row that has not been measured yet, which is a
// different state from a row known to be unreachable (reachable = false).
state::ListedServer listed(std::string name, std::string host, std::uint16_t port, std::optional<std::uint32_t> ms = {},
                           std::optional<bool> reachable = {}) {
  return state::ListedServer{state::ServerEntry{std::move(name), std::move(host), port, "Москва"}, ms, reachable};
}

// The error and the rows are independent: a failed refresh shows its reason but keeps the rows
// already known. The loading state is left for the one case with neither an error nor rows.
TEST(ServerPicker, PublicListErrorAndEmptyStates) {
  struct Case {
    const char* name;
    std::optional<std::string> error;
    int rows;
    bool want_error, want_loading;
  };
  const Case cases[] = {
      {"error, empty", "сеть недоступна", 0, true, false},
      {"error, rows", "сеть недоступна", 2, true, false},
      {"no error, empty", std::nullopt, 0, false, true},
      {"no error, rows", std::nullopt, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.server_list_error = c.error;
    for (int i = 0; i < c.rows; ++i) s.server_list.push_back(listed("Сервер " + std::to_string(i), "10.0.0.1", 7001));
    const auto v = ui::decide_server_picker(s, "", cyr_domain());
    EXPECT_EQ(v.list_error.has_value(), c.want_error);
    // The value is read only in cases that expect an error, since reading an empty optional is
    // undefined behaviour. The reason itself follows the icon and two spaces unaltered.
    if (c.want_error) { EXPECT_EQ(*v.list_error, "\xee\x93\xa2  сеть недоступна"); }
    EXPECT_EQ(v.list_loading, c.want_loading);
    EXPECT_EQ(v.public_rows.size(), static_cast<std::size_t>(c.rows));
  }
}

// The port is written both into the reply and into the sender's address, so the two agree in the
// rows built from it. The address takes its host from the sender, as the reply is given none here.
state::LanServer lan(std::string name, std::uint32_t users, std::string ip, std::uint16_t port) {
  state::LanServer l;
  l.reply.server_name = std::move(name);
  l.reply.user_count = users;
  l.reply.control_port = port;
  l.from = state::SocketAddress{std::move(ip), port};
  return l;
}

// Several tests share this snapshot and address its rows by index, so the order matters:
// "public#0" is the measured IPv6 server and "lan#1" is the IPv6 LAN one. Adding rows at the end
// is harmless to those names, while inserting them earlier shifts the expected addresses.
state::StateSnapshot picker_snapshot() {
  state::StateSnapshot s;
  s.conn_status = state::ConnStatus::failed("сервер недоступен");
  s.server_list.push_back(listed("Север", "2001:db8::5", 7001, 42, true));
  s.server_list.push_back(listed("Юг", "south.example", 7002));
  s.lan_servers.push_back(lan("Штаб", 3, "192.168.1.10", 7001));
  s.lan_servers.push_back(lan("Склад", 12, "fe80::1", 7005));
  return s;
}

// An IPv6 literal contains colons itself, so without brackets the port could not be told from the
// last group. The same bracketed form must appear in the label that is read and in the address
// that is connected to, and rows keep the snapshot's order.
TEST(ServerPicker, LanLabelsAndAddressesBracketIpv6) {
  const auto v = ui::decide_server_picker(picker_snapshot(), "", cyr_domain());
  ASSERT_EQ(v.lan_rows.size(), 2u);
  EXPECT_EQ(v.lan_rows[0].label, "\xee\x86\x8a  Штаб   ·   3 игроков   ·   192.168.1.10:7001");
  EXPECT_EQ(v.lan_rows[0].address, "192.168.1.10:7001");
  EXPECT_EQ(v.lan_rows[1].label, "\xee\x86\x8a  Склад   ·   12 игроков   ·   [fe80::1]:7005");
  EXPECT_EQ(v.lan_rows[1].address, "[fe80::1]:7005");
  // The public rows bracket an IPv6 literal as well, never "2001:db8::5:7001".
  EXPECT_EQ(v.public_rows[0].address, "[2001:db8::5]:7001");
  EXPECT_EQ(v.public_rows[1].address, "south.example:7002");
  // Row 0 carries a reading of 42 ms and shows it. Row 1 has neither a time nor a reachability
  // answer, so it says that the ping is still under way.
  EXPECT_EQ(v.public_rows[0].ping.text, "42 мс");
  EXPECT_EQ(v.public_rows[1].ping.text, "пинг…");
}

// Drawing appends one intents record per frame, so a test clears the list before a click and then
// searches the records of the frames that the click produced.
struct PickerDraw : ::testing::Test {
  // The view is captured by reference and the fixture by pointer, so the view must outlive the
  // returned callable. Passing a temporary view would leave the callable with a dangling reference
  // once the statement ends.
  std::function<void()> drawing(const ui::ServerPickerView& v) {
    return [this, &v] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 900));
      ImGui::Begin("picker", nullptr, ImGuiWindowFlags_NoDecoration);
      intents.push_back(ui::draw_server_picker(ui.ctx(), v));
      ImGui::End();
    };
  }
  testui::HeadlessUi ui{600, 900};
  std::vector<ui::ServerPickerIntents> intents;
};

// The list service's reason, however long, reads whole in a narrow column:
// it wraps at the column's edge instead of running past it.
TEST(ServerPickerDrawn, ALongListErrorWrapsInsideTheColumn) {
  for (const float width : {300.0f, 460.0f}) {
    SCOPED_TRACE(width);
    // The GUI is 640 wide, more than either column, so it is the picker window's own width and not
    // the screen's edge that the text has to respect.
    testui::HeadlessUi ui{640, 900};
    theme::install(ui.ctx(), 0);
    state::StateSnapshot s;
    s.conn_status = state::ConnStatus::failed("сервер недоступен");
    s.server_list_error = "список серверов не получен: сервер списка не ответил за 10 с, проверь соединение или прокси";
    const auto v = ui::decide_server_picker(s, "", cyr_domain());
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 900));
      ImGui::Begin("picker", nullptr, ImGuiWindowFlags_NoDecoration);
      (void)ui::draw_server_picker(ui.ctx(), v);
      ImGui::End();
    });
    // text_runs() takes no context argument, so this GUI's context is made the current one before
    // the drawn text is read back.
    ui.ctx().make_current();
    const auto runs = testui::text_runs();
    const auto faults = testui::audit_text(runs, ui.ctx().items());
    EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
    const auto error = ui.ctx().items().find("servers_error");
    ASSERT_TRUE(error);
    EXPECT_LE(error->x1, width);
    // More than one line, and every word of the reason is drawn.
    EXPECT_GT(error->y1 - error->y0, 1.5f * 13);
    // Wrapping splits the reason into several runs, and where it splits depends on the width. The
    // runs whose vertical centre lies within the error's rectangle are therefore joined with
    // blanks and searched for single words, not compared with the whole sentence.
    std::string drawn;
    for (const auto& r : runs)
      if (r.rect.cy() >= error->y0 && r.rect.cy() <= error->y1) drawn += r.text + " ";
    for (const char* word : {"список", "получен:", "ответил", "соединение", "прокси"})
      EXPECT_NE(drawn.find(word), std::string::npos) << word << " missing from: " << drawn;
  }
}

// A click on a row does two things, storing that row's address and connecting, while the connect
// button connects without choosing an address, so that what was typed stands.
TEST_F(PickerDraw, ClicksStoreTheRowsAddressAndConnect) {
  const auto v = ui::decide_server_picker(picker_snapshot(), "typed:1", cyr_domain());
  ui.frame(drawing(v));
  struct Case {
    const char* item;
    std::optional<std::string> stored;
  };
  const Case cases[] = {{"lan#1", "[fe80::1]:7005"}, {"lan#0", "192.168.1.10:7001"}, {"public#0", "[2001:db8::5]:7001"},
                        {"connect", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Records from the previous case would otherwise satisfy this one, because the list keeps
    // growing with the frames drawn.
    intents.clear();
    ASSERT_TRUE(ui.click(c.item, drawing(v)));
    // The frame in which a click takes effect is not fixed, so the records are folded: connect is
    // or-ed over them, and the last address chosen wins.
    bool connected = false;
    std::optional<std::string> stored;
    for (const auto& i : intents) {
      connected = connected || i.connect;
      if (i.choose) stored = i.choose;
    }
    EXPECT_TRUE(connected);
    EXPECT_EQ(stored, c.stored);
  }
  // The list is cleared once for both clicks, so the commands of the two buttons are collected in
  // the order they were pressed. The count of two also shows that neither button repeats its
  // command on a later frame.
  intents.clear();
  ASSERT_TRUE(ui.click("scan_lan", drawing(v)));
  ASSERT_TRUE(ui.click("refresh_servers", drawing(v)));
  std::vector<net::NetCommand> cmds;
  for (const auto& i : intents) cmds.insert(cmds.end(), i.commands.begin(), i.commands.end());
  // A fatal check, because the two lines after it index the vector.
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<net::cmd::DiscoverLan>(cmds[0]));
  EXPECT_TRUE(std::holds_alternative<net::cmd::RefreshServers>(cmds[1]));
}

// A download is offered only for the failure whose text speaks of the protocol; the other failure
// offers just a retry. In these rows the change-server button is the opposite of the picker being
// open, as it would lead to what is already on screen.
TEST(ConnectionBlock, PerStatus) {
  using R = ui::ConnectionRow;
  // The 40 characters are more than the return line shows: the expected text keeps 31 of them and
  // adds "…", which makes 32 in all.
  const std::string label40(40, 'x');
  struct Case {
    const char* name;
    state::ConnStatus status;
    std::optional<std::string> label;
    bool paused, picker;
    R row;
    bool download, retry, change;
    std::optional<std::string> return_line;
  };
  const Case cases[] = {
      // Idle is no attempt: no "подключаюсь…" row.
      {"idle", state::ConnStatus::idle(), {}, false, false, R::Nothing, false, false, true, {}},
      {"connecting", state::ConnStatus::connecting(), {}, false, false, R::Connecting, false, false, true, {}},
      {"reconnecting with a 40-char label", state::ConnStatus::reconnecting("попытка 2"), label40, true, false, R::Reconnecting,
       false, false, true, "Вернём в «" + std::string(31, 'x') + "…» — канал никуда не делся"},
      {"connected", state::ConnStatus::connected(), {}, false, false, R::Nothing, false, false, true, {}},
      {"failed", state::ConnStatus::failed("сервер недоступен"), {}, false, true, R::Failed, false, true, false, {}},
      {"failed protocol", state::ConnStatus::failed("старая версия протокола"), {}, false, true, R::Failed, true, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ui::decide_connection_block(c.status, c.label, c.paused, c.picker, "https://talvorin.example");
    EXPECT_EQ(v.row, c.row);
    EXPECT_EQ(v.download.has_value(), c.download);
    // The address is the given origin with the fixed download path appended, so the button follows
    // whichever origin is configured.
    if (c.download) { EXPECT_EQ(v.download_url, "https://talvorin.example/downloads/talvorin-client.exe"); }
    EXPECT_EQ(v.retry, c.retry);
    EXPECT_EQ(v.change_server, c.change);
    EXPECT_EQ(v.return_line, c.return_line);
    EXPECT_EQ(v.paused_line.has_value(), c.paused);
  }
  // The paused notice exists only while reconnecting.
  EXPECT_FALSE(ui::decide_connection_block(state::ConnStatus::failed("x"), {}, true, true, "https://a.example").paused_line);
  // The failure's reason is shown as it stands after an icon and one blank, and an empty web
  // origin does not disturb that.
  EXPECT_EQ(ui::decide_connection_block(state::ConnStatus::failed("x"), {}, false, false, "").text, "\xee\x93\xb8 x");
  EXPECT_EQ(ui::status_row_lead(R::Connecting, 120), 0.0f);
  EXPECT_EQ(ui::status_row_lead(R::Reconnecting, 400), 110.0f);
  // With plenty of room the box stays at 420, and with 300 available it takes 280, leaving 20
  // points of the space free.
  EXPECT_EQ(ui::picker_box_width(1000), 420.0f);
  EXPECT_EQ(ui::picker_box_width(300), 280.0f);
}

// After a failover every row but the connected one says which server was
// left and why, and offers it back; the connecting row names the server tried.
TEST(ConnectionBlock, FailoverNamesBothServersInEveryRow) {
  // The notice holds the server that was left, the reason, and the server used in its place, in
  // that order. Both addresses are strings of the same kind, so swapping them would compile and
  // offer the way back to the wrong server.
  const state::FailoverNotice n{"10.1.2.3:7001", "не удалось подключиться: сервер отказал в подключении (порт закрыт)",
                                "main.talvorin.test:7001"};
  // The failover line must not depend on the status text, which ranges here from empty wording to
  // a long reason. Connected is missing from the list on purpose: it is checked separately below,
  // where the notice has to disappear.
  const state::ConnStatus statuses[] = {state::ConnStatus::connecting(),
                                        state::ConnStatus::reconnecting("10.1.2.3:7001 недоступен — подключаюсь к основному…"),
                                        state::ConnStatus::reconnecting("обрыв связи — переподключение через 2 c (попытка 2)"),
                                        state::ConnStatus::failed("Ваш сервер … Переподключиться не удалось.")};
  for (const auto& st : statuses) {
    SCOPED_TRACE(st.text());
    const auto v = ui::decide_connection_block(st, {}, false, true, "", n);
    EXPECT_EQ(v.failover_line, "Ваш сервер 10.1.2.3:7001 недоступен: " + n.reason + "; вместо него — основной main.talvorin.test:7001");
    EXPECT_EQ(v.back_to_own, "Вернуться на 10.1.2.3:7001");
    EXPECT_EQ(v.own_server, "10.1.2.3:7001");
  }
  // The notice also changes the connecting row itself: with it the row names the replacement
  // server, without it the plain wording is used.
  EXPECT_EQ(ui::decide_connection_block(state::ConnStatus::connecting(), {}, false, true, "", n).text,
            "подключаюсь к основному main.talvorin.test:7001…");
  EXPECT_EQ(ui::decide_connection_block(state::ConnStatus::connecting(), {}, false, true, "").text, "подключаюсь…");
  // Once connected, the notice may still be present in the input, yet neither the line nor the way
  // back is shown.
  const auto connected = ui::decide_connection_block(state::ConnStatus::connected(), {}, false, true, "", n);
  EXPECT_FALSE(connected.failover_line);
  EXPECT_FALSE(connected.back_to_own);
  EXPECT_FALSE(ui::decide_connection_block(state::ConnStatus::failed("x"), {}, false, true, "").back_to_own);
}

// This works like the picker's fixture: one record is kept per frame drawn, and the view passed to
// drawing() is held by reference and must outlive the callable.
struct OfflineDraw : ::testing::Test {
  std::function<void()> drawing(const ui::OfflineScreenView& v) {
    return [this, &v] { intents.push_back(ui::draw_offline_screen(ui.ctx(), v)); };
  }
  testui::HeadlessUi ui{980, 900};
  std::vector<ui::OfflineScreenIntents> intents;
};

TEST_F(OfflineDraw, ProtocolRefusalPutsTheDownloadFirstAndPickerHidesChangeServer) {
  state::StateSnapshot s = picker_snapshot();
  s.conn_status = state::ConnStatus::failed("сервер не поддерживает версию протокола");
  ui::OfflineInputs in;
  in.web_origin = "https://talvorin.example";
  // At 5000 ms the logo's animation, which ends at 1280 ms, is over, so the screen is drawn with
  // the still logo.
  in.logo_elapsed_ms = 5000;
  const auto v = ui::decide_offline_screen(s, true, in, cyr_domain());
  ui.frame(drawing(v));
  const auto& items = ui.ctx().items();
  // Both items must exist before their positions are compared, since the comparison below
  // dereferences the lookups.
  ASSERT_TRUE(items.find("download_update"));
  ASSERT_TRUE(items.find("retry"));
  // The vertical coordinate grows downwards, so the smaller y0 is the higher button. An update
  // comes before a retry because trying again with the same client would meet the same protocol
  // refusal.
  EXPECT_LT(items.find("download_update")->y0, items.find("retry")->y0);
  EXPECT_FALSE(items.find("change_server"));
  EXPECT_TRUE(items.find("server_picker"));
  EXPECT_TRUE(items.find("lan#1"));
  // The open picker needs the height, so at 900 points the content starts at 36, while with the
  // picker hidden it starts lower, at 270.
  EXPECT_EQ(ui::offline_top_space(true, 900), 36.0f);
  EXPECT_EQ(ui::offline_top_space(false, 900), 270.0f);
  intents.clear();
  ASSERT_TRUE(ui.click("download_update", drawing(v)));
  std::optional<std::string> opened;
  for (const auto& i : intents)
    if (i.connection.open_url) opened = i.connection.open_url;
  EXPECT_EQ(opened, "https://talvorin.example/downloads/talvorin-client.exe");
}

TEST_F(OfflineDraw, TheWayBackConnectsToTheUsersServer) {
  state::StateSnapshot s = picker_snapshot();
  s.conn_status = state::ConnStatus::connecting();
  s.failover = state::FailoverNotice{"10.1.2.3:7001", "сервер не ответил вовремя", "main.talvorin.test:7001"};
  ui::OfflineInputs in;
  in.logo_elapsed_ms = 5000;
  const auto v = ui::decide_offline_screen(s, true, in, cyr_domain());
  ui.frame(drawing(v));
  ASSERT_TRUE(ui.ctx().items().find("failover_line"));
  intents.clear();
  ASSERT_TRUE(ui.click("back_to_own", drawing(v)));
  std::optional<std::string> back;
  for (const auto& i : intents)
    if (i.connection.back_to_own) back = i.connection.back_to_own;
  EXPECT_EQ(back, "10.1.2.3:7001");
}

// A rejected address stays in the field exactly as entered, so it can be corrected, and the reason
// sits between the field and the connect button.
TEST_F(OfflineDraw, ARefusedAddressShowsItsReasonUnderTheField) {
  state::StateSnapshot s = picker_snapshot();
  ui::OfflineInputs in;
  in.last_server = "мой сервер";
  in.address_error = "Адрес не принят: в адресе сервера нет порта";
  const auto v = ui::decide_offline_screen(s, true, in, cyr_domain());
  EXPECT_EQ(v.picker.address, "мой сервер");
  ui.frame(drawing(v));
  const auto field = ui.ctx().items().find("server_address");
  const auto hint = ui.ctx().items().find("address_error");
  ASSERT_TRUE(field);
  // Both lookups are checked fatally, because the position comparisons below dereference them.
  ASSERT_TRUE(hint);
  EXPECT_GT(hint->y0, field->y0);
  EXPECT_LT(hint->y0, ui.ctx().items().find("connect")->y0);
}

TEST_F(OfflineDraw, ChangeServerIsOfferedWhileThePickerIsHidden) {
  state::StateSnapshot s;
  s.conn_status = state::ConnStatus::reconnecting("переподключаюсь");
  // The second argument says whether the picker is open. With it closed, the change-server button
  // is the way to reach the picker, and pressing it only raises a request in the intents.
  const auto v = ui::decide_offline_screen(s, false, {}, cyr_domain());
  ui.frame(drawing(v));
  EXPECT_FALSE(ui.ctx().items().find("server_picker"));
  intents.clear();
  ASSERT_TRUE(ui.click("change_server", drawing(v)));
  bool asked = false;
  for (const auto& i : intents) asked = asked || i.connection.change_server;
  EXPECT_TRUE(asked);
}

// A frame lasts 80 ms and there are 16 of them: 79 ms is still frame 0, 80 ms is frame 1, 1199 /
// 80 gives 14 and 1279 / 80 gives 15. At 16 × 80 = 1280 ms the animation ends for good; it does
// not loop.
TEST(AboutBlock, LogoFrameThenStill) {
  struct Case {
    std::int64_t t;
    std::optional<unsigned> frame;
  };
  const Case cases[] = {{0, 0u}, {79, 0u}, {80, 1u}, {1'199, 14u}, {1'279, 15u}, {1'280, std::nullopt}, {60'000, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const auto v = ui::decide_about_block(c.t, {}, {});
    EXPECT_EQ(v.logo_frame, c.frame);
    // A quick repaint is requested only while a frame is showing. Asking for one after the last
    // frame would keep an idle screen redrawing for nothing.
    EXPECT_EQ(v.repaint_soon, c.frame.has_value());
    if (c.frame) { EXPECT_EQ(*v.logo_uv, art::sheet_frame_uv(*c.frame)); }
  }
  // The whole line is compared as a literal, so a new version number in it has to be entered here
  // too.
  EXPECT_EQ(ui::decide_about_block(0, {}, {}).version_line, "Версия 186 · Разработчик Стрижмаш");
  EXPECT_TRUE(ui::decide_about_block(0, {}, {}).developer_url.starts_with("https://"));
}

// The password's length is counted in characters, not bytes: "пары" takes 8 bytes in UTF-8 but has
// 4 characters and is refused. The warning appears only once something has been typed, and a blank
// e-mail, a foreign host or no connection disables the buttons without it.
TEST(LoginScreen, EmailButtonsEnabling) {
  struct Case {
    const char* name;
    std::string email, password;
    bool own, connected;
    bool enabled, warning, foreign;
  };
  const Case cases[] = {
      {"blank e-mail", "   ", "password1", true, true, false, false, false},
      {"7 ASCII", "a@b.c", "1234567", true, true, false, true, false},
      {"8 ASCII", "a@b.c", "12345678", true, true, true, false, false},
      {"8 Cyrillic", " a@b.c ", "пароличк", true, true, true, false, false},
      {"4 Cyrillic (8 bytes)", "a@b.c", "пары", true, true, false, true, false},
      {"empty password, no warning", "a@b.c", "", true, true, false, false, false},
      {"foreign host", "a@b.c", "12345678", false, true, false, false, true},
      {"settings, offline", "a@b.c", "12345678", true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = ui::decide_email_buttons(c.email, c.password, c.own, c.connected);
    EXPECT_EQ(b.enabled, c.enabled);
    EXPECT_EQ(b.short_warning, c.warning);
    EXPECT_EQ(b.foreign_line, c.foreign);
  }
  // Only the e-mail is trimmed. Blanks around a password may be part of it, so they are sent as
  // typed.
  EXPECT_EQ(ui::email_login_command("  a@b.c \t", " pass word "),
            net::NetCommand(net::cmd::AuthLogin{"a@b.c", " pass word "}));
}

TEST(LoginScreen, OfferPageOnlyOnTheWebOrigin) {
  const std::string o = "https://talvorin.example";
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {{"https://talvorin.example/login?c=1", true}, {"https://talvorin.example", true},
                        {"https://talvorin.example.evil/x", false},   {"https://talvorin.example@evil/x", false},
                        {"http://talvorin.example/login", false},     {"file:///etc/passwd", false},
                        {"https://other.example/login", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ui::login_page_allowed(c.url, o), c.ok);
  }
  EXPECT_FALSE(ui::login_page_allowed("http://a/x", "http://a"));  // only an https origin
}

struct LoginDraw : ::testing::Test {
  std::function<void()> drawing(const ui::LoginScreenView& v) {
    return [this, &v] { intents.push_back(ui::draw_login_screen(ui.ctx(), v)); };
  }
  testui::HeadlessUi ui{980, 900};
  std::vector<ui::LoginIntents> intents;
};

// The site-login offer is filled in so that its code would have something to show; its absence
// then proves that the logging-in form replaces the usual controls and is not merely empty.
TEST_F(LoginDraw, LoggingInShowsOnlyTheSpinner) {
  state::StateSnapshot s;
  s.site_login_offer = state::SiteLoginOffer{"https://talvorin.example/l", "ABCD-1234"};
  ui::LoginInputs in;
  in.logging_in = true;
  const auto v = ui::decide_login_screen(s, in);
  ui.frame(drawing(v));
  EXPECT_TRUE(ui.ctx().items().find("login_spinner"));
  for (const char* gone : {"site_login", "offer_code", "yandex_login", "login_email", "email_login", "disconnect"})
    EXPECT_FALSE(ui.ctx().items().find(gone)) << gone;
}

// On a foreign host the e-mail and password must not be sent, while the site login stays
// available, since it goes through the web page.
TEST_F(LoginDraw, ForeignHostKeepsTheEmailPairDisabledAndTheSiteLoginWorks) {
  state::StateSnapshot s;
  s.conn_status = state::ConnStatus::connected();
  s.site_login_offer = state::SiteLoginOffer{"https://talvorin.example/l", "ABCD-1234"};
  ui::LoginInputs in;
  in.email = "anna@mail.test";
  // The password is 16 characters long and the e-mail is filled in, so the host alone is what
  // disables the pair.
  in.password = "секретный-пароль";
  in.own_host = false;
  in.web_origin = "https://talvorin.example";
  in.domain = "talvorin.example";
  const auto v = ui::decide_login_screen(s, in);
  EXPECT_EQ(*v.offer_code, "Код входа: ABCD-1234");
  ui.frame(drawing(v));
  ASSERT_TRUE(ui.ctx().items().find("foreign_host_line"));
  intents.clear();
  // The results of these two clicks are not checked. What counts is that no frame afterwards
  // carries a command.
  ui.click("email_login", drawing(v));
  ui.click("email_register", drawing(v));
  for (const auto& i : intents) EXPECT_TRUE(i.commands.empty());
  intents.clear();
  ASSERT_TRUE(ui.click("site_login", drawing(v)));
  ASSERT_TRUE(ui.click("offer_reopen", drawing(v)));
  // Across both clicks there is exactly one network command, the start of the site login.
  // Reopening the offer page sends nothing to the server and shows up only as the re-arm flag in
  // the intents.
  std::vector<net::NetCommand> cmds;
  std::optional<std::string> opened;
  bool rearmed = false;
  for (const auto& i : intents) {
    cmds.insert(cmds.end(), i.commands.begin(), i.commands.end());
    if (i.open_url) opened = i.open_url;
    rearmed = rearmed || i.rearm_offer_page;
  }
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<net::cmd::BeginSiteLogin>(cmds[0]));
  EXPECT_TRUE(rearmed);
  EXPECT_EQ(opened, "https://talvorin.example/l");
}

// The screen passes the e-mail through the same trimming as the login command, here for
// registration. The registering flag travels beside the command, so both are looked for over the
// frames of the click.
TEST_F(LoginDraw, OwnHostSendsTheTrimmedEmail) {
  state::StateSnapshot s;
  ui::LoginInputs in;
  in.email = "  anna@mail.test ";
  in.password = "12345678";
  in.own_host = true;
  const auto v = ui::decide_login_screen(s, in);
  ui.frame(drawing(v));
  EXPECT_FALSE(ui.ctx().items().find("foreign_host_line"));
  intents.clear();
  ASSERT_TRUE(ui.click("email_register", drawing(v)));
  std::vector<net::NetCommand> cmds;
  bool registering = false;
  for (const auto& i : intents) {
    cmds.insert(cmds.end(), i.commands.begin(), i.commands.end());
    registering = registering || i.registering;
  }
  // Exactly one command is expected over the frames that the click draws; a second one would
  // register the same account twice.
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], net::NetCommand(net::cmd::AuthRegister{"anna@mail.test", "12345678"}));
  EXPECT_TRUE(registering);
}

// Being reachable without a time still counts as waiting. The picker then says so, while the
// server label stays empty, and a LAN count replaces the time in the server label only: 60 ms with
// 4 on the LAN reads "60 мс" in one and "LAN · 4" in the other.
TEST(PingLabels, ByStateAndTime) {
  struct Case {
    std::optional<std::uint32_t> ms;
    std::optional<bool> reachable;
    std::optional<std::uint32_t> lan;
    const char* picker;
    const char* server;
  };
  const Case cases[] = {
      {{}, {}, {}, "пинг…", ""},          {{}, true, {}, "пинг…", ""},       {59, true, {}, "59 мс", "59 мс"},
      {{}, false, {}, "офлайн", "офлайн?"}, {60, true, 4u, "60 мс", "LAN · 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picker);
    EXPECT_EQ(ui::decide_ping_label(c.ms, c.reachable).text, c.picker);
    EXPECT_EQ(ui::decide_server_ping_label(c.ms, c.reachable, c.lan).text, c.server);
  }
  // The limits belong to the worse colour: up to 59 ms is ONLINE, 60 to 149 is WARN, and from 150
  // it is DANGER.
  EXPECT_EQ(ui::ping_colour(59), theme::Palette::ONLINE);
  EXPECT_EQ(ui::ping_colour(60), theme::Palette::WARN);
  EXPECT_EQ(ui::ping_colour(149), theme::Palette::WARN);
  EXPECT_EQ(ui::ping_colour(150), theme::Palette::DANGER);
}

TEST(AccentButton, HoveredAndPressedColours) {
  // The accent button's hovered = lighten, pressed = mix(BG, accent, 0.68).
  EXPECT_EQ(theme::lighten(theme::rgb(255, 255, 255)), theme::rgb(255, 255, 255));
  // The third argument is the share of the second colour. White contributes 0.68 × 255 = 173.4 to
  // each channel, and the black case below leaves only the background's remaining 0.32 share, 3, 4
  // and 5.
  EXPECT_EQ(theme::mix(theme::Palette::BG, theme::rgb(255, 255, 255), 0.68f), theme::rgb(176, 177, 179));
  EXPECT_EQ(theme::mix(theme::Palette::BG, theme::rgb(0, 0, 0), 0.68f), theme::rgb(3, 4, 5));
}

TEST(ChatSystemLine, FramedByEmDashes) {
  EXPECT_EQ(ui::chat_system_line_text("Анна вошла"), "\u2014 Анна вошла \u2014");
  // An empty text keeps its frame, so the blanks that belong to the two dashes meet and there are
  // two in a row.
  EXPECT_EQ(ui::chat_system_line_text(""), "\u2014  \u2014");
}

}  // namespace

namespace {

// The card has to act as one target over the full width, so its rectangle is compared with the
// space available and its clicks are counted over the frames drawn.
TEST(PublicServerCard, NameLinesAndOneClickOverTheWholeWidth) {
  ui::PublicServerRow r;
  r.item = "public#0";
  r.name = "Основной";
  r.tooltip = "voice.test:7001";
  EXPECT_EQ(ui::public_server_name_lines(r), (std::vector<std::string>{"Основной"}));  // no region: the name only
  r.region = "Москва";
  EXPECT_EQ(ui::public_server_name_lines(r), (std::vector<std::string>{"Основной", "Москва"}));

  testui::HeadlessUi ui{500, 300};
  int clicks = 0;
  // The row is captured by reference, so the card is drawn with the region set just above, that
  // is, with two name lines.
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("cards", nullptr, ImGuiWindowFlags_NoDecoration);
    // The width is read before the card is placed, because submitting an item moves the layout on
    // and changes what remains.
    const float avail = ImGui::GetContentRegionAvail().x;
    clicks += ui::public_server_card(ui.ctx(), r);
    // ImGui reports the rectangle of the last item submitted, so this has to follow the card
    // directly; another widget in between would be measured instead.
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    EXPECT_FLOAT_EQ(mx.x - mn.x, avail);
    ImGui::End();
  };
  ui.frame(draw);
  const auto rect = ui.ctx().items().find("public#0");
  ASSERT_TRUE(rect);
  EXPECT_FLOAT_EQ(rect->y1 - rect->y0, ui::kPublicCardHeight);
  // Drawing without input must not count as a click, which makes the single click expected below
  // meaningful.
  EXPECT_EQ(clicks, 0);
  ASSERT_TRUE(ui.click("public#0", draw));
  EXPECT_EQ(clicks, 1);
}

}  // namespace
