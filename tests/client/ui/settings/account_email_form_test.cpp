// The settings window's e-mail pair: the same enabling as the login
// screen's plus the connection, what each button sends and sets, and the
// row as drawn (no leading space, no least sizes, the foreign-host line).

#include "ui/settings/account_email_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"

namespace {

TEST(AccountEmailForm, EnabledOnlyConnectedToAnOwnHostWithValidInput) {
  struct Case {
    const char* email;
    const char* password;
    bool own_host, connected;
    bool enabled, foreign_line, short_warning;
  };
  const Case cases[] = {
      {"anna@mail.test", "12345678", true, true, true, false, false},
      {"anna@mail.test", "12345678", true, false, false, false, false},   // offline: off even with valid input
      {"anna@mail.test", "12345678", false, false, false, false, false},  // offline, foreign: no line while offline
      {"anna@mail.test", "12345678", false, true, false, true, false},    // a foreign host: off, over the line
      {"   ", "12345678", true, true, false, false, false},               // blank e-mail
      {"anna@mail.test", "1234567", true, true, false, false, true},      // 7 ASCII
      {"anna@mail.test", "парольик", true, true, true, false, false},     // 8 Cyrillic (16 bytes)
      {"anna@mail.test", "паро", true, true, false, false, true},         // 4 Cyrillic, 8 bytes
      {"anna@mail.test", "", true, true, false, false, false},            // empty: no warning
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.email << "' '" << c.password << "' " << c.own_host << c.connected);
    const auto v = ui::settings::decide_account_email_form(c.email, c.password, c.own_host, c.connected);
    EXPECT_EQ(v.buttons.enabled, c.enabled);
    EXPECT_EQ(v.buttons.foreign_line, c.foreign_line);
    EXPECT_EQ(v.buttons.short_warning, c.short_warning);
    // The login screen's pair is the connected case of the same rule.
    if (c.connected) {
      EXPECT_EQ(v.buttons.enabled, ui::decide_email_buttons(c.email, c.password, c.own_host, true).enabled);
    }
  }
}

struct Rig {
  testui::HeadlessUi ui{500, 200};
  ui::settings::AccountEmailFormView view;
  std::vector<ui::LoginIntents> intents;
  std::function<void()> draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(500, 200));
      ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
      ui::LoginIntents out;
      ui::settings::draw_account_email_form(ui.ctx(), view, out);
      intents.push_back(std::move(out));
      ImGui::End();
    };
  }
  std::vector<net::NetCommand> commands() const {
    std::vector<net::NetCommand> all;
    for (const auto& i : intents) all.insert(all.end(), i.commands.begin(), i.commands.end());
    return all;
  }
};

TEST(AccountEmailForm, TheButtonsSendTheTrimmedEmailAndMarkWhatTheLoginScreenMarks) {
  Rig r;
  r.view = ui::settings::decide_account_email_form("  anna@mail.test \t", "пароль с пробелом ", true, true);
  r.ui.frame(r.draw());
  const auto login = r.ui.ctx().items().find("account_email_login");
  const auto reg = r.ui.ctx().items().find("account_email_register");
  ASSERT_TRUE(login && reg);
  EXPECT_FALSE(r.ui.ctx().items().find("account_foreign_host_line"));
  // No leading space and no least size: the pair starts at the row's left
  // edge and "ВОЙТИ" is only as wide as its label.
  EXPECT_LT(login->x0, 20);
  EXPECT_LT(login->x1 - login->x0, 125);
  EXPECT_GT(reg->x0, login->x1);

  r.intents.clear();
  ASSERT_TRUE(r.ui.click("account_email_login", r.draw()));
  EXPECT_EQ(r.commands(), (std::vector<net::NetCommand>{net::cmd::AuthLogin{"anna@mail.test", "пароль с пробелом "}}));
  bool cleared = false, registering = false;
  for (const auto& i : r.intents) cleared |= i.clear_token_pending, registering |= i.registering;
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(registering);

  r.intents.clear();
  ASSERT_TRUE(r.ui.click("account_email_register", r.draw()));
  EXPECT_EQ(r.commands(), (std::vector<net::NetCommand>{net::cmd::AuthRegister{"anna@mail.test", "пароль с пробелом "}}));
  cleared = registering = false;
  for (const auto& i : r.intents) cleared |= i.clear_token_pending, registering |= i.registering;
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(registering) << "the profile is sent when the account arrives";
}

TEST(AccountEmailForm, DisabledButtonsSendNothing) {
  struct Case {
    bool own_host, connected;
    bool line;
  };
  for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.own_host << c.connected);
    Rig r;
    r.view = ui::settings::decide_account_email_form("anna@mail.test", "12345678", c.own_host, c.connected);
    r.ui.frame(r.draw());
    EXPECT_EQ(bool(r.ui.ctx().items().find("account_foreign_host_line")), c.line);
    r.ui.click("account_email_login", r.draw());
    r.ui.click("account_email_register", r.draw());
    EXPECT_TRUE(r.commands().empty());
    for (const auto& i : r.intents) EXPECT_FALSE(i.clear_token_pending || i.registering);
  }
}

}  // namespace
