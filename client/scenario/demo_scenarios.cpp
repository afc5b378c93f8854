#include "scenario/demo_scenarios.h"

#include <memory>
#include <string>

#include "app/app.h"
#include "imgui.h"
#include "net/runtime_names.h"
#include "scenario/scenario.h"
#include "uictx/colour.h"
#include "uictx/viewports.h"

namespace scenario {

namespace {

struct AppDemo {
  std::unique_ptr<app::App> app;
  net::Receiver<net::NetCommand> commands;  // kept so sends are accepted
};

std::shared_ptr<AppDemo> make_app_demo() {
  auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
  auto cell = state::make_shared_state();
  cell->change_without_repaint([](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    s.own_user = 1;
    for (std::uint32_t i = 1; i <= 12; ++i) {
      messages::ChannelInfo c;
      c.id = i;
      c.name = "Канал " + std::to_string(i);
      s.channel_list.push_back(c);
    }
    s.current_channel = 2;
    for (std::uint64_t i = 1; i <= 8; ++i) {
      messages::UserInfo u;
      u.user_id = i;
      u.nickname = "Участник " + std::to_string(i);
      s.user_list.push_back(u);
    }
    s.append_line(state::ChatLine{"Борис", "Привет всем 👋😀🎉", {}, {}, 1, false});
    for (std::uint64_t ts = 2; ts <= 40; ++ts)
      s.append_line(state::ChatLine{"Анна", "Сообщение " + std::to_string(ts) + ": встречаемся у моста", {}, {}, ts, false});
  });
  app::CoreLink link{tx, cell, std::make_shared<std::atomic<float>>(0.0f), std::make_shared<std::atomic<bool>>(false)};
  auto demo = std::make_shared<AppDemo>(AppDemo{std::make_unique<app::App>(link, state::Settings{}), std::move(rx)});
  demo->app->auto_connect_done = true;  // no connect attempt from a demo
  return demo;
}

}  // namespace

void register_demo_scenarios() {
  // A deferred viewport shown by the first ten main frames only: the window
  // opens after frame 0 and closes after frame 10, and the main window goes
  // on drawing text with the shared atlas afterwards.
  auto body = std::make_shared<const std::function<void(uictx::Context&)>>(
      [](uictx::Context&) { ImGui::TextUnformatted("Доска канала"); });
  register_scenario(Scenario{
      "deferred",
      [body](uictx::Context& ctx, int frame) {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Главное окно");
        for (int i = 0; i < 12; ++i) ImGui::Text("Строка %d: кадр %d", i, frame);
        ImGui::End();
        if (frame < 10) {
          uictx::ViewportDesc desc;
          desc.title = "talvorin-deferred-test";
          desc.inner_size = {300, 200};
          desc.always_on_top = true;
          desc.skip_taskbar = true;
          uictx::show_deferred_viewport(ctx, uictx::named_viewport("talvorin-tablet"), desc, body);
        }
      },
      std::nullopt, {}, {}});

  auto demo = std::make_shared<std::shared_ptr<AppDemo>>();
  register_scenario(Scenario{
      "app",
      [demo](uictx::Context& ctx, int) {
        if (!*demo) *demo = make_app_demo();
        (*demo)->app->update(ctx);
      },
      std::nullopt, {}, {}});

  uiwin::WindowDesc tile;
  tile.title = "talvorin-secondary-test";
  tile.width = 240;
  tile.height = 240;
  tile.decorated = false;
  tile.always_on_top = true;
  tile.skip_taskbar = true;
  register_scenario(Scenario{
      "secondary",
      [](uictx::Context&, int frame) {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::Begin("Главное окно", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::Text("Кадр %d", frame);
        ImGui::End();
      },
      tile,
      [](uictx::Context&, int) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("tile", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(120, 120),
                                                  uictx::to_straight_u32(uictx::premultiply(0x4c, 0x8d, 0xff, 0xc0)));
        ImGui::TextUnformatted("Плитка");
        ImGui::End();
      },
      {}});
}

}  // namespace scenario
