// One address check for every way a server address comes in: the picker's
// "Подключиться" and an invite link's server go through the same rule, a
// refused address dials nothing and leaves the settings file as it was, and
// the picker says why in Russian under its field. After a failover the
// offline screen names both servers and takes the user back in one click.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_rig.h"
#include "deeplink/invite_link.h"
#include "state/settings/settings.h"

namespace {

using testapp::AppRig;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct OfflineRig : AppRig {
  OfflineRig() {
    std::filesystem::create_directories(appdata() / "TALVORIN");
    session().skip_auto_connect();
    session().ask_for_picker();  // "Сменить сервер…": the picker is open
    app->session.save_settings();  // a file to compare with
    frame();
    drain();
  }
  std::function<void()> draw() {
    return [this] { app->update(ui.ctx()); };
  }
  std::filesystem::path settings_file() const {
    for (const auto& e : std::filesystem::directory_iterator(appdata() / "TALVORIN"))
      if (e.path().filename().string().rfind("settings", 0) == 0) return e.path();
    return {};
  }
};

struct AddressCase {
  const char* typed;
  std::optional<std::string> dialled;  // the Connect's address; none: refused
};
const AddressCase kAddresses[] = {
    {"192.168.1.10:7001", "192.168.1.10:7001"},
    {"127.0.0.1:99999", std::nullopt},
    {"мой сервер", std::nullopt},
    {"[::1]:7001", "[::1]:7001"},
    {"", std::nullopt},
};

TEST(AddressCheck, ThePickerDialsOnlyWhatPassesAndSavesNothingElse) {
  for (const auto& c : kAddresses) {
    SCOPED_TRACE(std::string("«") + c.typed + "»");
    OfflineRig r;
    const auto file = r.settings_file();
    ASSERT_FALSE(file.empty());
    const std::string before = read_all(file);
    ASSERT_TRUE(r.ui.ctx().items().find("server_address")) << "the picker is shown offline";
    r.session().edit_address(c.typed);  // what the field holds after typing
    ASSERT_TRUE(r.ui.click("connect", r.draw()));
    const auto connects = r.drain_of<net::cmd::Connect>();
    if (c.dialled) {
      ASSERT_EQ(connects.size(), 1u);
      EXPECT_EQ(connects[0].address, *c.dialled);
      EXPECT_EQ(state::Settings::load().last_server, *c.dialled);
      EXPECT_FALSE(r.session().address_error());
      continue;
    }
    EXPECT_TRUE(connects.empty());
    EXPECT_EQ(read_all(file), before) << "a refused address changes no file";
    EXPECT_EQ(r.app->settings.last_server, "voice.test:7001");
    ASSERT_TRUE(r.session().address_error());
    EXPECT_EQ(r.session().address_error()->rfind("Адрес не принят: ", 0), 0u) << *r.session().address_error();
    r.frame();
    EXPECT_TRUE(r.ui.ctx().items().find("address_error")) << "the reason stands under the field";
    // Another setting saved meanwhile still does not write the refused text.
    r.app->session.save_settings();
    EXPECT_EQ(state::Settings::load().last_server, "voice.test:7001");
    // Typing again clears the hint: it answered the old text.
    r.session().edit_address(r.app->settings.last_server);
    ASSERT_TRUE(r.ui.type_into("server_address", "x", r.draw()));
    r.frame();
    EXPECT_FALSE(r.session().address_error());
    EXPECT_EQ(r.app->settings.last_server, "voice.test:7001") << "typing stays in the draft";
  }
}

TEST(AddressCheck, TheLinkHandlerRefusesTheSameAddresses) {
  for (const auto& c : kAddresses) {
    SCOPED_TRACE(std::string("«") + c.typed + "»");
    OfflineRig r;
    const auto file = r.settings_file();
    const std::string before = read_all(file);
    r.session().receive_invite(deeplink::InviteLink{"Штаб", std::string(c.typed), std::nullopt, std::nullopt});
    r.frame();
    const auto connects = r.drain_of<net::cmd::Connect>();
    if (c.dialled) {
      ASSERT_EQ(connects.size(), 1u);
      EXPECT_EQ(connects[0].address, *c.dialled);
      continue;
    }
    for (const auto& k : connects) EXPECT_FALSE(k.address.empty()) << "nothing dials an empty address";
    if (std::string_view(c.typed).empty()) continue;  // a link without a server means the current one
    EXPECT_TRUE(connects.empty());
    EXPECT_EQ(read_all(file), before);
    ASSERT_TRUE(r.app->main_window.notice);
    EXPECT_EQ(r.app->main_window.notice->rfind("Приглашение отклонено: ", 0), 0u);
  }
}

TEST(AddressCheck, AFailoverIsShownWithBothNamesUntilSuccessAndTheWayBackIsOneClick) {
  OfflineRig r;
  const state::FailoverNotice notice{"voice.test:7001", "не удалось подключиться: сервер с таким именем не найден",
                                     "main.talvorin.test:7001"};
  // The loop failed over: connecting to the main server, notice set.
  r.state->change_without_repaint([&](state::State& s) {
    s.conn_status = state::ConnStatus::connecting();
    s.failover = notice;
  });
  for (int i = 0; i < 3; ++i) {
    r.frame();
    ASSERT_TRUE(r.ui.ctx().items().find("failover_line")) << "frame " << i;
    ASSERT_TRUE(r.ui.ctx().items().find("back_to_own")) << "frame " << i;
  }
  // A back-off on the main server keeps it.
  r.state->change_without_repaint([](state::State& s) {
    s.conn_status = state::ConnStatus::reconnecting("обрыв связи — переподключение через 1 c (попытка 1)");
  });
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("failover_line"));
  r.drain();
  ASSERT_TRUE(r.ui.click("back_to_own", r.draw()));
  const auto connects = r.drain_of<net::cmd::Connect>();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].address, "voice.test:7001");
  // The core drops the notice on that Connect (or on a success); the screen follows.
  r.state->change_without_repaint([](state::State& s) {
    s.failover.reset();
    s.conn_status = state::ConnStatus::connecting();
  });
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("failover_line"));
  EXPECT_FALSE(r.ui.ctx().items().find("back_to_own"));
}

}  // namespace
