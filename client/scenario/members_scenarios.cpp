// The members column's scenarios: the whole App over a channel with
// speaking members, roles and an offline list, in the squad block's three
// states, and the direct-message list and conversation.

#include <chrono>
#include <memory>
#include <string>

#include "app/app.h"
#include "files/png_codec.h"
#include "imgui.h"
#include "scenario/demo_scenarios.h"
#include "scenario/scenario.h"

namespace scenario {

namespace {

// Vote, Drum and Leader pick the squad fields in members_state and Empty clears its user list;
// DmList and DmCentre change only the App, in make_members_demo. Idle is the common state with
// nothing added.
enum class MembersVariant { Idle, Vote, Drum, Leader, DmList, DmCentre, Empty };

// Holds the receiving end next to the App, so the channel its sender feeds keeps a receiver for as
// long as the demo lives.
struct MembersDemo {
  std::unique_ptr<app::App> app;
  net::Receiver<net::NetCommand> commands;
};

// Milliseconds since the Unix epoch. The demo's times are offsets from this value, so "three hours
// ago" stays three hours ago on whatever day the scenario runs.
std::uint64_t wall_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Puts the user in channel 2, which has to stay the channel that members_state makes current and
// gives its roles and member list.
messages::UserInfo member(std::uint64_t id, const char* nick, bool speaking, std::optional<std::string> role,
                          std::uint8_t freq) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = nick;
  u.channel_id = 2;
  u.speaking = speaking;
  u.role = std::move(role);
  u.freq = freq;
  return u;
}

// A 96 × 96 picture for Борис: a green-to-blue gradient with a light disc.
messages::Bytes demo_avatar_png() {
  files::Image img;
  img.width = img.height = 96;
  img.layout = files::PixelLayout::Rgb8;
  img.pixels.resize(96 * 96 * 3);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      // Rows are packed without padding, three bytes a pixel: x = 1, y = 2 starts at byte (2 * 96
      // + 1) * 3 = 579.
      auto* p = &img.pixels[static_cast<std::size_t>(y * 96 + x) * 3];
      // Compares squared distances from (48, 40), so no root is needed. The edge is outside: (66,
      // 40) gives 324, which is not below 18 * 18.
      const bool disc = (x - 48) * (x - 48) + (y - 40) * (y - 40) < 18 * 18;
      // The gradients stay within a byte up to x = y = 95: red ends at 125, green at 150 - 47 =
      // 103 and blue at 175.
      p[0] = disc ? 235 : static_cast<std::uint8_t>(30 + x);
      p[1] = disc ? 220 : static_cast<std::uint8_t>(150 - y / 2);
      p[2] = disc ? 200 : static_cast<std::uint8_t>(80 + y);
    }
  auto png = files::encode_png(img);
  return png ? messages::Bytes(png->begin(), png->end()) : messages::Bytes{};
}

// The lists below describe the same people and must agree: users 1 to 4 own accounts 10 to 40,
// while accounts 50 and 60 have no user and are the offline ones. Change an id in one list and it
// has to change in the others.
void members_state(state::State& s, MembersVariant variant) {
  const std::uint64_t now = wall_now();
  s.conn_status = state::ConnStatus::connected();
  s.account_email = "anna@mail.test";
  s.own_user = 1;
  s.own_account = 10;
  for (std::uint32_t i = 1; i <= 4; ++i) {
    messages::ChannelInfo c;
    c.id = i;
    c.name = i == 2 ? "Штаб" : "Канал " + std::to_string(i);
    s.channel_list.push_back(c);
  }
  s.current_channel = 2;
  // The role names given to the members below are spelled exactly as here.
  s.channel_roles[2] = {{"Медик", 3, "лечит раненых"}, {"Снайпер", 7, "прикрывает"}, {"Связист", 1, ""}};
  s.user_list = {member(1, "Анна", false, "Медик", 3), member(2, "Борис", true, "Снайпер", 7),
                 member(3, "Вера", false, std::nullopt, 0), member(4, "Глеб Очень-Длинная-Фамилия", false, "Связист", 1)};
  // Index 1 is user 2. This has to come before the Empty variant clears the list, as the element
  // is gone afterwards.
  s.user_list[1].has_avatar = true;
  s.user_list[1].avatar_ver = 1;
  s.avatars[2] = state::AvatarEntry{demo_avatar_png(), messages::AvatarKind::Png, 1};
  if (variant == MembersVariant::Empty) s.user_list.clear();  // nobody present, the offline list still shown
  // User 3 is listed here although its own speaking flag is false; only user 2 has both.
  s.voice_active_users = {2, 3};
  s.roster_accounts_mut() = {{1, 10}, {2, 20}, {3, 30}, {4, 40}};
  s.channel_members_mut()[2] = {{10, "Анна", true, 0},      {20, "Борис", true, 0},
                                {30, "Вера", true, 0},      {40, "Глеб Очень-Длинная-Фамилия", true, 0},
                                {50, "Дина", false, now - 3 * 3600'000}, {60, "Егор", false, now - 2 * 86'400'000ull}};
  // The preview text and time of peer 20 repeat the last line of the thread below, so the list and
  // the conversation tell the same story.
  s.dm_peers = {{20, "Борис", true, 0, "До встречи у моста", now - 5 * 60'000, 2},
                {50, "Дина", false, now - 3 * 3600'000, "Фото с рейда", now - 86'400'000ull, 0}};
  // Keyed by the peer's account, not by a user id; the number opening each line is the account
  // that wrote it, 10 being the own one.
  s.dm_threads_mut()[20] = {{20, "Привет! Ты сегодня в рейде?", now - 10 * 60'000, std::nullopt},
                            {10, "Да, буду к восьми", now - 8 * 60'000, std::nullopt},
                            {20, "До встречи у моста", now - 5 * 60'000, std::nullopt}};
  // Drum and Leader differ only in the first field, empty against -10.0. The times lie ahead of
  // now, by 12.4 s for the vote and 30 s for a result.
  switch (variant) {
    case MembersVariant::Vote: s.squad_vote = state::SquadVote{{2, 3, 4}, now + 12'400}; break;
    case MembersVariant::Drum: s.squad_result = state::SquadResult{std::nullopt, 2, 7, now + 30'000}; break;
    case MembersVariant::Leader: s.squad_result = state::SquadResult{-10.0, 2, 7, now + 30'000}; break;
    default: break;
  }
  for (std::uint64_t ts = 1; ts <= 6; ++ts)
    s.append_line(state::ChatLine{"Борис", "Сообщение " + std::to_string(ts), {}, {}, ts, false});
}

std::shared_ptr<MembersDemo> make_members_demo(MembersVariant variant) {
  // Unbounded, as no core takes from it: a scenario draws a fixed, short
  // script of frames, and what its App sends in them is a handful of
  // commands; a bound would only put the refusal notice on its pictures.
  auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
  auto cell = state::make_shared_state();
  // The state is filled before the App is built on it, so the App's first update already meets the
  // complete demo.
  cell->change_without_repaint([variant](state::State& s) { members_state(s, variant); });
  app::CoreLink link{tx, cell, std::make_shared<std::atomic<float>>(0.0f), std::make_shared<std::atomic<bool>>(false)};
  state::Settings settings;
  settings.onboarding_done = true;  // the column, not the first sign-in's create-channel form
  auto demo = std::make_shared<MembersDemo>(MembersDemo{std::make_unique<app::App>(link, settings), std::move(rx)});
  demo->app->session.skip_auto_connect();  // no connect attempt from a demo
  demo->app->chanprefs.path.clear();    // a demo saves nothing
  auto& dm = demo->app->dm;
  if (variant == MembersVariant::DmList) dm.dm_list_open = true;
  // Must be a key of dm_threads, or there would be no lines to show.
  if (variant == MembersVariant::DmCentre) dm.open_dm = 20;
  return demo;
}

}  // namespace

void register_members_scenarios() {
  const std::pair<const char*, MembersVariant> variants[] = {
      {"members", MembersVariant::Idle},   {"members_vote", MembersVariant::Vote},
      {"members_drum", MembersVariant::Drum}, {"members_leader", MembersVariant::Leader},
      {"dm_list", MembersVariant::DmList}, {"dm_centre", MembersVariant::DmCentre},
      {"members_empty", MembersVariant::Empty}};
  for (const auto& [name, variant] : variants) {
    // A pointer to a pointer: copies of the draw function share the outer one, so the App made in
    // one call is found by the next.
    auto demo = std::make_shared<std::shared_ptr<MembersDemo>>();
    register_scenario(Scenario{name,
                               [demo, variant = variant](uictx::Context& ctx, int) {
                                 // The App is built on the first frame drawn, so a run makes one
                                 // for the chosen scenario and none for those merely registered.
                                 if (!*demo) *demo = make_members_demo(variant);
                                 (*demo)->app->update(ctx);
                               },
                               std::nullopt, {}, {}});
  }
}

}  // namespace scenario
