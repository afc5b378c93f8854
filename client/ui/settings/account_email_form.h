#pragma once
// The settings window's account section: the e-mail pair "ВОЙТИ" /
// "СОЗДАТЬ АККАУНТ" under the section's own fields (bound to the same
// App::login.email and App::login.password as the login screen). The same
// rule as the login screen's pair, plus: only while connected. Pure
// decide, thin draw; GUI thread.

#include <string>
#include <string_view>

#include "ui/offline/login_screen.h"
#include "uictx/context.h"

namespace ui::settings {

struct AccountEmailFormView {
  std::string email, password;  // the fields' current text
  EmailButtons buttons;         // decide_email_buttons with the connection's state
};
// `own_host`: net::is_own_host(snapshot.session_server); `connected`: the
// connection status is Connected.
AccountEmailFormView decide_account_email_form(std::string_view email, std::string_view password, bool own_host,
                                               bool connected);

// The pair on one line, no leading space and no least sizes; the foreign
// host's muted line below it. Items "account_email_login",
// "account_email_register", "account_foreign_host_line". What it did goes
// into `out` as the login screen's (App applies both the same way).
void draw_account_email_form(uictx::Context& ctx, const AccountEmailFormView& view, LoginIntents& out);

}  // namespace ui::settings
