// The channel chat's message list over 2,000 mixed lines (plain text,
// replies, links, mentions, stickers, day changes, system lines), scrolled
// to the middle, one headless frame per measurement:
//   BM_ChatListMidScroll  the culled frame with warm caches, and in the same
//                         iterations the same frame with every row drawn
//                         ("vs_unculled" = culled / unculled, well below 1)
//                         and the first frame after a channel switch, with
//                         its caches emptied ("vs_switch" = culled / switch)

#include <benchmark/benchmark.h>

#include <chrono>

#include "art/art.h"
#include "headless_ui.h"
#include "imgui.h"
#include "linkcard/link_target.h"
#include "ui/chat/chat_panel.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

state::StateSnapshot make_channel(std::uint32_t channel) {
  state::StateSnapshot s;
  s.own_user = 1;
  s.current_channel = channel;
  for (std::uint32_t id : {1u, 2u}) {
    messages::ChannelInfo c;
    c.id = id;
    c.name = id == 1 ? "Штаб" : "Лобби";
    s.channel_list.push_back(c);
  }
  for (std::uint64_t i = 1; i <= 6; ++i) {
    messages::UserInfo u;
    u.user_id = i;
    u.nickname = i == 1 ? "Вася" : "Боец " + std::to_string(i);
    u.channel_id = channel;
    s.user_list.push_back(u);
  }
  state::LineList lines;
  const std::uint64_t start = 1'765'800'000'000;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    const std::uint64_t ts = start + i * 400'000;  // a day change every 216 lines
    const std::string nick = i % 3 == 0 ? "Вася" : "Боец " + std::to_string(2 + i % 5);
    state::ChatLine l{nick, {}, {}, {}, ts, false};
    switch (i % 8) {
      case 0: l.body = "Сообщение " + std::to_string(i) + ": встречаемся у моста в 20:00, берите аптечки"; break;
      case 1: l.body = "Смотри https://youtu.be/dQw4w9WgXcQ и https://example.test/plan?id=" + std::to_string(i); break;
      case 2:
        l.body = "@Вася, возьми карту и длинный текст, который переносится на несколько строк в узкой колонке чата";
        break;
      case 3:
        l.body = "Согласен";
        l.reply = messages::ReplyTo{"Вася", "Сообщение о сборе у моста"};
        break;
      case 4: l.body = art::sticker_code("stk_rocket"); break;
      case 5: l = state::ChatLine::system_line("Боец вышел из канала"); break;
      default: l.body = "ок " + std::to_string(i); break;
    }
    lines.push_back(state::share_line(std::move(l)));
  }
  s.lines = state::SharedBox<state::LineList>(std::move(lines));
  return s;
}

void BM_ChatListMidScroll(benchmark::State& bm) {
  const state::StateSnapshot one = make_channel(1), two = make_channel(2);
  testui::HeadlessUi ui{900, 700};
  art::ArtCache art;
  ui::ChatInputs in;
  in.wall_ms = 1'765'800'000'000 + 10LL * 86'400'000;
  in.recognize = [](std::string_view w) { return linkcard::recognize(w); };
  // No card is held: every link shows its placeholder, as before any fetch.
  struct NoCards final : ui::LinkCardShelf {
    std::optional<linkcard::LinkCard> card(const std::string&) const override { return std::nullopt; }
  };
  in.cards = std::make_shared<const NoCards>();
  in.art = &art;
  ui::ChatInputs unculled = in;
  unculled.cull = false;
  const ui::ChatPanelView v1 = ui::decide_chat_panel(one, in), v2 = ui::decide_chat_panel(two, in);
  ui::ChatState culled_state, unculled_state, switching_state;
  // One frame of the list in a 900 x 700 window, the scroll kept in the middle.
  auto frame = [&](const ui::ChatPanelView& v, ui::ChatState& st, const ui::ChatInputs& inputs) {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 700));
      ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::BeginChild("chat_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
      ImGui::SetScrollY(ImGui::GetScrollMaxY() / 2);
      ui::ChatIntents out;
      ui::draw_message_list(ui.ctx(), v, st, inputs, out);
      benchmark::DoNotOptimize(out);
      ImGui::EndChild();
      ImGui::End();
    });
  };
  // Warm up: the rows measured and the scroll range settled.
  for (int i = 0; i < 30; ++i) {
    frame(v1, culled_state, in);
    frame(v1, unculled_state, unculled);
  }
  double culled_s = 0, unculled_s = 0, switch_s = 0;
  bool at_two = false;
  for (auto _ : bm) {
    const auto t0 = Clock::now();
    frame(v1, culled_state, in);
    const auto t1 = Clock::now();
    frame(v1, unculled_state, unculled);
    const auto t2 = Clock::now();
    at_two = !at_two;  // every frame of this state follows a switch
    frame(at_two ? v2 : v1, switching_state, in);
    const auto t3 = Clock::now();
    culled_s += seconds(t0, t1);
    unculled_s += seconds(t1, t2);
    switch_s += seconds(t2, t3);
  }
  bm.counters["vs_unculled"] = unculled_s > 0 ? culled_s / unculled_s : 0;
  bm.counters["vs_switch"] = switch_s > 0 ? culled_s / switch_s : 0;
  bm.counters["culled_frame_us"] = culled_s * 1e6 / static_cast<double>(bm.iterations());
}

BENCHMARK(BM_ChatListMidScroll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
