// pieces_gallery: the scenario runner with one scenario, "pieces", that draws
// the members-column rows, the status menu, DM rows, every push-to-talk bar
// variant, the level bar, the danger confirmation and the PIN block with its
// QR code in one window. It prints the QR's link ("link TEXT") once, for the
// test that decodes the picture.

#include <cstdio>
#include <memory>
#include <string>

#include "art/art.h"
#include "imgui.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "ui/pieces/confirm_body.h"
#include "ui/dm/dm_row.h"
#include "ui/pieces/level_bar.h"
#include "ui/pieces/member_row.h"
#include "ui/pieces/pickers.h"
#include "ui/pieces/pin_qr.h"
#include "ui/voice_bar/voice_bar.h"
#include "ui/pieces/role_row.h"

namespace {

// A fixed clock in milliseconds. Message ages and the PIN's expiry are offsets from it, so the
// picture shows the same times on each run.
constexpr std::uint64_t kNowMs = 1'765'000'000'000;

// State that outlives a frame, shared by main and the draw callback. The art cache sits behind a
// pointer so that main can release it while the callback still holds the Gallery.
struct Gallery {
  std::unique_ptr<art::ArtCache> art = std::make_unique<art::ArtCache>();
  state::StateSnapshot snap;
  // Copied into snap.user_list by setup_state. The member rows take pointers to these elements, so
  // the vector must not be resized while they are drawn.
  std::vector<messages::UserInfo> users;
  std::vector<messages::RoleDef> roles{{"Медик", 2, "перевязывает раненых"}, {"Снайпер", 5, ""}};
  std::optional<std::size_t> mark;
  bool printed = false;
};

// Runs once before the scenario starts. Order matters: draw_left treats index 0 as the own row and
// index 2 as the locally muted member.
void setup_state(Gallery& g) {
  auto& s = g.snap;
  s.own_user = 1;
  s.self_voice_active = true;
  s.current_theme = 2;
  auto user = [](std::uint64_t id, const char* nick) {
    messages::UserInfo u;
    u.user_id = id;
    u.nickname = nick;
    return u;
  };
  auto me = user(1, "Анна");
  me.freq = 3;
  me.role = "Медик";
  auto boris = user(2, "Борис");
  boris.is_commander = true;
  boris.is_admin = true;
  boris.freq = 10;
  auto vera = user(3, "Вера");
  vera.server_muted = vera.muted = true;
  vera.role = "Главный связист отряда";
  auto gleb = user(4, "Глеб");
  gleb.role = "Снайпер";
  g.users = {me, boris, vera, gleb};
  s.user_list = g.users;
  s.voice_active_users = {2, 3};
  // Maps user ids to accounts. 200 and 300 are also the accounts of the two DM peers below, which
  // ties Борис and Вера to their conversations.
  state::RosterMap roster{{2, 200}, {3, 300}};
  s.roster_accounts = state::SharedBox<state::RosterMap>(roster);
  messages::DmPeer p1, p2;
  p1.acc = 200;
  p1.nick = "Борис";
  p1.unread = 3;
  // One long body and one empty body, to show both ends of what a DM row has to fit.
  p1.last_body = "Встречаемся у моста в восемь, не опаздывай, пожалуйста";
  // 600'000 ms is ten minutes before the fixed clock; the other peer's message is three days old.
  p1.last_ts = kNowMs - 600'000;
  p2.acc = 300;
  p2.nick = "Вера";
  p2.last_body = "";
  p2.last_ts = kNowMs - 3 * 86'400'000ull;
  s.dm_peers = {p1, p2};
}

void section(const char* title) {
  ImGui::Dummy(ImVec2(1, 4));
  // The title goes through "%s" so that a percent sign in it would be printed, not read as a
  // format.
  ImGui::TextDisabled("%s", title);
}

void draw_left(Gallery& g, uictx::Context& ctx) {
  section("Участники");
  ui::roster_count_label(ctx, g.snap);
  ui::group_heading_rule(ctx, theme::accent());
  for (std::size_t i = 0; i < g.users.size(); ++i) {
    // The rows draw the same widgets, so the index on the ID stack keeps their ImGui ids apart.
    // The DM and role loops below do the same for their equally named children.
    ImGui::PushID(static_cast<int>(i));
    ui::MemberRowContext r;
    r.name = g.users[i].nickname;
    r.own_row = i == 0;
    r.snapshot = &g.snap;
    r.user = &g.users[i];
    r.locally_muted = i == 2;
    r.accent = theme::accent();
    ui::member_voice_state_text(ctx, ui::decide_member_voice_state(r), g.art.get());
    ImGui::PopID();
  }
  messages::MemberInfo off;
  off.nick = "Дина";
  ImGui::TextUnformatted("Дина");
  ui::member_last_seen_line(ctx, off);
  // The texture may be absent; the drum frame is then called with a null id and the rest of the
  // column is still drawn.
  auto drum = g.art->texture(ctx, "commander_drum_anim");
  ui::commander_drum_frame(ctx, drum ? drum->imgui_id() : nullptr, 20);
  ImGui::SameLine();
  ImGui::BeginGroup();
  // The combos' returned commands are dropped here and below: the gallery has no connection to
  // send them on.
  ui::my_role_combo(ctx, g.users[0].role, ui::decide_pick_role_list(g.roles, g.users[0].role));
  ui::my_wave_combo(ctx, "F3", theme::accent(), ui::decide_pick_role_item(3, g.users[0].role));
  ImGui::EndGroup();

  section("Мой статус");
  // The menu draws into whatever window is current, so a fixed child can stand in for the popup
  // and keep it visible.
  ImGui::BeginChild("status", ImVec2(250, 150), true);
  ui::status_menu(ctx, ui::decide_status_menu(g.snap));
  ImGui::EndChild();

  section("Личные сообщения");
  for (std::size_t i = 0; i < g.snap.dm_peers.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginChild("dm", ImVec2(300, 40), false);
    ui::dm_row_body(ctx, ui::decide_dm_row(g.snap.dm_peers[i], static_cast<std::int64_t>(kNowMs)));
    ImGui::EndChild();
    ImGui::PopID();
  }

  section("Роли");
  for (std::size_t i = 0; i < g.roles.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginChild("role", ImVec2(420, 76), true);
    ui::draw_role_row(ctx, g.roles[i].name, g.roles[i].freq, g.roles[i].duty, i, g.mark);
    ImGui::EndChild();
    ImGui::PopID();
  }
}

// Builds a fresh snapshot and inputs for each variant, so nothing set for one bar reaches the
// next. The ids in the table are distinct, which is why this loop needs no PushID.
void draw_bars(uictx::Context& ctx) {
  section("Нижняя панель");
  struct Bar {
    const char* id;
    std::optional<std::string> returning;
    bool on_air, vox, speaking;
    float level;
  };
  // A label to return to gives the reconnect bar. Without one, on_air separates "off" from the
  // rest, and vox and speaking tell the last three apart.
  const Bar bars[] = {{"reconnect", "Штаб второго отряда и все его комнаты", false, false, false, 0},
                      {"off", std::nullopt, false, false, false, 0},
                      {"vox", std::nullopt, true, true, false, 0.3f},
                      {"ptt", std::nullopt, true, false, false, 0.05f},
                      {"ptt_speaking", std::nullopt, true, false, true, 0.8f}};
  for (const auto& b : bars) {
    state::StateSnapshot s;
    s.desired_label = b.returning;
    s.self_voice_active = b.on_air;
    s.self_speaking = b.speaking;
    s.rtt_ms = 42;
    ui::PttBarInputs in;
    in.vox_enabled = b.vox;
    in.mic_level = b.level;
    in.accent = theme::accent();
    in.now_ms = 10'000;
    in.delay = ui::VoiceDelayFigures{12, 30, 60, 60, 40, b.speaking ? 260u : 132u, 9'000};
    ImGui::BeginChild(b.id, ImVec2(0, 60), true, ImGuiWindowFlags_NoScrollbar);
    ui::draw_reconnect_ptt_banner(ctx, ui::decide_ptt_bar(s, in));
    ImGui::EndChild();
  }
  section("Уровень");
  // The second level equals the last argument, 0.03, so that bar shows the boundary itself; the
  // others lie below it, well above it and at full scale.
  for (float l : {0.0005f, 0.03f, 0.5f, 1.0f}) {
    ui::draw_level_bar(ctx, l, 200, true, 0.03f);
    ImGui::Dummy(ImVec2(1, 2));
  }
}

// Fills the whole viewport: a 440-wide left column, then a group with the bars on top and the
// confirmation and PIN side by side below. The group lets SameLine treat all of that as one item
// beside the left column.
void draw(Gallery& g, uictx::Context& ctx) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("Детали", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::BeginChild("left", ImVec2(440, 0), false);
  draw_left(g, ctx);
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginGroup();
  draw_bars(ctx);
  section("Подтверждение");
  ImGui::BeginChild("confirm", ImVec2(380, 150), true, ImGuiWindowFlags_NoScrollbar);
  // Starts undecided on each frame and is not read afterwards, so the dialog body is drawn
  // unanswered throughout.
  std::uint8_t result = ui::kConfirmUndecided;
  ui::confirm_dialog_body(ctx, "Удалить канал?", "Канал «Штаб» и вся его переписка исчезнут для всех участников.",
                          "Удалить", result, false);
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("pin", ImVec2(0, 0), true);
  // The expiry is 2 h 5 min after the fixed clock, so the countdown reads "2 ч 05" on all frames,
  // and the link printed on the first frame matches the one in the final picture.
  const auto pin = ui::decide_pin_qr("1234-5678", "12345678", "10.0.0.5:7001",
                                     kNowMs + (2 * 3600 + 5 * 60) * 1000ull, kNowMs);
  ui::draw_pin_qr(ctx, pin);
  ImGui::EndChild();
  ImGui::EndGroup();
  ImGui::End();
  if (!g.printed) {
    std::printf("link %s\n", pin.link.c_str());
    // A piped stdout is block buffered, so the flush hands the line to the reading test without
    // waiting for exit. That test matches the prefix "link " and takes the rest as the link.
    std::fflush(stdout);
    g.printed = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto g = std::make_shared<Gallery>();
  setup_state(*g);
  scenario::Scenario s;
  s.name = "pieces";
  s.setup = [](uictx::Context& ctx) { theme::install(ctx, 0); };
  // The callback holds its own shared_ptr, so the Gallery lives as long as the registered scenario
  // does.
  s.draw = [g](uictx::Context& ctx, int) { draw(*g, ctx); };
  // Must come before main_with_args, which picks the scenario by its name from the command line.
  scenario::register_scenario(std::move(s));
  const int rc = scenario::main_with_args(argc, argv);
  // The registered callback still owns a reference to the Gallery, so leaving main would not free
  // the cache; it is dropped here, once the runner has returned.
  g->art.reset();
  return rc;
}
