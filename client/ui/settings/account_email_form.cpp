// The account section's e-mail pair.

#include "ui/settings/account_email_form.h"

#include "imgui.h"
#include "theme/theme.h"

namespace ui::settings {

AccountEmailFormView decide_account_email_form(std::string_view email, std::string_view password, bool own_host,
                                               bool connected) {
  return {std::string(email), std::string(password), decide_email_buttons(email, password, own_host, connected)};
}

void draw_account_email_form(uictx::Context& ctx, const AccountEmailFormView& v, LoginIntents& out) {
  EmailPairLayout layout;
  layout.centred = false;
  layout.min_width = 0;
  layout.height = 0;
  layout.login_item = "account_email_login";
  layout.register_item = "account_email_register";
  draw_email_pair(ctx, v.buttons, v.email, v.password, layout, out);
  if (v.buttons.foreign_line) {
    ImGui::PushFont(theme::font(11));
    // Wrapped: a settings column is narrower than the line.
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::MUTED));
    ImGui::TextWrapped("%s", kForeignHostLine);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    uictx::register_item(ctx, "account_foreign_host_line");
  }
}

}  // namespace ui::settings
