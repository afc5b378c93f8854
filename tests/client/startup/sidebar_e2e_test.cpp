// The channel list of the real program under its own Xvfb and openbox,
// against tools/testserver with full channel records and a talcli member in
// "Штаб"; every click lands on a TAL_UI_ITEMS rectangle. The "Штаб" row
// joins without a password and talcli sees the program's nickname; the
// private row opens the password prompt and sends nothing until the typed
// password and Enter; "+" with the private switch creates a channel whose
// 16-hex-digit password reaches the server and is kept protected in
// channel-prefs.json. Every child is stopped by its own PID.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;

class SidebarProgram : public Program {};

TEST_F(SidebarProgram, RowsJoinThePrivateRowAsksItsPasswordAndAPrivateChannelIsCreatedWithAProtectedPassword) {
  const auto channels = dir_.path() / "channels.json";
  const std::string secret = "kluch42pass";
  std::ofstream(channels) << R"({"channels":[
    {"id":1,"name":"Лобби","user_count":0,"has_password":false,"owner":null,"has_emblem":false,"emblem_ver":0,"password":null},
    {"id":2,"name":"Штаб","user_count":1,"has_password":false,"owner":null,"has_emblem":false,"emblem_ver":0,"password":null},
    {"id":3,"name":"Тайная","user_count":0,"has_password":true,"owner":77,"has_emblem":false,"emblem_ver":0,"password":")"
                          << secret << R"("}],
    "rooms":[{"id":21,"parent":2,"name":"Разбор","user_count":0,"voice":true,"temp":false,"expires_at":0,"owner_acc":0}]})";
  const auto script = dir_.path() / "signed_in.hex";
  ASSERT_TRUE(encode_script(script, {
      R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})",
      R"({"name":"DmList","fields":{"me":1001,"peers":[]}})"}));
  tal_test::TestServer server({.time_limit_s = 150, .channels_json = channels.string(), .script = script.string()});
  ASSERT_TRUE(server.listening()) << "the server refused its channel file";
  const std::string address = server.address();

  // A member already in "Штаб", who prints its member lists.
  e2e::ChildProcess member({TAL_TALCLI_PATH, "--server", address, "--nick", "Анна", "--appdata", (dir_.path() / "talcli").string(),
                            "--join", "Штаб", "--seconds", "120"});
  ASSERT_TRUE(server.wait_for("JOINED user=100 channel=2", 30s));

  {
    state::Settings s;
    s.nickname = "Проверка";
    s.last_server = address;
    s.onboarding_done = true;  // the first sign-in's create form would cover the list
    state::Settings::save(s);
  }
  // A private channel is listed once subscribed (here without a saved
  // password, so its row asks for one).
  std::filesystem::create_directories(data());
  std::ofstream(data() / "channel-prefs.json")
      << R"({"migrated":true,"servers":{")" << address
      << R"(":{"favorite":null,"last_channel":null,"passwords":{},"subscribed":["Тайная"]}}})";
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  auto has = [&](const std::string& label) { return read_items(items_file).count(label) > 0; };
  ASSERT_TRUE(eventually([&] { return has("channel#2") && has("channel#3") && has("create_channel"); }, 40s))
      << slurp(items_file) << log();

  // 1. "Штаб": JoinChannel{2, no password}; the member sees the nickname.
  // The first click after the window maps can be lost to its focusing;
  // a second click on the current channel sends nothing.
  std::optional<std::string> join;
  for (int attempt = 0; attempt < 3 && !join; ++attempt) {
    ASSERT_TRUE(click_item(id, items_file, "channel#2"));
    join = recv_of(server, "JoinChannel", 5s);
  }
  ASSERT_TRUE(join) << ::testing::PrintToString(server.lines()) << slurp(items_file);
  EXPECT_THAT(*join, ::testing::HasSubstr(R"("fields":{"channel_id":2,"password":null})"));
  ASSERT_TRUE(server.wait_for("JOINED user=101 channel=2", 15s));
  bool seen = false;
  for (int i = 0; i < 40 && !seen; ++i) {
    auto l = member.read_line(1s);
    seen = l && l->find("\"event\":\"members\"") != std::string::npos && l->find("\"nick\":\"Проверка\"") != std::string::npos;
  }
  EXPECT_TRUE(seen) << "talcli lists the program's nickname";

  // 2. The private row without a saved password: the prompt, nothing sent.
  // The join reorders the list (the current channel goes first, its room
  // shows): on a loaded machine the server and talcli know of the join
  // before the program has drawn it, and a click on the old row's place
  // would land on "Лобби". Wait for the program's own frame of the join.
  ASSERT_TRUE(eventually([&] {
    const auto items = read_items(items_file);
    const auto c1 = items.find("channel#1"), c2 = items.find("channel#2");
    return items.count("room#21") && items.count("member#101") && c1 != items.end() && c2 != items.end() &&
           c2->second.y0 < c1->second.y0;
  }, 20s)) << slurp(items_file);
  ASSERT_TRUE(click_item(id, items_file, "channel#3"));
  ASSERT_TRUE(eventually([&] { return has("password_input"); }, 10s)) << slurp(items_file);
  EXPECT_FALSE(recv_of(server, "JoinChannel", 1500ms)) << "the prompt sends nothing by itself";
  // Typed until the join carries the whole password (a loaded machine can
  // lose the first keys before the entry has the focus).
  std::optional<std::string> private_join;
  ASSERT_TRUE(has("password_input"));
  type_until(id, items_file, "password_input", [&] {
    type_text(id, secret);
    key(id, "Return");
  }, [&] {
    private_join = recv_of(server, "JoinChannel", 15s);
    return private_join && private_join->find(R"("password":")" + secret + "\"") != std::string::npos;
  }, 0ms);
  ASSERT_TRUE(private_join) << log();
  EXPECT_THAT(*private_join, ::testing::HasSubstr(R"("fields":{"channel_id":3,"password":")" + secret + "\"}"));
  EXPECT_TRUE(server.wait_for("JOINED user=101 channel=3", 15s));

  // 3. "+", a name, the private switch, "Создать": CreateChannel carries 16
  // hex digits, which the preferences file keeps only protected.
  // On a loaded machine a click can land in the frame the prompt closes in;
  // "+" again only empties the form again.
  bool form = false;
  for (int attempt = 0; attempt < 3 && !form; ++attempt) {
    ASSERT_TRUE(click_item(id, items_file, "create_channel"));
    form = eventually([&] { return has("channel_form_name") && has("channel_form_private"); }, 5s);
  }
  ASSERT_TRUE(form);
  // The name in Cyrillic, on keys of its own (as the chat test types).
  // Each click waits until the form shows it (the entry's focus, the
  // switch's new state), the name until the entry shows it.
  map_keysyms({"Cyrillic_O", "Cyrillic_te", "Cyrillic_er", "Cyrillic_ya", "Cyrillic_de"});
  const UiItem name_box = read_items(items_file).at("channel_form_name");
  ASSERT_TRUE(has("channel_form_name"));
  click_item_landed(id, items_file, "channel_form_name");
  const std::string focused = item_pixels(id, name_box);
  type_keys("Отряд");
  eventually("the name shown", [&] { return item_pixels(id, name_box) != focused; }, 3s);
  ASSERT_TRUE(has("channel_form_private"));
  click_item_landed(id, items_file, "channel_form_private");
  // The form is as tall as its content: "Создать" shows without a scroll.
  ASSERT_TRUE(click_item(id, items_file, "channel_form_create"));
  auto create = recv_of(server, "CreateChannelV2", 15s);
  if (!create && std::getenv("TAL_KEEP_PNG")) screenshot(id, std::string(std::getenv("TAL_KEEP_PNG")) + ".create.png");
  ASSERT_TRUE(create) << slurp(items_file);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*create, m, std::regex(R"re("fields":\{"name":"Отряд","password":"([0-9a-f]{16})","theme":0\})re"))) << *create;
  const std::string created_password = m[1];
  EXPECT_TRUE(server.wait_for("CREATED channel=4 ", 10s));
  const auto prefs = data() / "channel-prefs.json";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(prefs) && slurp(prefs).find("Отряд") != std::string::npos; }, 15s))
      << "the password is remembered for the new channel";
  const std::string text = slurp(prefs);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"("Отряд":\s*"dp1:)"))) << "kept in the protected form: " << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"("Тайная":\s*"dp1:)"))) << "the typed one too: " << text;
  EXPECT_EQ(text.find(created_password), std::string::npos) << text;
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_EQ(log().find(created_password), std::string::npos);
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) { EXPECT_TRUE(screenshot(id, keep)); }
  member.stop();
  server.stop();
}

}  // namespace
