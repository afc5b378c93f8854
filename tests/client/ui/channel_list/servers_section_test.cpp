// The servers section: the merge table of LAN, public and current servers,
// the 30 s refresh on a steady clock the test sets, the latency colours,
// and the rows on the headless GUI (highlight, click, nothing drawn).

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "servers/servers.h"
#include "theme/palette.h"
#include "ui/channel_list/servers_section.h"

namespace {

using namespace std::chrono_literals;
using theme::Palette;
using ui::ServerOnline;
using ui::ServerRow;

// Checks the servers section in layers: the merge of LAN, listed and previous rows, the status
// text of a row, the refresh timing, and the drawn section. The small builders here make snapshot
// entries for the merge cases and the drawing tests. The fixture decides a view, draws it,
// collects commands and connect requests, and applies the intents to its state, so each frame
// builds on the one before. Time moves only when a test sets it.
state::LanServer lan(std::string name, std::string ip, std::uint16_t port, std::uint32_t users) {
  state::LanServer l;
  l.reply.server_name = std::move(name);
  l.reply.control_port = port;
  l.reply.user_count = users;
  l.from = {std::move(ip), port};
  return l;
}

// Both optionals matter to the merge: an empty ping means no fresh latency, and reachability has
// three values, where empty (not known) is treated differently from false (no answer).
state::ListedServer pub(std::string name, std::string host, std::uint16_t port, std::optional<std::uint32_t> ping,
                        std::optional<bool> reachable) {
  state::ListedServer s;
  s.entry = {std::move(name), std::move(host), port, "eu"};
  s.probe_ms = ping;
  s.reachable = reachable;
  return s;
}

// Shared by the merge helper and the fixture, so both compare addresses in the same normalized
// form.
const ui::AddressNormalizer kNormalize = [](std::string_view a) { return servers::normalize_addr(a); };

// Normalizes the current server's address first, so cases may write it in any letter case. The
// last argument is the own web host in its ASCII form, which the punycode case depends on.
std::vector<ServerRow> rebuild(const state::StateSnapshot& s, const std::vector<ServerRow>& old,
                               const std::string& last_server) {
  return ui::rebuild_server_rows(s, old, servers::normalize_addr(last_server), kNormalize, "xn--80aswg.xn--p1ai");
}

TEST(ServerRows, MergeTable) {
  struct Case {
    const char* what;
    std::vector<state::LanServer> lan;
    std::vector<state::ListedServer> pub;
    std::vector<ServerRow> old;
    std::string last_server;
    std::vector<ServerRow> want;
  };
  // Cases that expect this row back supply no fresh latency, so the 42 can only have come from the
  // previous rows.
  const ServerRow old_alpha{"alpha.example:7001", "Альфа", "alpha.example:7001", 42, 0, false, false, ServerOnline::Yes};
  // Hiding goes by name and list order, not by address or speed: "Альфа" at alpha.example with 30
  // ms stays, and the later "Альфа" at beta.example is dropped although it answers in 10 ms. The
  // current server is the exception to leaving out silent servers: it gets a row even when it does
  // not answer or is in no list, and that row is put first.
  const std::vector<Case> cases = {
      {"LAN rows first with their count, IPv6 in brackets",
       {lan("Дом", "192.168.1.5", 7001, 3), lan("Дача", "fe80::1", 7002, 0)},
       {pub("Альфа", "alpha.example", 7001, 30, true)},
       {},
       "",
       {{"192.168.1.5:7001", "Дом", "192.168.1.5:7001", {}, 3, true, false, ServerOnline::Yes},
        {"[fe80::1]:7002", "Дача", "[fe80::1]:7002", {}, 0, true, false, ServerOnline::Yes},
        {"alpha.example:7001", "Альфа", "alpha.example:7001", 30, 0, false, false, ServerOnline::Yes}}},
      {"a LAN server named like a public one hides it",
       {lan("Альфа", "10.0.0.2", 7001, 5)},
       {pub("Альфа", "alpha.example", 7001, 30, true)},
       {},
       "",
       {{"10.0.0.2:7001", "Альфа", "10.0.0.2:7001", {}, 5, true, false, ServerOnline::Yes}}},
      {"a public entry hides a later one of the same name",
       {},
       {pub("Альфа", "alpha.example", 7001, 30, true), pub("Альфа", "beta.example", 7001, 10, true)},
       {},
       "",
       {{"alpha.example:7001", "Альфа", "alpha.example:7001", 30, 0, false, false, ServerOnline::Yes}}},
      {"unknown reachability keeps a row that answered before, with its old latency",
       {},
       {pub("Альфа", "alpha.example", 7001, {}, {})},
       {old_alpha},
       "",
       {old_alpha}},
      {"unknown reachability without a previous row is left out",
       {},
       {pub("Альфа", "alpha.example", 7001, {}, {})},
       {},
       "",
       {}},
      {"reachability no drops even a row that answered before",
       {},
       {pub("Альфа", "alpha.example", 7001, 42, false)},
       {old_alpha},
       "",
       {}},
      {"a previous LAN row of the same key is no memory for a public entry",
       {},
       {pub("Альфа", "alpha.example", 7001, {}, {})},
       {{"alpha.example:7001", "Альфа", "alpha.example:7001", {}, 2, true, false, ServerOnline::Yes}},
       "",
       {}},
      {"reachable without a fresh latency keeps the previous latency",
       {},
       {pub("Альфа", "alpha.example", 7001, {}, true)},
       {old_alpha},
       "",
       {old_alpha}},
      {"the current server listed but not answering comes first as a guess",
       {},
       {pub("Бета", "beta.example", 7001, 20, true), pub("Альфа", "alpha.example", 7001, {}, false)},
       {},
       "alpha.example:7001",
       {{"alpha.example:7001", "Альфа", "alpha.example:7001", {}, 0, false, true, ServerOnline::No},
        {"beta.example:7001", "Бета", "beta.example:7001", 20, 0, false, false, ServerOnline::Yes}}},
      {"a current server no list knows comes first under its host",
       {},
       {pub("Бета", "beta.example", 7001, 20, true)},
       {},
       "My.Host.Example:7100",
       {{"my.host.example:7100", "my.host.example", "my.host.example:7100", {}, 0, false, false,
         ServerOnline::Unknown},
        {"beta.example:7001", "Бета", "beta.example:7001", 20, 0, false, false, ServerOnline::Yes}}},
      // The Unicode form is python3-idna's idna.decode of the ASCII host.
      {"the own web host in punycode is shown in its Unicode form",
       {},
       {},
       {},
       "xn--80aswg.xn--p1ai:7001",
       {{"xn--80aswg.xn--p1ai:7001", "сайт.рф", "xn--80aswg.xn--p1ai:7001", {}, 0, false, false,
         ServerOnline::Unknown}}},
      {"upper case last_server matches the listed server: no extra row",
       {},
       {pub("Альфа", "alpha.example", 7001, 30, true)},
       {},
       "ALPHA.Example:7001",
       {{"alpha.example:7001", "Альфа", "alpha.example:7001", 30, 0, false, false, ServerOnline::Yes}}},
      {"nothing known, no current server: no rows", {}, {}, {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state::StateSnapshot s;
    s.lan_servers = c.lan;
    s.server_list = c.pub;
    // Compares whole rows in order, so a wrong position fails as surely as a wrong latency or
    // flag.
    EXPECT_EQ(rebuild(s, c.old, c.last_server), c.want);
  }
}

TEST(ServerRows, StatusTextAndLatencyColours) {
  struct Case {
    ServerRow row;
    std::string text;
    theme::Colour colour;
  };
  auto ping = [](std::uint32_t ms) { return ServerRow{"k", "n", "a", ms, 0, false, false, ServerOnline::Yes}; };
  // The bands are closed at the lower end: 59 is still ONLINE, 60 to 149 is WARN, and 150 starts
  // DANGER. The first two rows also carry a latency of 5, which must not show, because the LAN
  // count and the offline guess come before it. A row with no latency gets an empty text.
  const std::vector<Case> cases = {
      {ServerRow{"k", "n", "a", 5, 4, true, false, ServerOnline::Yes}, "LAN · 4", Palette::ONLINE},
      {ServerRow{"k", "n", "a", 5, 0, false, true, ServerOnline::No}, "офлайн?", Palette::MUTED},
      {ping(0), "0 мс", Palette::ONLINE},
      {ping(59), "59 мс", Palette::ONLINE},
      {ping(60), "60 мс", Palette::WARN},
      {ping(149), "149 мс", Palette::WARN},
      {ping(150), "150 мс", Palette::DANGER},
      {ping(2000), "2000 мс", Palette::DANGER},
      {ServerRow{"k", "n", "a", {}, 0, false, false, ServerOnline::Unknown}, "", Palette::MUTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto st = ui::server_status(c.row);
    EXPECT_EQ(st.text, c.text);
    EXPECT_EQ(st.colour, c.colour);
  }
}

TEST(ServersRefresh, EveryThirtyWholeSeconds) {
  // The offset keeps the earlier time points after the clock's epoch: the longest gap, 95 s, still
  // gives 905 s.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  struct Case {
    std::optional<std::chrono::steady_clock::duration> since;
    bool due;
  };
  // No earlier refresh means due at once. The limit itself counts as due: 29,999 ms is too early
  // and 30,000 ms is enough.
  const Case cases[] = {{std::nullopt, true}, {0ms, false}, {29'900ms, false}, {29'999ms, false},
                        {30'000ms, true},     {95s, true}};
  for (const auto& c : cases) {
    // The trace prints -1 for the case without an earlier refresh.
    SCOPED_TRACE(c.since ? std::chrono::duration_cast<std::chrono::milliseconds>(*c.since).count() : -1);
    std::optional<std::chrono::steady_clock::time_point> last;
    if (c.since) last = t0 - *c.since;
    EXPECT_EQ(ui::servers_refresh_due(last, t0), c.due);
  }
}

// Commands and connect requests pile up over frames, so a test that checks a later frame by itself
// clears them first.
class DrawServers : public ::testing::Test {
 protected:
  // The returned function captures the fixture, not copies of its fields, so inputs changed
  // between frames take effect in the next one and a fresh function for each call loses nothing.
  std::function<void()> drawing() {
    return [this] {
      // Kept in the fixture so that tests can look at the decided view after the frame has ended.
      view = ui::decide_servers_section(snap, st, in);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 500));
      ImGui::Begin("servers", nullptr, ImGuiWindowFlags_NoDecoration);
      auto i = ui::draw_servers_section(ui.ctx(), view);
      ImGui::End();
      for (auto& c : i.commands) sent.push_back(c);
      if (i.connect_to) connects.push_back(*i.connect_to);
      // Without this the state would not learn of the refresh just asked for, and the 30 s period
      // could not be counted from it.
      ui::apply_servers_section_intents(st, i);
    };
  }
  void SetUp() override {
    in.normalize = kNormalize;
    in.now = std::chrono::steady_clock::time_point{} + 500s;
    in.web_domain = "talvorin.example";
  }
  testui::HeadlessUi ui{300, 500};
  state::StateSnapshot snap;
  ui::ServersSectionState st;
  ui::ServersSectionInputs in;
  ui::ServersSectionView view;
  std::vector<net::NetCommand> sent;
  std::vector<std::string> connects;
};

TEST_F(DrawServers, RefreshOnTheFirstFrameThenAfterThirtySeconds) {
  const std::vector<net::NetCommand> both = {net::cmd::RefreshServers{}, net::cmd::DiscoverLan{}};
  // The snapshot is empty here, so the refresh goes out even while the section has no rows to
  // show.
  ui.frame(drawing());
  EXPECT_EQ(sent, both);
  sent.clear();
  ui.frame(drawing());
  EXPECT_TRUE(sent.empty());
  const auto t0 = in.now;
  // 100 ms short of the period.
  in.now = t0 + 29'900ms;
  ui.frame(drawing());
  EXPECT_TRUE(sent.empty());
  in.now = t0 + 30'000ms;
  ui.frame(drawing());
  EXPECT_EQ(sent, both);
  sent.clear();
  // The next period counts from the new refresh.
  in.now = t0 + 59'000ms;
  // 59 s after the first refresh but only 29 s after the second. A period still counted from the
  // first would fire here.
  ui.frame(drawing());
  EXPECT_TRUE(sent.empty());
}

TEST_F(DrawServers, NothingAtAllWithoutRowsOrErrorAndTheErrorLineWithout) {
  ui.frame(drawing());
  ui.frame(drawing());
  EXPECT_TRUE(view.draw_nothing());
  EXPECT_FALSE(ui.ctx().items().find("servers_error"));
  snap.server_list_error = "список серверов недоступен";
  ui.frame(drawing());
  ASSERT_TRUE(view.error_line);
  // The line is an icon glyph, two spaces and then the server's error text unchanged.
  EXPECT_EQ(*view.error_line, "\xee\x93\xa2  список серверов недоступен");
  EXPECT_TRUE(ui.ctx().items().find("servers_error"));
  // A row hides the error.
  snap.lan_servers = {lan("Дом", "192.168.1.5", 7001, 3)};
  // The error is still set in the snapshot; the row only keeps it from being shown.
  ui.frame(drawing());
  EXPECT_FALSE(view.error_line);
  EXPECT_FALSE(ui.ctx().items().find("servers_error"));
  EXPECT_TRUE(ui.ctx().items().find("server#192.168.1.5:7001"));
}

TEST_F(DrawServers, CurrentRowIsHighlightedAndItsClickDoesNothing) {
  snap.lan_servers = {lan("Дом", "192.168.1.5", 7001, 3)};
  snap.server_list = {pub("Альфа", "alpha.example", 7001, 30, true)};
  in.last_server = "ALPHA.EXAMPLE:7001";
  ui.frame(drawing());
  ui.frame(drawing());
  // Two rows, not three: the upper-case address is recognized as the listed server, so no extra
  // row is made for it.
  ASSERT_EQ(view.shown.size(), 2u);
  EXPECT_FALSE(view.shown[0].current);
  // A current server that answers keeps its place after the LAN row and is only marked.
  EXPECT_TRUE(view.shown[1].current);
  const auto a = *ui.ctx().items().find("server#192.168.1.5:7001");
  const auto b = *ui.ctx().items().find("server#alpha.example:7001");
  // Rows are 26 high with a gap of at least 2 between them.
  EXPECT_FLOAT_EQ(a.y1 - a.y0, 26);
  EXPECT_GE(b.y0, a.y1 + 2);
  ASSERT_TRUE(ui.click("server#alpha.example:7001", drawing()));
  EXPECT_TRUE(connects.empty());
  // The same kind of click on the other row does connect, which shows that the empty result above
  // comes from the row being current and not from a lost click.
  ASSERT_TRUE(ui.click("server#192.168.1.5:7001", drawing()));
  EXPECT_EQ(connects, std::vector<std::string>{"192.168.1.5:7001"});
}

}  // namespace
