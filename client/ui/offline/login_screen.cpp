// The login screen: decide and draw.

#include "ui/offline/login_screen.h"

#include <algorithm>

#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/text_field.h"
#include "uictx/spinner.h"

namespace ui {

namespace {

// Decides what the login screen shows from the snapshot and the typed fields, then draws it and
// returns edits, commands and flags as intents for the caller to apply. The e-mail rules and the
// button pair are separate functions, so another screen can use them with its own layout. Password
// length is counted in code points, by skipping UTF-8 continuation bytes. The draw works from the
// view alone, so typed text affects the buttons only after the caller has stored it and decided
// again.
std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

EmailButtons decide_email_buttons(std::string_view email, std::string_view password, bool own_host, bool connected) {
  EmailButtons b;
  b.email_ok = !state::trim_unicode_space(email).empty();
  // Counting code points keeps the limit equal for all scripts: four Cyrillic letters fill eight
  // bytes in UTF-8 but count as 4 and are refused.
  b.password_ok = code_points(password) >= kMinPasswordChars;
  // An empty field gives no warning, so the screen does not complain before anything is typed,
  // though the buttons are already off.
  b.short_warning = !password.empty() && !b.password_ok;
  b.foreign_line = connected && !own_host;
  b.enabled = b.email_ok && b.password_ok && own_host && connected;
  return b;
}

bool login_page_allowed(std::string_view url, std::string_view web_origin) {
  // The prefix test is byte for byte. web_origin must come without a trailing slash: with one, the
  // character after it would have to be another separator and ordinary paths would be refused.
  if (!web_origin.starts_with("https://") || !url.starts_with(web_origin)) return false;
  // Besides accepting the bare origin, this keeps the index on the next line in range.
  if (url.size() == web_origin.size()) return true;
  // With an origin of 20 characters this is url[20], the first one past it. A separator there
  // proves the host name has ended; a letter, dot or '@' would mean a different host.
  const char next = url[web_origin.size()];
  return next == '/' || next == '?' || next == '#';  // not "https://host.evil" or "https://host@evil"
}

// Trims with the same function as decide_email_buttons, so an enabled button cannot send a blank
// e-mail. Spaces around the password are kept as part of it.
net::NetCommand email_login_command(std::string_view email, std::string_view password) {
  return net::cmd::AuthLogin{std::string(state::trim_unicode_space(email)), std::string(password)};
}
net::NetCommand email_register_command(std::string_view email, std::string_view password) {
  return net::cmd::AuthRegister{std::string(state::trim_unicode_space(email)), std::string(password)};
}

LoginScreenView decide_login_screen(const state::StateSnapshot& s, const LoginInputs& in) {
  LoginScreenView v;
  v.logging_in = in.logging_in;
  v.site_button = std::string(theme::icon::GLOBE.utf8) + "  Войти через сайт " + in.domain;
  if (s.site_login_offer) {
    v.offer_code = "Код входа: " + s.site_login_offer->user_code;
    v.offer_hint = "Открой страницу в браузере и подтверди — или введи код на " + in.domain + "/tv с телефона";
    // A refused page leaves offer_url empty while the code and hint stay, so the user can still
    // enter the code by hand and only the reopen button is disabled.
    if (login_page_allowed(s.site_login_offer->url, in.web_origin)) v.offer_url = s.site_login_offer->url;
  }
  v.email = in.email;
  v.password = in.password;
  // Passes true for `connected`, as this screen belongs to a live connection; the foreign-host
  // line then depends on own_host alone.
  v.buttons = decide_email_buttons(in.email, in.password, in.own_host, true);
  v.error = s.account_error;
  return v;
}

namespace {

void centred(const std::string& text, theme::Colour c, float size, bool strong = false) {
  ImGui::PushFont(theme::font(size, strong));
  // The width is measured after the push, so it belongs to the font the text is drawn with.
  theme::centre_next(ImGui::CalcTextSize(text.c_str()).x);
  // Goes through "%s" because the text may hold server wording, and a percent sign in it would
  // otherwise be read as a format.
  ImGui::TextColored(theme::im4(c), "%s", text.c_str());
  ImGui::PopFont();
}

// Measures in whatever font is current, so the result changes with the font pushed by the caller.
float padded_width(const std::string& text, float min_w = 0) {
  return std::max(min_w, ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
}

}  // namespace

void draw_email_pair(uictx::Context& ctx, const EmailButtons& buttons, std::string_view email, std::string_view password,
                     const EmailPairLayout& layout, LoginIntents& out) {
  // The least width is a minimum: a wider label widens its button, the pair stays centred.
  const float login_w = padded_width("ВОЙТИ", layout.min_width);
  const float reg_w = padded_width("СОЗДАТЬ АККАУНТ", layout.min_width);
  if (layout.centred) {
    const float pair = login_w + ImGui::GetStyle().ItemSpacing.x + reg_w;
    // Centres the pair as if it were at least 260 wide. With 600 available and a pair of 258 the
    // lead is (600 - 260) / 2 = 170; in a column narrower than the pair it is 0, not negative.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - std::max(pair, 260.0f), 0.0f) / 2);
  }
  ImGui::BeginDisabled(!buttons.enabled);
  ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Button), true));
  // With min_width 0 the width passed is 0, which makes ImGui fit the button to its label.
  const bool login = ImGui::Button("ВОЙТИ", ImVec2(layout.min_width > 0 ? login_w : 0, layout.height));
  ImGui::PopFont();
  uictx::register_item(ctx, layout.login_item);
  ImGui::SameLine();
  const bool reg = ImGui::Button("СОЗДАТЬ АККАУНТ", ImVec2(layout.min_width > 0 ? reg_w : 0, layout.height));
  uictx::register_item(ctx, layout.register_item);
  ImGui::EndDisabled();
  // Disabled buttons report nothing; the check stays for keyboard activation paths.
  if (buttons.enabled && login) {
    out.clear_token_pending = true;
    out.commands.push_back(email_login_command(email, password));
  }
  if (buttons.enabled && reg) {
    out.clear_token_pending = true;
    // The only difference in flags from logging in: the caller learns that a profile has to follow
    // the new account.
    out.registering = true;
    out.commands.push_back(email_register_command(email, password));
  }
}

void draw_email_login_form(uictx::Context& ctx, const LoginScreenView& v, LoginIntents& out) {
  draw_email_pair(ctx, v.buttons, v.email, v.password, EmailPairLayout{}, out);
}

LoginIntents draw_login_screen(uictx::Context& ctx, const LoginScreenView& v) {
  LoginIntents out;
  ImGui::Dummy(ImVec2(1, ImGui::GetContentRegionAvail().y * 0.18f));
  centred("ЛАДАКС", theme::accent(), 30, true);
  uictx::register_item(ctx, "login_screen");
  centred("Только для своих: войди, чтобы продолжить", theme::Palette::MUTED, 13);
  ImGui::Dummy(ImVec2(1, 16));
  // While a login runs the function returns from this branch, so no field or button exists that
  // could start a second one or disconnect.
  if (v.logging_in) {
    theme::centre_next(18);
    uictx::spinner(ctx, 8, theme::accent());
    // Asks for the next frame after one spinner step, so the animation goes on without user input.
    ctx.repaint().request_repaint_after(ctx.viewport(), uictx::kSpinnerStepS);
    uictx::register_item(ctx, "login_spinner");
    centred("Вхожу в аккаунт…", theme::Palette::MUTED, theme::text_size(theme::TextStyle::Body));
    return out;
  }
  ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Button), true));
  theme::centre_next(padded_width(v.site_button));
  ImGui::PopFont();
  if (theme::accent_button(ctx, v.site_button).clicked) {
    out.clear_token_pending = true;
    // Clears the "already opened" mark, so the page of the new offer can be opened even if an
    // earlier one was.
    out.rearm_offer_page = true;
    out.commands.push_back(net::cmd::BeginSiteLogin{});
  }
  uictx::register_item(ctx, "site_login");
  if (v.offer_code) {
    ImGui::Dummy(ImVec2(1, 6));
    centred(*v.offer_code, theme::accent(), 22, true);
    uictx::register_item(ctx, "offer_code");
    centred(v.offer_hint, theme::Palette::MUTED, 11);
    const std::string again = "Открыть страницу входа ещё раз";
    theme::centre_next(padded_width(again));
    ImGui::BeginDisabled(!v.offer_url);
    // The second test guards the dereference and does not rely on the disabled state.
    if (ImGui::Button(again.c_str()) && v.offer_url) out.open_url = *v.offer_url;
    ImGui::EndDisabled();
    uictx::register_item(ctx, "offer_reopen");
  }
  ImGui::Dummy(ImVec2(1, 12));
  {
    const std::string yandex = "Я  Войти через Яндекс";
    ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Body), true));
    theme::centre_next(padded_width(yandex, 260));
    ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(theme::rgb(252, 63, 29)));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::im4(theme::lighten(theme::rgb(252, 63, 29))));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::im4(theme::mix(theme::Palette::BG, theme::rgb(252, 63, 29), 0.68f)));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::rgb(255, 255, 255)));
    // Takes the same width that was centred above, so a label wider than 260 widens the button and
    // it stays in the middle.
    if (ImGui::Button(yandex.c_str(), ImVec2(std::max(260.0f, padded_width(yandex)), 34))) {
      out.clear_token_pending = true;
      out.commands.push_back(net::cmd::RequestYandexAuthUrl{});
    }
    // The count must equal the four colours pushed above, or the style stack is left unbalanced
    // for later widgets.
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    uictx::register_item(ctx, "yandex_login");
  }
  ImGui::Dummy(ImVec2(1, 12));
  centred("или по почте", theme::Palette::MUTED, 11);
  // The fields edit copies because the view is const; a change leaves only as an intent, and an
  // unchanged field reports nothing.
  std::string email = v.email, password = v.password;
  theme::centre_next(260);
  ImGui::SetNextItemWidth(260);
  if (text_field("##login_email", "Почта", email)) out.email_edit = email;
  uictx::register_item(ctx, "login_email");
  theme::centre_next(260);
  ImGui::SetNextItemWidth(260);
  if (text_field("##login_password", "Пароль (минимум 8 символов)", password, ImGuiInputTextFlags_Password))
    out.password_edit = password;
  uictx::register_item(ctx, "login_password");
  ImGui::Dummy(ImVec2(1, 6));
  // Gets the view and not the copies edited above, so what is sent is exactly the text the
  // enabling rules were decided on.
  draw_email_login_form(ctx, v, out);
  if (v.buttons.foreign_line) {
    centred(kForeignHostLine, theme::Palette::MUTED, 11);
    uictx::register_item(ctx, "foreign_host_line");
  }
  if (v.buttons.short_warning) {
    centred(kShortPasswordLine, theme::Palette::WARN, 13);
    uictx::register_item(ctx, "short_password");
  }
  if (v.error) {
    ImGui::Dummy(ImVec2(1, 4));
    centred(*v.error, theme::Palette::DANGER, 13);
    uictx::register_item(ctx, "account_error");
  }
  ImGui::Dummy(ImVec2(1, 12));
  const std::string out_label = std::string(theme::icon::SIGN_OUT.utf8) + "  Отключиться";
  theme::centre_next(padded_width(out_label));
  if (ImGui::Button(out_label.c_str())) {
    // Leaving sets a flag for the caller besides queuing the command.
    out.disconnect = true;
    out.commands.push_back(net::cmd::Disconnect{});
  }
  uictx::register_item(ctx, "disconnect");
  return out;
}

}  // namespace ui
