// Writing in the channel chat end to end: the application object on the
// real core (app::start_core) signed in to tools/testserver, in a channel,
// driven on the headless GUI. Enter in the composer sends the text; the
// message menu's heart, pin, edit and delete go to the server, and what the
// server sends back shows: the "mine" chip, the pinned bar, " · изменено",
// the line gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/core_start.h"
#include "child_process.h"
#include "test_server.h"
#include "signed_in.h"
#include "headless_ui.h"
#include "hotkey/hotkey_config.h"
#include "net/network.h"
#include "scratch.h"
#include "state/settings/settings.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ChatWritingApp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path());
    ASSERT_FALSE(script.empty());
    server_ = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.voice = true, .time_limit_s = 120, .channels = "Лобби", .script = script, .admin_nick = "Анна"});
    ASSERT_TRUE(server_->listening());
    state::Settings s;
    s.nickname = "Анна";
    s.last_server = server_->address();
    s.vox_enabled = false;
    state::Settings::save(s);
    app::AppStart start;
    start.start_core = [](state::RepaintHook hook, state::StateHandle st, const state::Settings& settings) {
      return app::start_core(std::move(hook), std::move(st), settings);
    };
    start.spawn_hotkey_thread = [] {};
    start.hotkey_config = &hotkeys_;
    app_ = app::App::create(ui_.ctx(), std::move(start));
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::function<void()> draw() {
    return [this] { app_->update(ui_.ctx()); };
  }
  void frame() { ui_.frame(draw()); }
  bool has(const std::string& label) { return ui_.ctx().items().find(label).has_value(); }
  template <class F>
  tal_test::Waited frames_until(F&& ok, std::chrono::milliseconds limit) {
    return tal_test::frames_until([&] { frame(); collect(); }, std::forward<F>(ok), limit, 16ms);
  }
  void collect() {
    while (auto l = server_->read_line(2ms)) lines_.push_back(*l);
  }
  bool server_said(const std::string& prefix) {
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  template <class R, class F>
  R read_state(F&& f) {
    return app_->core().state->read([&](const state::State& st) -> R { return f(st); });
  }
  std::optional<std::uint64_t> first_ts() {
    return read_state<std::optional<std::uint64_t>>([](const state::State& st) -> std::optional<std::uint64_t> {
      for (const auto& l : *st.lines)
        if (!l->system && l->ts != 0) return l->ts;
      return std::nullopt;
    });
  }
  // Opens the message menu of the row and clicks `item` in it.
  // A row can still be moving right after it appears (the welcome block
  // gives way to the list), so a click that opened no menu with `item` is
  // tried again on the row's new place, a few times at most.
  bool menu(const std::string& row, const std::string& item) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      frame();
      frame();
      if (!ui_.right_click(row, draw())) return false;
      frame();
      frame();
      if (has(item)) return ui_.click(item, draw());
      ui_.key(uictx::Key::Escape);
      frame();
    }
    return false;
  }

  tal_test::ScratchDir dir_;
  tal_test::EnvOverride appdata_{"APPDATA", dir_.path().string()};
  tal_test::EnvOverride home_{"HOME", dir_.path().string()};
  tal_test::EnvOverride dbus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()};
  testui::HeadlessUi ui_{980, 660};
  hotkey::HotkeyConfig hotkeys_;
  std::unique_ptr<tal_test::TestServer> server_;
  std::unique_ptr<app::App> app_;
  std::vector<std::string> lines_;
};

TEST_F(ChatWritingApp, SendHeartPinEditDeleteComeBack) {
  ASSERT_TRUE(frames_until([&] { return has("composer_text"); }, 30s)) << "the chat column with its composer";
  ASSERT_TRUE(frames_until([&] { return server_said("LOGIN "); }, 10s));
  app_->send(net::cmd::JoinChannel{std::nullopt, 1});
  ASSERT_TRUE(frames_until([&] { return server_said("JOINED user="); }, 20s));

  ASSERT_TRUE(ui_.type_into("composer_text", "привет", draw()));
  ui_.key(uictx::Key::Enter);
  frame();
  ASSERT_TRUE(frames_until([&] { return server_said("TEXT user="); }, 10s)) << "Enter sent the text";
  ASSERT_TRUE(frames_until([&] { return first_ts().has_value(); }, 10s)) << "the line came back";
  const std::uint64_t ts = *first_ts();
  const std::string row = "msg#" + std::to_string(ts) + "/0";
  ASSERT_TRUE(frames_until([&] { return has(row); }, 15s));

  // The heart from the menu's quick row: counted by the server, mine here.
  ASSERT_TRUE(menu(row, "quick_reaction#1"));
  ASSERT_TRUE(frames_until([&] { return server_said("REACT user="); }, 10s));
  ASSERT_TRUE(frames_until(
      [&] {
        return read_state<bool>([&](const state::State& st) {
          auto it = st.msg_meta->find(ts);
          return it != st.msg_meta->end() && it->second.reactions.size() == 1 &&
                 it->second.reactions[0].emoji == "\u2764\uFE0F" && it->second.reactions[0].mine &&
                 it->second.reactions[0].count == 1;
        });
      },
      10s))
      << "the mine heart came back";
  EXPECT_TRUE(frames_until([&] { return has("reaction:" + row + "#0"); }, 15s)) << "the chip under the message";
  EXPECT_FALSE(has("quick_reaction#1")) << "the picker closed the menu";

  // Pin: an admin may (the server lists this nickname as one).
  ASSERT_TRUE(menu(row, "menu:Закрепить"));
  ASSERT_TRUE(frames_until([&] { return server_said("PIN user="); }, 10s));
  EXPECT_TRUE(frames_until([&] { return has("pinned_bar"); }, 10s)) << "the pinned bar";
  EXPECT_TRUE(read_state<bool>([&](const state::State& st) { return st.pinned.size() == 1 && st.pinned[0].msg_ts == ts; }));

  // Edit: the menu loads the text, the composer sends the edit.
  ASSERT_TRUE(menu(row, "menu:Изменить"));
  ASSERT_TRUE(frames_until([&] { return has("edit_bar"); }, 15s));
  EXPECT_EQ(app_->composer.composer_text, "привет");
  app_->composer.composer_text = "привет, мир";
  for (int i = 0; i < 3; ++i) frame();  // the band takes the bar's height
  ASSERT_TRUE(ui_.click("composer_send", draw()));
  ASSERT_TRUE(frames_until([&] { return server_said("EDIT user="); }, 10s)) << [&] {
    std::string all;
    for (const auto& l : lines_)
      if (l.find("REFUSED") != std::string::npos || l.find("MSG") != std::string::npos) all += l + "\n";
    return all;
  }();
  EXPECT_TRUE(frames_until(
      [&] {
        return read_state<bool>([&](const state::State& st) {
          bool body = false;
          for (const auto& l : *st.lines)
            if (l->ts == ts) body = l->body == "привет, мир";
          return body && st.edited.count(ts) == 1;
        });
      },
      10s))
      << "the edited body, marked \" · изменено\"";
  EXPECT_FALSE(has("edit_bar"));
  EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.rfind("TEXT user=", 0) == 0; }), 1)
      << "the edit was no new message";

  // Delete: at once, no confirmation.
  ASSERT_TRUE(menu(row, "menu:Удалить сообщение"));
  ASSERT_TRUE(frames_until([&] { return server_said("DELETE user="); }, 10s));
  EXPECT_TRUE(frames_until([&] { return !has(row) && !first_ts(); }, 10s)) << "the line is gone";
}

}  // namespace
