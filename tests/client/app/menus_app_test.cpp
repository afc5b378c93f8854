// The right-click menus in the application object: the participant menu's
// local mute and gain reach the shared voice settings, server mute is
// sent, kick and ban only become the pending confirmation; a hidden
// channel's "Покинуть канал" forgets it locally without a command or a
// question.

#include <gtest/gtest.h>

#include "app_rig.h"
#include "state/settings/voice_prefs.h"

namespace {
namespace menus_app {

using testapp::AppRig;

std::function<void()> draw_of(AppRig& r) {
  return [&r] { r.app->update(r.ui.ctx()); };
}

void with_member(state::State& s) {
  messages::UserInfo me, other;
  me.user_id = 1;
  me.nickname = "Анна";
  me.channel_id = 1;
  me.is_admin = true;
  other.user_id = 2;
  other.nickname = "Борис";
  other.channel_id = 1;
  s.user_list = {me, other};
}

void open_menu(AppRig& r) {
  ASSERT_TRUE(r.ui.right_click("member#2", draw_of(r)));
  r.frame();
  ASSERT_TRUE(r.ui.ctx().items().find("pm:Заглушить для себя"));
}

TEST(MenusApp, LocalMuteAndGainReachTheVoiceSettings) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby(with_member);
  open_menu(r);
  ASSERT_TRUE(r.ui.click("pm:Заглушить для себя", draw_of(r)));
  EXPECT_EQ(r.voice->get(&state::VoicePrefs::muted_users), std::set<std::uint64_t>{2});
  r.frame();
  ASSERT_TRUE(r.ui.ctx().items().find("pm:volume")) << "the menu stays open";
  ASSERT_TRUE(r.ui.drag("pm:volume", {600, 0}, draw_of(r)));
  const auto gains = r.voice->get(&state::VoicePrefs::user_volumes);
  ASSERT_EQ(gains.count(2), 1u);
  EXPECT_FLOAT_EQ(gains.at(2), 2.0f);
  ASSERT_TRUE(r.ui.click("pm:Заглушить для себя", draw_of(r)));
  EXPECT_TRUE(r.voice->get(&state::VoicePrefs::muted_users).empty());
  EXPECT_TRUE(r.drain_of<net::cmd::SetServerMute>().empty());
}

TEST(MenusApp, ServerMuteIsSentAndKickOnlyAsksFirst) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby(with_member);
  r.drain();
  open_menu(r);
  ASSERT_TRUE(r.ui.click("pm:Сервер-мут (не слышен никому)", draw_of(r)));
  EXPECT_EQ(r.drain_of<net::cmd::SetServerMute>(), (std::vector<net::cmd::SetServerMute>{{2, true}}));
  open_menu(r);
  ASSERT_TRUE(r.ui.click("pm:Кикнуть", draw_of(r)));
  ASSERT_TRUE(r.app->main_window.pending_confirm);
  EXPECT_EQ(*r.app->main_window.pending_confirm, ui::ConfirmKind(ui::confirm::Kick{2, "Борис"}));
  EXPECT_TRUE(r.drain_of<net::cmd::KickUser>().empty());
}

TEST(MenusApp, LeavingAHiddenChannelForgetsItWithoutACommand) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby();
  // The scope the session settled on holds a channel the server does not list.
  r.app->chanprefs.scope_entry().subscribed = {"Тайный"};
  r.app->chanprefs.scope_entry().last_channel = "Тайный";
  r.frame();
  r.frame();
  r.drain();
  ASSERT_TRUE(r.ui.right_click("saved#Тайный", draw_of(r)));
  r.frame();
  ASSERT_TRUE(r.ui.click("menu:Покинуть канал", draw_of(r)));
  EXPECT_FALSE(r.app->chanprefs.is_subscribed("Тайный"));
  EXPECT_EQ(r.app->chanprefs.last_channel(), std::nullopt);
  EXPECT_FALSE(r.app->main_window.pending_confirm) << "nothing is asked";
  EXPECT_TRUE(r.drain_of<net::cmd::LeaveChannel>().empty()) << "nothing is sent";
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("saved#Тайный")) << "the row is gone";
}

}  // namespace menus_app
}  // namespace

#include "ui/common/memory_keys.h"

namespace {
namespace menus_app {

// A second copy restarts the 3.5 s with its own text; at exactly 3.5 s
// after it the toast is gone and both keys with it.
TEST(MenusApp, CopyToastRestartsWithTheSecondTextAndEndsAtExactlyThreeAndAHalfSeconds) {
  AppRig r;
  r.sign_in_to_lobby();
  r.ui.set_now(100.0);
  ui::show_copy_toast(r.ui.ctx(), 100.0, "Ссылка скопирована");
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("copy_toast"));
  r.ui.set_now(102.0);
  ui::show_copy_toast(r.ui.ctx(), 102.0, "Пин скопирован");
  r.ui.set_now(105.4);  // 5.4 s after the first, 3.4 s after the second
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("copy_toast"));
  EXPECT_EQ(ui::copy_toast_text(r.ui.ctx()), std::optional<std::string>("Пин скопирован"));
  r.ui.set_now(105.5);
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("copy_toast"));
  EXPECT_FALSE(r.ui.ctx().memory().get<double>("autocopy_at"));
  EXPECT_FALSE(r.ui.ctx().memory().get<std::string>("copy_toast_text"));
}

}  // namespace menus_app
}  // namespace
