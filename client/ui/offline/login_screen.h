#pragma once
// The login screen shown while connected without an account: the site
// login (with its code), the outside provider, e-mail with password, and
// "Отключиться". The e-mail buttons' enabling rules are shared with the
// settings window's account section. Pure decide, thin draw; GUI thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "uictx/context.h"

namespace ui {

inline constexpr std::size_t kMinPasswordChars = 8;  // code points
inline constexpr const char* kForeignHostLine = "Почта и пароль — только для серверов сервиса; здесь войди через сайт";
inline constexpr const char* kShortPasswordLine = "Пароль короткий: нужно минимум 8 символов";

// The e-mail pair's rules. E-mail and password go only to the service's
// own servers (the saved token never goes elsewhere either); the site
// login works everywhere.
struct EmailButtons {
  bool email_ok = false;       // not blank after trimming
  bool password_ok = false;    // at least 8 code points
  bool enabled = false;        // both, an own host, and connected
  bool short_warning = false;  // a non-empty password under 8 code points
  bool foreign_line = false;   // connected to a foreign host: kForeignHostLine
};
EmailButtons decide_email_buttons(std::string_view email, std::string_view password, bool own_host, bool connected);

// Whether a server-sent login page may be opened: https on the service's
// web origin only (the origin itself, or a path, query or fragment after it).
bool login_page_allowed(std::string_view url, std::string_view web_origin);

struct LoginInputs {
  bool logging_in = false;       // the main window's token-login flag
  std::string email, password;   // LoginState::email, LoginState::password
  bool own_host = false;         // net::is_own_host(snapshot.session_server)
  std::string web_origin;        // the service's, for the offer page
  std::string domain;            // the service's domain in its Unicode form
};

struct LoginScreenView {
  bool logging_in = false;          // only the title, subtitle, spinner and "Вхожу в аккаунт…"
  std::string site_button;          // globe, two spaces, "Войти через сайт " + domain
  std::optional<std::string> offer_code;  // "Код входа: {}"
  std::string offer_hint;
  std::optional<std::string> offer_url;   // the reopen button's page; none when refused or no offer
  std::string email, password;
  EmailButtons buttons;
  std::optional<std::string> error;  // the account error, in danger red
};

struct LoginIntents {
  std::optional<std::string> email_edit, password_edit;
  std::vector<net::NetCommand> commands;  // in order
  bool clear_token_pending = false;       // every login button
  bool rearm_offer_page = false;          // the site button: LoginState::offer_opened = false
  bool registering = false;               // "СОЗДАТЬ АККАУНТ": LoginState::profile_pending = true
  bool disconnect = false;                // "Отключиться": App::session.picker_requested
  std::optional<std::string> open_url;    // through the https-only opener
};

LoginScreenView decide_login_screen(const state::StateSnapshot& snapshot, const LoginInputs& in);
// Items: "login_screen", "login_spinner", "site_login", "offer_code",
// "offer_reopen", "yandex_login", "login_email", "login_password",
// "email_login", "email_register", "foreign_host_line", "short_password",
// "account_error", "disconnect".
LoginIntents draw_login_screen(uictx::Context& ctx, const LoginScreenView& view);
// The e-mail pair's row (centred, 125 × 28 each), into `out`.
void draw_email_login_form(uictx::Context& ctx, const LoginScreenView& view, LoginIntents& out);

// The pair itself, shared by the login screen and the settings window's
// account section: both enabled by `buttons.enabled`; a click clears the
// token-login flag and sends the trimmed e-mail with the password as typed
// ("СОЗДАТЬ АККАУНТ" also marks the profile as pending).
struct EmailPairLayout {
  bool centred = true;      // leading space max(avail - max(pair, 260), 0) / 2
  float min_width = 125;    // each button's least width; 0: its label's
  float height = 28;        // 0: the frame's own height
  std::string login_item = "email_login", register_item = "email_register";
};
void draw_email_pair(uictx::Context& ctx, const EmailButtons& buttons, std::string_view email, std::string_view password,
                     const EmailPairLayout& layout, LoginIntents& out);

// What the pair sends: trimmed e-mail, the password as typed.
net::NetCommand email_login_command(std::string_view email, std::string_view password);
net::NetCommand email_register_command(std::string_view email, std::string_view password);

}  // namespace ui
