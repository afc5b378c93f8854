// chat_writing_scenario: the chat column while writing, for a picture: the
// edit and reply bars, the recent emoji row, the emoji panel open above
// the composer, reactions under a message and the message menu open with
// its quick reactions.

#include <vector>

#include "art/art.h"
#include "imgui.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/composer.h"

namespace {

// Draws one fixed conversation between two members through the real chat panel, frame after frame,
// under the scenario runner. build() fills the snapshot once and must run before the first
// frame(), which derives a fresh view from it and lets the panel work on the same chat and
// composer state throughout. Message timestamps tie the data together: t0 and its offsets identify
// the lines, the reactions, the edit and reply targets and the menu target.
state::ChatLine line(std::string nick, std::string body, std::uint64_t ts) {
  return state::ChatLine{std::move(nick), std::move(body), {}, {}, ts, false};
}

struct Demo {
  art::ArtCache art;
  ui::ChatState chat;
  ui::ComposerFields composer;
  state::StateSnapshot s;

  void build() {
    s.own_user = 1;
    s.own_account = 900;
    s.current_channel = 1;
    s.self_voice_active = true;
    s.channel_list.resize(1);
    s.channel_list[0].id = 1;
    s.channel_list[0].name = "Штаб";
    s.channel_list[0].owner = 900;  // the own account: the pin item shows
    s.user_list.resize(2);
    s.user_list[0].user_id = 1;
    s.user_list[0].nickname = "Вася";
    s.user_list[1].user_id = 2;
    s.user_list[1].nickname = "Оля";
    // One base time for the whole scene, in milliseconds: the lines follow a minute apart, at t0,
    // t0 + 60'000 and t0 + 120'000. frame() repeats the literal, so change both together.
    const std::uint64_t t0 = 1'765'900'000'000;
    state::LineList l;
    l.push_back(state::share_line(line("Оля", "Сбор в 20:00 у моста. Кто берёт карту?", t0)));
    l.push_back(state::share_line(line("Вася", "Я возьму, и рацию тоже", t0 + 60'000)));
    l.push_back(state::share_line(line("Оля", "Отлично, тогда до встречи!", t0 + 120'000)));
    s.lines = state::SharedBox<state::LineList>(std::move(l));
    state::MsgMetaMap meta;
    meta[t0].reactions = {messages::ReactionCount{"\u2764\uFE0F", 2, true}, messages::ReactionCount{"👍", 1, false},
                          messages::ReactionCount{"🎉", 3, false}};
    meta[t0].comment_count = 2;
    s.msg_meta = state::SharedBox<state::MsgMetaMap>(std::move(meta));
    composer.composer_text = "Я возьму, и рацию тоже 🔥";
    // The edited line must be the own one: t0 + 60'000 was written by Вася, who is user 1 like
    // own_user.
    composer.edit_target = t0 + 60'000;
    composer.reply_target = t0;
    composer.reply_quote = {"Оля", "Сбор в 20:00 у моста. Кто берёт карту?"};
    composer.emoji_panel_open = true;
    chat.menu_target = ui::MessageMenuTarget{t0, "Оля", "Сбор в 20:00 у моста. Кто берёт карту?"};
  }

  void frame(uictx::Context& ctx, int n) {
    ui::ChatInputs in;
    in.now = ImGui::GetTime();
    // The wall clock stands still an hour after t0, so it doesn't depend on when the scenario
    // runs.
    in.wall_ms = 1'765'900'000'000 + 3'600'000;
    in.art = &art;
    in.recent_emoji = {"🔥", "😂", "\u2764\uFE0F", "👍", "🎉"};
    // The menu opens where a secondary click would have been.
    if (n == 3) {
      ImGui::GetIO().MousePos = ImVec2(300, 90);
      chat.menu_open_request = true;
    }
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("chat_writing_demo", nullptr, ImGuiWindowFlags_NoDecoration);
    const auto v = ui::decide_chat_panel(s, in);
    ui::draw_chat_panel(ctx, v, chat, composer, in);
    ImGui::End();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Demo demo;
  demo.build();
  // The callback holds demo by reference, which works because demo lives in main until
  // main_with_args returns.
  scenario::register_scenario(scenario::Scenario{"chat_writing", [&](uictx::Context& ctx, int n) { demo.frame(ctx, n); },
                                                 std::nullopt, {}, [](uictx::Context& ctx) { theme::install(ctx, 0); }});
  return scenario::main_with_args(argc, argv);
}
