// The voice bar and the right-click menus of the real program under its own
// Xvfb and openbox, against tools/testserver --voice with the program's
// nickname as an admin, a temporary room in its channel file and a talcli
// member beside it; every click lands on a TAL_UI_ITEMS rectangle. On air
// reaches the server and turns the icon green on screen; the member's
// "Сервер-мут" reaches the server, talcli prints the member server-muted
// and the menu opened again offers "Снять сервер-мут"; the room's "Оставить
// навсегда" reaches the server and the menu opened again offers only
// "Сделать временной"; "Выйти с сервера" leaves for the offline screen with
// the server picker. Every child is stopped by its own PID.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;

class VoiceMenusProgram : public Program {
 protected:
  // Pixels of a green like the online RGB(59,240,140) inside an item's
  // rectangle of a screenshot: green well above red and blue, which the
  // grey and accent icons never are (the glyph's thin strokes are blended
  // with the button's fill, so the exact colour is rare).
  int green_pixels(const std::filesystem::path& png, const UiItem& r) {
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import sys\nfrom PIL import Image\n"
                          "im = Image.open(sys.argv[1]).convert('RGB')\n"
                          "x0, y0, x1, y1 = (int(float(v)) for v in sys.argv[2:6])\n"
                          "n = 0\n"
                          "for y in range(y0, y1):\n"
                          "  for x in range(x0, x1):\n"
                          "    r, g, b = im.getpixel((x, y))\n"
                          "    n += g > 100 and g > r + 50 and g > b + 20\n"
                          "print(n)\n",
                          png.string(), std::to_string(r.x0), std::to_string(r.y0), std::to_string(r.x1),
                          std::to_string(r.y1)});
    return rc == 0 ? std::atoi(out.c_str()) : -1;
  }
  // Right-clicks `row` until `entry` shows in its menu (the first click
  // after a change can land in the frame that moves the rows).
  bool open_menu_with(const std::string& id, const std::filesystem::path& items, const std::string& row,
                      const std::string& entry) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click_item(id, items, row, 3)) return false;
      // A popup's first frame is laid out away from its place: the entry
      // counts once its rectangle holds still between two frames' files.
      std::optional<UiItem> last;
      const bool settled = eventually([&] {
        const auto all = read_items(items);
        const auto it = all.find(entry);
        if (it == all.end()) return false;
        const bool same = last && last->x0 == it->second.x0 && last->y0 == it->second.y0;
        last = it->second;
        if (!same) std::this_thread::sleep_for(150ms);
        return same;
      }, 5s);
      if (settled) return true;
      close_menu(id, items);
    }
    return false;
  }
  // Opens the row's menu and clicks `entry` until the server receives
  // `message`: on a loaded machine a click can land in the frame the popup
  // moves or closes in. A menu that no longer offers the entry means an
  // earlier click went through late.
  std::optional<std::string> choose(e2e::ChildProcess& server, const std::string& id, const std::filesystem::path& items,
                                    const std::string& row, const std::string& entry, const std::string& message) {
    std::optional<std::string> got;
    for (int attempt = 0; attempt < 3 && !got; ++attempt) {
      if (!open_menu_with(id, items, row, entry)) return recv_of(server, message, 3s);
      if (!click_item(id, items, entry)) continue;
      got = recv_of(server, message, 5s);
      if (!got) close_menu(id, items);
    }
    return got;
  }
  // A click on the chat's empty middle closes an open menu, as outside any.
  void close_menu(const std::string& id, const std::filesystem::path& items) {
    run({"/usr/bin/xdotool", "mousemove", "--window", id, "490", "250", "click", "1"});
    eventually("the menu closed", [&] {
      std::stringstream ss(slurp(items));
      for (std::string l; std::getline(ss, l);)
        if (l.rfind("menu:", 0) == 0) return false;
      return true;
    }, 5s);
  }
};

TEST_F(VoiceMenusProgram, OnAirMuteAMemberMakeARoomPermanentAndLeave) {
  const auto channels = dir_.path() / "channels.json";
  std::ofstream(channels) << R"({"channels":[
    {"id":1,"name":"Лобби","user_count":0,"has_password":false,"owner":null,"has_emblem":false,"emblem_ver":0,"password":null}],
    "rooms":[{"id":21,"parent":1,"name":"Разбор","user_count":0,"voice":true,"temp":true,"expires_at":0,"owner_acc":0}]})";
  const auto script = dir_.path() / "signed_in.hex";
  ASSERT_TRUE(encode_script(script, {
      R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})",
      R"({"name":"DmList","fields":{"me":1001,"peers":[]}})"}));
  tal_test::TestServer server({.voice = true, .time_limit_s = 150, .channels_json = channels.string(), .script = script.string(), .admin_nick = "Проверка"});
  ASSERT_TRUE(server.listening()) << "the server refused its channel file";
  const std::string address = server.address();

  // A member in the lobby, who prints its member lists.
  e2e::ChildProcess member({TAL_TALCLI_PATH, "--server", address, "--nick", "Анна", "--appdata", (dir_.path() / "talcli").string(),
                            "--seconds", "120"});
  ASSERT_TRUE(member.wait_for(R"({"event":"status","status":"connected")", 30s)) << "talcli signed in";
  {
    state::Settings s;
    s.nickname = "Проверка";
    s.last_server = address;
    s.onboarding_done = true;
    s.voice_active = false;
    state::Settings::save(s);
  }
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  auto has = [&](const std::string& label) { return read_items(items_file).count(label) > 0; };
  ASSERT_TRUE(eventually([&] { return has("voice_bar:on_air") && has("member#100") && has("room#21"); }, 40s))
      << slurp(items_file) << log();

  // 1. On air: SetVoiceActive{true} reaches the server (the session's own
  // off-air report at the start is passed over); the icon turns green.
  std::optional<std::string> on_air;
  for (int attempt = 0; attempt < 3 && !on_air; ++attempt) {
    ASSERT_TRUE(click_item(id, items_file, "voice_bar:on_air"));
    on_air = recv_of(server, "SetVoiceActive", 5s, R"("fields":{"active":true})");
  }
  ASSERT_TRUE(on_air) << ::testing::PrintToString(server.lines());
  const auto shot = dir_.path() / "on_air.png";
  const UiItem button = read_items(items_file).at("voice_bar:on_air");
  EXPECT_TRUE(eventually([&] { return screenshot(id, shot) && green_pixels(shot, button) > 15; }, 10s))
      << "the on-air icon is green on screen";

  // 2. The member's menu: "Сервер-мут" reaches the server, talcli prints the
  // member server-muted, and the menu opened again offers the undo.
  auto mute = choose(server, id, items_file, "member#100", "pm:Сервер-мут (не слышен никому)", "SetServerMute");
  if (!mute && std::getenv("TAL_KEEP_PNG")) screenshot(id, std::string(std::getenv("TAL_KEEP_PNG")) + ".mute.png");
  ASSERT_TRUE(mute) << ::testing::PrintToString(server.lines()) << slurp(items_file);
  EXPECT_THAT(*mute, ::testing::HasSubstr(R"("fields":{"user":100,"muted":true})"));
  bool printed = false;
  for (int i = 0; i < 40 && !printed; ++i) {
    auto l = member.read_line(1s);
    printed = l && l->find("\"event\":\"members\"") != std::string::npos &&
              l->find(R"("nick":"Анна","speaking":false,"muted":false,"server_muted":true)") != std::string::npos;
  }
  EXPECT_TRUE(printed) << "talcli prints itself server-muted";
  ASSERT_TRUE(eventually([&] { return !has("pm:Сервер-мут (не слышен никому)"); }, 5s)) << "the click closed the menu";
  EXPECT_TRUE(open_menu_with(id, items_file, "member#100", "pm:Снять сервер-мут")) << slurp(items_file);
  close_menu(id, items_file);
  ASSERT_TRUE(eventually([&] { return !has("pm:Снять сервер-мут"); }, 5s));

  // 3. The temporary room: "Оставить навсегда" sends SetRoomLife{temp false, 0};
  // opened again, the lifetime group is "Сделать временной" alone.
  ASSERT_TRUE(open_menu_with(id, items_file, "room#21", "menu:Оставить навсегда")) << slurp(items_file);
  EXPECT_TRUE(has("menu:Продлить на сутки"));
  close_menu(id, items_file);
  auto life = choose(server, id, items_file, "room#21", "menu:Оставить навсегда", "SetRoomLife");
  ASSERT_TRUE(life) << ::testing::PrintToString(server.lines());
  EXPECT_THAT(*life, ::testing::HasSubstr(R"("fields":{"room":21,"temp":false,"ttl_min":0})"));
  ASSERT_TRUE(eventually([&] { return !has("menu:Оставить навсегда"); }, 5s));
  // The server's new room list: the menu is opened (again, within its
  // bound) until it offers the entry that list brings.
  EXPECT_TRUE(open_menu_with(id, items_file, "room#21", "menu:Сделать временной")) << slurp(items_file);
  EXPECT_FALSE(has("menu:Оставить навсегда"));
  EXPECT_FALSE(has("menu:Продлить на сутки"));
  close_menu(id, items_file);
  ASSERT_TRUE(eventually([&] { return !has("menu:Сделать временной"); }, 5s));

  // 4. "Выйти с сервера": the offline screen with the server picker.
  ASSERT_TRUE(click_item(id, items_file, "voice_bar:leave"));
  EXPECT_TRUE(eventually([&] { return has("server_picker") && !has("voice_bar"); }, 15s)) << slurp(items_file);
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) {
    std::filesystem::copy_file(shot, std::string(keep) + ".on_air.png", std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(screenshot(id, keep));
  }
  member.stop();
  server.stop();
}

}  // namespace
