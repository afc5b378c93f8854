// The channel menu's entries per right and place, its actions and copied
// link; the create, edit and password forms and the theme picker on the
// headless GUI.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "deeplink/invite_link.h"
#include "headless_ui.h"
#include "imgui.h"
#include "ui/channel_list/channel_forms.h"
#include "ui/channel_list/channel_list.h"
#include "ui/channel_list/channel_menu.h"
#include "ui/channel_list/theme_picker.h"

namespace {

// Flattens a menu into strings so that one vector comparison checks wording, order and dividers
// together. An entry with divider_before set gets the prefix "| ", so "Удалить канал" under a
// divider becomes "| Удалить канал".
std::vector<std::string> labels(const ui::ChannelMenuView& v) {
  std::vector<std::string> out;
  for (const auto& e : v.entries) out.push_back((e.divider_before ? "| " : "") + e.label);
  return out;
}

// Each case compares the complete list, so an extra, missing or reordered entry fails as surely as
// a wrong label.
TEST(ChannelMenu, EntriesForEachRightAndPlace) {
  enum class Who { Admin, Owner, Member };
  struct Case {
    Who who;
    bool header;  // the current channel's header menu; else another channel's row
    std::uint32_t channel;
    std::vector<std::string> want;
  };
  // The block that owners and admins get between the common entries and the closing ones. Its
  // divider sits on the second entry, so the proxy entry still belongs to the group above it.
  const std::vector<std::string> manage = {"Прокси канала…", "| Редактировать (имя, эмблема, тематика)", "Роли канала…"};
  // Takes the first list by value and appends to that copy, so the shared lists stay unchanged and
  // calls can be nested.
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> header = {"Копировать ссылку", "| Новая комната…", "Медиа, файлы и ссылки",
                                           "Создать голосование…"};
  const std::vector<std::string> row = {"Пин и QR-код…", "Копировать ссылку", "| Новая комната…"};
  // The closing divider belongs to whichever entry comes first in the last group. On channel 2 it
  // precedes leaving and deletion follows without one; on channel 1 there is no leaving, so
  // deletion carries it.
  const Case cases[] = {
      {Who::Member, false, 2, cat(row, {"| Покинуть канал"})},
      {Who::Member, true, 2, cat(header, {"| Покинуть канал"})},
      {Who::Member, false, 1, row},  // the first channel: no leaving
      {Who::Owner, false, 2, cat(cat(row, manage), {"| Покинуть канал", "Удалить канал"})},
      {Who::Owner, true, 1, cat(cat(header, manage), {"| Удалить канал"})},
      {Who::Admin, false, 1, cat(cat(row, manage), {"| Удалить канал"})},
      {Who::Admin, true, 2, cat(cat(header, manage), {"| Покинуть канал", "Удалить канал"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.who) << c.header << c.channel);
    state::StateSnapshot s;
    // The user id and the account number differ on purpose. In the cases without ownership the
    // channel's owner is 5, equal to own_user, so comparing the owner with the user id would give
    // a plain member the management entries.
    s.own_user = 5;
    s.own_account = 70;
    s.own_is_admin = c.who == Who::Admin;
    messages::ChannelInfo a, b;
    a.id = 1, a.name = "Первый";
    b.id = 2, b.name = "Второй";
    // The owner is an account number; user id 70 elsewhere must not matter.
    if (c.who == Who::Owner) (c.channel == 1 ? a : b).owner = 70;
    else (c.channel == 1 ? a : b).owner = 5;
    s.channel_list = {a, b};
    ui::ChannelPrefsView prefs;
    // Both channels are subscribed, so the missing leave entry on channel 1 can't be explained by
    // a missing subscription.
    prefs.subscribed = {"Первый", "Второй"};
    // Both flags follow c.header, so the table covers only the pairs true/true and false/false.
    const auto v = ui::decide_channel_menu(s, c.channel == 1 ? a : b, c.header, c.header, prefs, "srv.test:7001");
    EXPECT_EQ(labels(v), c.want);
  }
}

TEST(ChannelMenu, RolesTitleOfTheThemeActionsAndTheLinkParsesBack) {
  state::StateSnapshot s;
  s.own_is_admin = true;
  messages::ChannelInfo c;
  c.id = 4, c.name = "Штаб";
  s.channel_list = {c};
  // Maps channel 4 to theme 4, the theme under which the roles entry reads "Роли…" instead of
  // "Роли канала…".
  s.channel_themes = {{4, 4}};
  ui::ChannelPrefsView prefs;
  auto v = ui::decide_channel_menu(s, c, false, false, prefs, "srv.test:7001");
  // These point into v.entries, so they are valid only until v is assigned again further down.
  const ui::ChannelMenuEntry* roles = nullptr;
  const ui::ChannelMenuEntry* link = nullptr;
  const ui::ChannelMenuEntry* del = nullptr;
  for (const auto& e : v.entries) {
    if (e.label == "Роли…") roles = &e;
    if (e.label == "Копировать ссылку") link = &e;
    if (e.label == "Удалить канал") del = &e;
  }
  // Has to be an ASSERT: the checks below dereference all three pointers.
  ASSERT_TRUE(roles && link && del);
  // One entry carries two effects: the request for the channel's roles and the id of the channel
  // whose editor opens.
  EXPECT_EQ(roles->action.command, (std::optional<net::NetCommand>(net::cmd::RequestChannelRoles{4})));
  EXPECT_EQ(roles->action.roles_editor, std::optional<std::uint32_t>(4));
  EXPECT_TRUE(del->danger);
  // Deletion is expected as a confirmation that holds the channel's id and name.
  EXPECT_EQ(del->action.confirm, (std::optional<ui::ConfirmKind>(ui::confirm::DeleteChannel{4, "Штаб"})));
  ASSERT_TRUE(link->action.copy_link);
  // Parsing the link back checks its content without fixing its exact spelling here.
  const auto parsed = deeplink::parse_invite(*link->action.copy_link);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->channel, "Штаб");
  EXPECT_EQ(parsed->server, "srv.test:7001");
  EXPECT_FALSE(parsed->password);  // no saved password: the empty password line
  // Same channel under theme 7: the roles entry must return to the general wording.
  s.channel_themes = {{4, 7}};
  v = ui::decide_channel_menu(s, c, false, false, prefs, "");
  const auto l = labels(v);
  EXPECT_NE(std::find(l.begin(), l.end(), "Роли канала…"), l.end());
}

TEST(ChannelForms, PasswordHexAndThemePrivacy) {
  // Every byte gives two lowercase digits: 0x00 stays "00", and bytes from 0x80 up must not be
  // widened by sign extension.
  EXPECT_EQ(ui::channel_password_hex({0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff}), "00017f80abcdefff");
  // Indexed by theme code: 1, 3 and 4 are private by default, the rest public.
  const bool want[] = {false, true, false, true, true, false, false};
  for (std::uint8_t code = 0; code < 7; ++code) EXPECT_EQ(ui::theme_default_private(code), want[code]) << int(code);
  // Code 9 is outside the known themes and falls back to the text of theme 0.
  EXPECT_EQ(ui::channel_theme_text(9), ui::channel_theme_text(0));
  EXPECT_EQ(ui::channel_theme_name(3), "Бизнес");
}

// Records what a form returns on every drawn frame, so tests can check both what was sent and that
// it was sent only once.
class Forms : public ::testing::Test {
 protected:
  // Wraps a form in a fixed window and returns the frame callback. The body is copied into it, but
  // the fixture is captured by pointer, so the callback must not outlive the test.
  std::function<void()> drawing(std::function<void(ui::ChannelFormIntents&)> body) {
    return [this, body] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(340, 600));
      ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
      // Fresh for each frame, so an idle frame adds an empty record and an action appears only in
      // the frame that produced it.
      ui::ChannelFormIntents i;
      body(i);
      ImGui::End();
      intents.push_back(std::move(i));
    };
  }
  // Keeps frame order and duplicates, so an action sent in two frames gives two results. F can't
  // be deduced from a lambda, so callers name it.
  template <class F>
  std::vector<F> collect(std::function<std::optional<F>(const ui::ChannelFormIntents&)> get) const {
    std::vector<F> out;
    for (const auto& i : intents)
      if (auto v = get(i)) out.push_back(*v);
    return out;
  }
  std::vector<net::NetCommand> commands() const {
    std::vector<net::NetCommand> out;
    for (const auto& i : intents) out.insert(out.end(), i.commands.begin(), i.commands.end());
    return out;
  }
  testui::HeadlessUi ui{340, 600};
  ui::ChannelFormFields f;
  std::vector<ui::ChannelFormIntents> intents;
};

TEST_F(Forms, CreateChannelThemeDefaultsAndTrimmedPrivateName) {
  auto draw = drawing([this](auto& i) { ui::draw_create_channel_form(ui.ctx(), std::nullopt, f, i); });
  ui.frame(draw);
  EXPECT_FALSE(ui.ctx().items().find("form_mode_room"));  // no current channel: no switch
  // In this order the default privacy alternates (private, public, private, public, private,
  // public), so a click that fails to update the flag is caught.
  for (std::uint8_t code : {1, 2, 3, 5, 4, 0}) {
    SCOPED_TRACE(int(code));
    ASSERT_TRUE(ui.click("theme#" + std::to_string(code), draw));
    EXPECT_EQ(f.channel_theme, code);
    EXPECT_EQ(f.channel_private, ui::theme_default_private(code));
  }
  ASSERT_TRUE(ui.click("theme#4", draw));
  ASSERT_TRUE(ui.type_into("channel_form_name", " Отряд ", draw));
  intents.clear();
  ASSERT_TRUE(ui.click("channel_form_create", draw));
  const auto created = collect<ui::ChannelFormIntents::CreateChannel>([](const auto& i) { return i.create_channel; });
  // Counts over all frames drawn by the click, so a repeated creation would fail here.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "Отряд");
  EXPECT_TRUE(created[0].is_private);
  EXPECT_EQ(created[0].theme, 4);
  // Blanks only: nothing.
  f.channel_name = "   ";
  // Without clearing, the first creation would still be in the record and the emptiness check
  // would fail.
  intents.clear();
  ASSERT_TRUE(ui.click("channel_form_create", draw));
  EXPECT_TRUE(collect<ui::ChannelFormIntents::CreateChannel>([](const auto& i) { return i.create_channel; }).empty());
}

TEST_F(Forms, RoomLifetimeIsZeroWhenNotTemporary) {
  auto draw = drawing([this](auto& i) { ui::draw_create_room_form(ui.ctx(), "Штаб", 4, f, i); });
  f.room_name = "Кухня";
  f.room_temporary = true;
  ui.frame(draw);
  ASSERT_TRUE(ui.click("lifetime#1440", draw));
  EXPECT_EQ(f.room_lifetime, 1440u);
  ASSERT_TRUE(ui.click("room_form_temporary", draw));
  EXPECT_FALSE(f.room_temporary);
  EXPECT_FALSE(ui.ctx().items().find("lifetime#1440"));
  intents.clear();
  ASSERT_TRUE(ui.click("room_form_create", draw));
  // The third value is the lifetime: 0, although 1440 was chosen before the temporary switch went
  // off.
  EXPECT_EQ(commands(), (std::vector<net::NetCommand>{net::cmd::CreateRoom{"Кухня", 4, 0, true, false}}));
  EXPECT_EQ(collect<std::uint32_t>([](const auto& i) { return i.expand; }), std::vector<std::uint32_t>{4});
}

TEST_F(Forms, EnterRenamesWithoutTheButton) {
  // Starts as true so that the final check also fails if no frame sends a command.
  bool button_seen_in_enter_frame = true;
  auto draw = drawing([this, &button_seen_in_enter_frame](auto& i) {
    ui::draw_edit_form(ui.ctx(), 40, true, 0, f, i);
    // Looked up inside the callback, right after the form is drawn, to catch the very frame in
    // which Enter sends the rename.
    if (!i.commands.empty()) button_seen_in_enter_frame = ui.ctx().items().find("edit_rename").has_value();
  });
  f.edit_name = "Кухня";
  ui.frame(draw);
  EXPECT_FALSE(ui.ctx().items().find("theme#0"));  // a room: the name only
  // The typed text is appended to the existing name: "Кухня" and " 2" give "Кухня 2".
  ASSERT_TRUE(ui.type_into("edit_name", " 2", draw));
  ui.key(uictx::Key::Enter);
  ui.frame(draw);
  EXPECT_EQ(commands(), (std::vector<net::NetCommand>{net::cmd::RenameChannel{"Кухня 2", 40}}));
  EXPECT_FALSE(button_seen_in_enter_frame);
}

TEST_F(Forms, EditThemeSendsAtOnceAndPickerKeepsTheCurrentDescription) {
  auto draw = drawing([this](auto& i) { ui::draw_edit_form(ui.ctx(), 4, false, 2, f, i); });
  ui.frame(draw);
  ASSERT_TRUE(ui.click("theme#2", draw));  // the selected chip: nothing
  EXPECT_TRUE(commands().empty());
  ASSERT_TRUE(ui.click("theme#3", draw));
  // The record was never cleared, so this also proves that only the second click sent something.
  EXPECT_EQ(commands(), (std::vector<net::NetCommand>{net::cmd::SetChannelTheme{4, 3}}));
}

TEST_F(Forms, PasswordPromptJoinsWithThePasswordAndIgnoresAnEmptyOne) {
  std::string pw;
  auto draw = drawing([this, &pw](auto& i) { ui::draw_password_prompt(ui.ctx(), 7, std::nullopt, pw, i); });
  ui.frame(draw);
  ASSERT_TRUE(ui.click("password_join", draw));
  EXPECT_TRUE(commands().empty());
  ASSERT_TRUE(ui.type_into("password_input", "секрет", draw));
  ui.key(uictx::Key::Enter);
  ui.frame(draw);
  EXPECT_EQ(commands(), (std::vector<net::NetCommand>{net::cmd::JoinChannel{"секрет", 7}}));
  using Pw = std::pair<std::uint32_t, std::string>;
  const std::vector<Pw> want{{7, "секрет"}};
  // The password is also handed back paired with its channel, beside the join command.
  EXPECT_EQ(collect<Pw>([](const auto& i) { return i.join_password; }), want);
}

TEST(ChannelListMenu, RightClickOpensTheMenuAndAnEntryReturnsItsAction) {
  testui::HeadlessUi hui{300, 700};
  state::StateSnapshot s;
  messages::ChannelInfo a, b;
  a.id = 1, a.name = "Штаб";
  b.id = 2, b.name = "Лес";
  s.channel_list = {a, b};
  ui::ChannelListState st;
  ui::ChannelListInputs in;
  in.prefs.subscribed = {"Лес"};
  std::vector<ui::ChannelListIntents> got;
  // One full cycle: decide the view from the state, draw it, then apply the returned intents to
  // the state. Applying must come before the move into got, which empties the intents.
  auto draw = [&] {
    const auto v = ui::decide_channel_list(s, st, in);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 700));
    ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
    auto i = ui::draw_channel_list(hui.ctx(), v, st);
    ImGui::End();
    ui::apply_channel_list_intents(st, i);
    got.push_back(std::move(i));
  };
  hui.frame(draw);
  hui.frame(draw);
  ASSERT_TRUE(hui.right_click("channel#2", draw));
  // Intents are applied after drawing, so a change they make reaches the decided view only on the
  // next frame.
  hui.frame(draw);
  EXPECT_EQ(st.open_menu, std::optional<std::string>("channel#2"));
  ASSERT_TRUE(hui.ctx().items().find("menu:Покинуть канал"));
  // Drops the frames that opened the menu, leaving only those of the click on the entry.
  got.clear();
  ASSERT_TRUE(hui.click("menu:Покинуть канал", draw));
  std::optional<ui::ChannelMenuAction> action;
  for (auto& i : got)
    if (i.menu_action) action = i.menu_action;
  ASSERT_TRUE(action);
  EXPECT_EQ(action->confirm, (std::optional<ui::ConfirmKind>(ui::confirm::LeaveChannel{false, 2, "Лес"})));
  // Choosing an entry also closes the menu.
  EXPECT_FALSE(st.open_menu);
}

}  // namespace

#include "ui/channel_list/server_host.h"

namespace {

// The Unicode forms are python3-idna's (idna.decode) of the ASCII hosts.
TEST(ServerHostLabel, OwnPunycodeHostShownInUnicodeOthersUnchanged) {
  struct Case {
    const char* address;
    const char* own;
    const char* want;
  };
  // The address may carry a port, the own host doesn't, and the label drops the port in every
  // case. Only an exact match with the own host is decoded, so another server's punycode name
  // stays visible as it is.
  const Case cases[] = {
      {"xn--80aaxitdbjk.xn--p1ai:7001", "xn--80aaxitdbjk.xn--p1ai", "папироска.рф"},
      {"xn--e1afmkfd.xn--80akhbyknj4f", "xn--e1afmkfd.xn--80akhbyknj4f", "пример.испытание"},
      {"xn--d1acpjx3f.xn--p1ai:7001", "xn--80aaxitdbjk.xn--p1ai", "xn--d1acpjx3f.xn--p1ai"},  // not the own host
      {"voice.test:7001", "xn--80aaxitdbjk.xn--p1ai", "voice.test"},
      {"XN--80AAXITDBJK.XN--P1AI:7001", "xn--80aaxitdbjk.xn--p1ai", "XN--80AAXITDBJK.XN--P1AI"},  // exact only
      {"xn--80aaxitdbjk.xn--p1ai", "", "xn--80aaxitdbjk.xn--p1ai"},  // no own host configured
      {"", "voice.test", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ui::server_host_label(c.address, c.own), c.want);
  }
}

}  // namespace
