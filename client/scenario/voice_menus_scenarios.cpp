// "voice_menus": the voice bar's round buttons in their states (on air or
// not, microphone muted, deafened, a broadcast running, paused, both), the
// channel-return notice, the participant menu of an admin commander for a
// member with video, the room menus of a temporary voice room and a
// permanent text room, a hidden channel's menu and the copy toast, side by
// side in four columns.

#include <string>

#include "imgui.h"
#include "scenario/demo_scenarios.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "ui/channel_list/channel_menu.h"
#include "ui/main_window/toast_area.h"
#include "ui/members_column/participant_menu.h"
#include "ui/voice_bar/voice_controls.h"

namespace scenario {

namespace {

// The 6-pixel dummy sets the heading off from the block above it. The caption goes through "%s",
// so a percent sign in it is printed and not read as a format.
void vm_heading(const char* text) {
  ImGui::Dummy(ImVec2(1, 6));
  ImGui::TextDisabled("%s", text);
}

// Each row fills a snapshot and the inputs by hand and passes them through the same
// decide-then-draw pair, so a state is shown by setting flags, with no call or broadcast behind
// it.
void bar_column(uictx::Context& ctx) {
  struct Row {
    const char* caption;
    bool on_air, muted, deafened, running, paused;
  };
  const Row rows[] = {
      {"Не в эфире", false, false, false, false, false},
      {"В эфире", true, false, false, false, false},
      {"В эфире, микрофон выкл", true, true, false, false, false},
      {"Оглох", true, false, true, false, false},
      {"Идёт трансляция", true, false, false, true, false},
      {"Трансляция на паузе", false, false, false, false, true},
      {"Идёт, и пауза ждёт", true, false, false, true, true},
  };
  for (const auto& r : rows) {
    // The rows draw the same buttons in one window, and ImGui tells widgets apart by id. The
    // caption is the id here, so two rows must not share one.
    ImGui::PushID(r.caption);
    vm_heading(r.caption);
    state::StateSnapshot s;
    s.self_voice_active = r.on_air;
    s.self_muted = r.muted;
    ui::VoiceBarInputs in;
    in.deafened = r.deafened;
    in.broadcast_running = r.running;
    in.broadcast_paused = r.paused;
    in.accent = theme::accent();
    ui::draw_voice_bar_frame(ctx, ui::decide_voice_bar(s, in));
    ImGui::PopID();
  }
  vm_heading("Узкая колонка");
  // A child of 160 by 80 pixels squeezes the bar while the column itself stays wide; both
  // arguments of the decision are left at their defaults.
  ImGui::BeginChild("narrow", ImVec2(160, 80));
  ui::draw_voice_bar_frame(ctx, ui::decide_voice_bar({}, {}));
  ImGui::EndChild();
  vm_heading("Возвращаемся в канал");
  state::StateSnapshot back;
  back.desired_label = "Очень длинное имя канала, которое не влезает";
  ui::draw_channel_return_notice(ctx, ui::decide_channel_return_notice(back, true, theme::accent()));
}

// Both menus come from one set of data. The first is decided and drawn before the fields are
// changed for the second, so what is not reassigned, such as own_is_admin and has_video, carries
// over.
void participant_column(uictx::Context& ctx) {
  vm_heading("Участник: командир и админ, видео есть");
  state::StateSnapshot s;
  s.own_user = 1;
  s.current_channel = 2;
  s.own_is_admin = true;
  messages::UserInfo me, other;
  me.user_id = 1;
  me.nickname = "Анна";
  me.is_commander = true;
  other.user_id = 5;
  other.nickname = "Борис";
  s.user_list = {me, other};
  s.channel_roles[2] = {messages::RoleDef{"Медик", 3, ""}, messages::RoleDef{"Связист", 0, ""}};
  ui::ParticipantMenuInputs in;
  in.has_video = true;
  in.gain = 1.35f;
  ImGui::BeginChild("pm", ImVec2(0, 420), true);
  ui::draw_participant_menu(ctx, ui::decide_participant_menu(s, other, in));
  ImGui::EndChild();
  vm_heading("Заглушён для себя, сервер-мут, видео скрыто");
  other.server_muted = true;
  in.locally_muted = true;
  in.video_hidden = true;
  in.gain = 0.0f;
  // Id 9 matches neither user in the list (1 and 5), so no list entry stands for the snapshot's
  // own user.
  s.own_user = 9;  // not the commander here
  ImGui::BeginChild("pm2", ImVec2(0, 0), true);
  ImGui::PushID("second");
  ui::draw_participant_menu(ctx, ui::decide_participant_menu(s, other, in));
  ImGui::PopID();
  ImGui::EndChild();
}

// Fields not set here keep their defaults, which is how text_room differs from temp_voice. The
// fixed child heights let the three menus stack in one column.
void room_column(uictx::Context& ctx) {
  messages::RoomInfo temp_voice, text_room;
  temp_voice.id = 41;
  temp_voice.name = "Разведка";
  temp_voice.temp = true;
  temp_voice.voice = true;
  text_room.id = 42;
  text_room.name = "Штабной чат";
  vm_heading("Временная голосовая комната");
  ImGui::BeginChild("room1", ImVec2(0, 250), true);
  ui::draw_channel_menu(ctx, ui::decide_room_menu(temp_voice));
  ImGui::EndChild();
  vm_heading("Постоянная текстовая комната");
  ImGui::BeginChild("room2", ImVec2(0, 190), true);
  ui::draw_channel_menu(ctx, ui::decide_room_menu(text_room));
  ImGui::EndChild();
  vm_heading("Скрытый канал из сохранённых");
  ImGui::BeginChild("saved", ImVec2(0, 90), true);
  ui::draw_channel_menu(ctx, ui::decide_saved_menu("Тайный совет"));
  ImGui::EndChild();
}

}  // namespace

void register_voice_menus_scenarios() {
  register_scenario(Scenario{
      "voice_menus",
      [](uictx::Context& ctx, int) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        // Three equal windows: a display 1200 wide gives w = 400 and left edges at 0, 400 and 800.
        const float w = size.x / 3;
        // The titles double as ImGui window ids, so equal ones would merge two columns into one
        // window.
        const std::pair<const char*, void (*)(uictx::Context&)> columns[] = {
            {"Голосовая панель", bar_column}, {"Меню участника", participant_column}, {"Меню комнат", room_column}};
        for (int i = 0; i < 3; ++i) {
          ImGui::SetNextWindowPos(ImVec2(w * static_cast<float>(i), 0));
          ImGui::SetNextWindowSize(ImVec2(w, size.y));
          ImGui::Begin(columns[i].first, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
          columns[i].second(ctx);
          ImGui::End();
        }
        // Drawn after the End of the last column, so the toast belongs to none of them.
        ui::show_toast_area(ctx, ui::copy_toast_label(std::string("Ссылка скопирована")));
      },
      std::nullopt, {}, {}});
}

}  // namespace scenario
