// "offline_pieces": the board's tags and duty pencil, the servers section
// with its row bodies and the "КАНАЛЫ" plus button, and the settings
// window's account e-mail pair in its three states, side by side.

#include <memory>
#include <string>

#include "imgui.h"
#include "scenario/demo_scenarios.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/channel_list/create_button.h"
#include "ui/channel_list/servers_section.h"
#include "ui/pieces/board_tags.h"
#include "ui/settings/account_email_form.h"
#include "ui/tablet/board_keys.h"

namespace scenario {

namespace {

// Moves both lists out of a fresh demo_servers() result, so each call returns a snapshot that
// shares nothing with the one before.
state::StateSnapshot servers_snapshot() {
  state::StateSnapshot s;
  auto servers = demo_servers();
  s.lan_servers = std::move(servers.lan);
  s.server_list = std::move(servers.listed);
  return s;
}

// TextDisabled takes a format string, so the text goes through "%s" and a percent sign in a
// heading is printed as it is.
void heading(const char* text) {
  ImGui::Dummy(ImVec2(1, 6));
  ImGui::TextDisabled("%s", text);
}

void board_column(uictx::Context& ctx) {
  heading("Заголовок доски");
  ImGui::TextUnformatted("Доска канала");
  ImGui::SameLine();
  ui::board_title_tags(ctx, ui::decide_board_title_tags("Штаб рейда", theme::accent()));
  ImGui::TextUnformatted("Доска канала");
  ImGui::SameLine();
  ui::board_title_tags(ctx, ui::decide_board_title_tags("", theme::accent()));
  heading("Участники");
  struct Member {
    const char* nick;
    std::uint8_t wave;
    std::optional<std::string> role;
  };
  // The four rows cover each pairing of wave and role: both, a wave only, a role only, and
  // neither.
  const Member members[] = {{"Анна", 3, "Медик"}, {"Борис", 10, std::nullopt}, {"Вера", 0, "Снайпер"}, {"Глеб", 0, std::nullopt}};
  for (const auto& m : members) {
    // The nick keeps the ids of the rows' widgets apart, so two rows must not share one.
    ImGui::PushID(m.nick);
    ImGui::TextUnformatted(m.nick);
    // A fixed offset from the window's left side, so the tags line up whatever the length of the
    // nick.
    ImGui::SameLine(90);
    ui::board_member_tags(ctx, ui::decide_board_member_tags(m.wave, m.role, theme::accent()));
    // SameLine has left the cursor on the nick's row, and with neither wave nor role there is no
    // tag to finish it. Without the NewLine, whatever follows Глеб would continue on his row.
    if (m.wave == 0 && !m.role) ImGui::NewLine();
    ImGui::PopID();
  }
  heading("Роли");
  const messages::RoleDef roles[] = {{"Медик", 2, "перевязывает раненых"}, {"Снайпер", 5, ""}};
  for (std::size_t i = 0; i < std::size(roles); ++i) {
    ImGui::TextUnformatted(roles[i].name.c_str());
    ImGui::SameLine(90);
    // The index goes along with the role, so the button's decision knows which entry of the list
    // it belongs to.
    ui::board_duty_edit_button(ctx, ui::tablet::kDutyEditKey, ui::tablet::kDutyBufKey,
                               ui::decide_board_duty_edit_button(i, roles[i]));
  }
}

// Snapshot, inputs and section state are made anew each frame, so nothing the section changes in
// its state carries over to the next one.
void servers_column(uictx::Context& ctx) {
  const state::StateSnapshot snap = servers_snapshot();
  ui::ServersSectionInputs in;
  in.last_server = "msk.voice.test:7001";  // the current server: its name in the accent
  ui::ServersSectionState st;
  st.servers_refreshed_at = in.now;  // no refresh request from a picture
  ui::draw_servers_section(ctx, ui::decide_servers_section(snap, st, in));
  ui::channels_header_with_create_button(ctx);
}

void account_column(uictx::Context& ctx) {
  struct Variant {
    const char* title;
    bool own_host, connected;
  };
  const Variant variants[] = {{"Сервер сервиса, подключено", true, true},
                              {"Не подключено", true, false},
                              {"Чужой сервер", false, true}};
  for (const auto& v : variants) {
    heading(v.title);
    // The same form is drawn three times in one window; the title as an id scope keeps their
    // fields from sharing ids, and with them focus and edits.
    ImGui::PushID(v.title);
    // The form reports what the user asked for here, and the demo drops it, so a click starts no
    // login or e-mail change.
    ui::LoginIntents ignored;
    ui::settings::draw_account_email_form(
        ctx, ui::settings::decide_account_email_form("anna@mail.test", "пароль-длинный", v.own_host, v.connected), ignored);
    ImGui::PopID();
  }
}

}  // namespace

void register_pieces_scenarios() {
  register_scenario(Scenario{
      "offline_pieces",
      [](uictx::Context& ctx, int) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        // At the default width of 960 each column is 320 wide, and the windows start at 0, 320 and
        // 640.
        const float w = size.x / 3;
        const std::pair<const char*, void (*)(uictx::Context&)> columns[] = {
            {"Доска", board_column}, {"Боковая панель", servers_column}, {"Настройки: аккаунт", account_column}};
        // The bound has to follow the number of entries in columns. The titles there also serve as
        // ImGui window ids, so they must differ.
        for (int i = 0; i < 3; ++i) {
          ImGui::SetNextWindowPos(ImVec2(w * i, 0));
          ImGui::SetNextWindowSize(ImVec2(w, size.y));
          ImGui::Begin(columns[i].first, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
          columns[i].second(ctx);
          ImGui::End();
        }
      },
      std::nullopt, {}, {}});
}

}  // namespace scenario
