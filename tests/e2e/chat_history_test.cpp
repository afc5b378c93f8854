// Older history through the real core: an App on the headless GUI, logged
// in to the test server with a 300-line backlog, its chat list scrolled to
// the top; the list asks for older pages (at most one per 1.5 s of UI time)
// until the server says there are no more and the top row disappears.

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "child_process.h"
#include "eventually.h"
#include "test_server.h"
#include "headless_ui.h"
#include "session_client.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;

TEST(ChatHistory, TheTopLoadsOlderPagesUntilTheRowDisappears) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata{"APPDATA", dir.path().string()};
  tal_test::TestServer server({.voice = true, .time_limit_s = 90, .channels = "Лобби,Штаб", .extra = {"--history", "300"}});
  ASSERT_TRUE(server.listening());
  e2e::IoThread io;
  e2e::SessionClient client(io.io);
  client.start(io.io, server.address(), "Вася");
  ASSERT_TRUE(tal_test::eventually("connected", [&] {
    return client.with_state([](const state::State& st) { return st.conn_status == state::ConnStatus::connected(); });
  }));
  // Into the second channel: a channel entered afresh may have older history.
  client.cmd_tx.send(net::cmd::JoinChannel{std::nullopt, 2});
  ASSERT_TRUE(tal_test::eventually("the newest page of the second channel", [&] {
    return client.with_state([](const state::State& st) {
      return st.current_channel == 2u && st.has_more_history && st.lines->size() >= 50;
    });
  })) << "the newest page never arrived: " << client.with_state([](const state::State& st) {
    return std::to_string(st.current_channel.value_or(0)) + " lines " + std::to_string(st.lines->size()) +
           (st.conn_status == state::ConnStatus::connected() ? " connected" : " not connected");
  }) << " server: " << [&] { std::string all; for (auto& l : server.lines()) all += l + "; "; return all; }();
  // The main layout needs a signed-in account; the test server has none.
  client.parts.state->change_without_repaint([](state::State& st) { st.account_email = "vasya@example.test"; });
  {
    testui::HeadlessUi ui(1100, 700);
    state::Settings settings;
    settings.nickname = "Вася";
    app::App app(app::CoreLink{client.cmd_tx, client.parts.state, std::make_shared<std::atomic<float>>(0.0f),
                               std::make_shared<std::atomic<bool>>(false)},
                 settings);
    auto draw = [&] { app.update(ui.ctx()); };
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    ASSERT_TRUE(ui.ctx().items().find("msg#1690179400000/0")) << "the newest line is not drawn: " << ui.ctx().items().to_text();
    // Scroll to the very top (the list sticks to the bottom until then).
    ASSERT_TRUE(ui.wheel("msg#1690179400000/0", 10'000.0f, draw));
    int pages_seen = 0;
    bool row_gone = false;
    std::vector<double> throttle_marks;  // each request moves the throttle to its time + 1.5
    for (int frame = 0; frame < 400 && !row_gone; ++frame) {
      ui.advance(0.25);
      ui.frame(draw);
      // Wait (real time) for the answer of a request this frame made.
      const double mark = app.chat.history_request_at;
      if (throttle_marks.empty() || throttle_marks.back() != mark) throttle_marks.push_back(mark);
      std::this_thread::sleep_for(20ms);
      const bool more = client.with_state([](const state::State& st) { return st.has_more_history; });
      row_gone = !more && !ui.ctx().items().find("history_more") && !ui.ctx().items().find("history_loading");
    }
    EXPECT_TRUE(row_gone);
    while (server.wait_for("HISTORY-OLDER ", 500ms)) ++pages_seen;
    EXPECT_EQ(pages_seen, 5);  // 250 older lines in pages of 50
    const auto count = client.with_state([](const state::State& st) {
      return std::count_if(st.lines->begin(), st.lines->end(), [](const auto& l) { return l->ts != 0; });
    });
    EXPECT_EQ(count, 300);
    EXPECT_TRUE(ui.ctx().items().find("msg#1690000000000/0"));  // the oldest line, at the top
    EXPECT_EQ(throttle_marks.size(), 5u);  // one mark per request, the first made by the wheel gesture
    for (std::size_t i = 1; i < throttle_marks.size(); ++i) EXPECT_GE(throttle_marks[i] - throttle_marks[i - 1], 1.5 - 1e-9);  }
  client.stop();
  io.stop();
}

}  // namespace
