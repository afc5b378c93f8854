// The settings window of the real program under its own Xvfb and openbox,
// against tools/testserver whose script signs the program in: the voice
// bar's gear opens it, "Изменить" on push-to-talk and a real F7 key press
// bind F7, "ОВЕРЛЕЙ" and its switch turn the overlay on, and Escape closes
// the window: settings.json (read by Python's json) holds ptt_key "F7" and
// overlay_enabled true, and the server receives SaveProfile with the bio
// and the accent. Every click lands on a TAL_UI_ITEMS rectangle; every
// child is stopped by its own PID.

#include <gtest/gtest.h>

#include <fstream>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;

class SettingsProgram : public Program {
 protected:
  // "ptt_key overlay_enabled" as Python's json reads the file.
  std::string settings_keys() {
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                          "print(d.get('ptt_key'), d.get('overlay_enabled'))\n",
                          (data() / "settings.json").string()});
    return rc == 0 ? out : "";
  }
  // Clicks `label` until `shown` is among the items (a click can land in a
  // frame that moves the window on a loaded machine).
  bool click_until(const std::string& id, const std::filesystem::path& items, const std::string& label,
                   const std::string& shown) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click_item(id, items, label)) return false;
      if (eventually([&] { return read_items(items).count(shown) > 0; }, 5s)) return true;
    }
    return false;
  }
};

TEST_F(SettingsProgram, BindF7TurnTheOverlayOnAndCloseWithEscape) {
  const auto channels = dir_.path() / "channels.json";
  std::ofstream(channels) << R"({"channels":[
    {"id":1,"name":"Лобби","user_count":0,"has_password":false,"owner":null,"has_emblem":false,"emblem_ver":0,"password":null}],
    "rooms":[]})";
  const auto script = dir_.path() / "signed_in.hex";
  ASSERT_TRUE(encode_script(script, {
      R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})",
      R"({"name":"DmList","fields":{"me":1001,"peers":[]}})"}));
  tal_test::TestServer server({.time_limit_s = 120, .channels_json = channels.string(), .script = script.string()});
  ASSERT_TRUE(server.listening());
  const std::string address = server.address();
  {
    state::Settings s;
    s.nickname = "Проверка";
    s.last_server = address;
    s.onboarding_done = true;
    s.bio = "Лётчик";
    s.accent_idx = 3;
    state::Settings::save(s);
  }
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return read_items(items_file).count("voice_bar:settings") > 0; }, 40s))
      << slurp(items_file) << log();

  ASSERT_TRUE(click_until(id, items_file, "voice_bar:settings", "settings_tab#5")) << slurp(items_file);
  ASSERT_TRUE(click_until(id, items_file, "settings_tab#5", "hotkey_change#0"));
  ASSERT_TRUE(click_until(id, items_file, "hotkey_change#0", "hotkey_key#0"));
  // The capture arms in the frame of the click (no key held); the next
  // press is taken and written at once.
  bool bound = false;
  for (int attempt = 0; attempt < 3 && !bound; ++attempt) {
    std::this_thread::sleep_for(300ms);
    key(id, "F7");
    bound = eventually([&] { return settings_keys().rfind("F7 ", 0) == 0; }, 5s);
  }
  ASSERT_TRUE(bound) << settings_keys() << log();

  ASSERT_TRUE(click_until(id, items_file, "settings_tab#6", "overlay_enabled"));
  ASSERT_TRUE(click_until(id, items_file, "overlay_enabled", "overlay_reset_tiles"));
  key(id, "Escape");
  ASSERT_TRUE(eventually([&] { return read_items(items_file).count("settings_window") == 0; }, 10s));
  EXPECT_TRUE(eventually([&] { return settings_keys() == "F7 True\n"; }, 5s)) << settings_keys();
  const auto profile = recv_of(server, "SaveProfile", 10s);
  ASSERT_TRUE(profile) << ::testing::PrintToString(server.lines());
  EXPECT_NE(profile->find("Лётчик"), std::string::npos) << *profile;
  EXPECT_NE(profile->find(R"("accent_idx":3)"), std::string::npos) << *profile;
}

}  // namespace
