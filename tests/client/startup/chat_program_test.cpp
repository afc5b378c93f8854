// The program writing in the channel chat under its own Xvfb and openbox,
// beside a talcli in the same channel of a loopback tools/testserver:
// Cyrillic typed by xdotool and Return reach the server as one text and
// talcli prints it; Shift+Return gives a text with a line break.

#include <functional>
#include <nlohmann/json.hpp>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;

std::optional<nlohmann::json> chat_from(e2e::ChildProcess& cli, const std::string& nick, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto l = cli.read_line(500ms);
    if (!l) continue;
    auto j = nlohmann::json::parse(*l, nullptr, false);
    if (j.is_object() && j.value("event", "") == "chat" && j.value("nick", "") == nick) return j;
  }
  return std::nullopt;
}

// The letters typed here, on keys of their own.
void map_cyrillic() {
  map_keysyms({"Cyrillic_pe", "Cyrillic_er", "Cyrillic_i", "Cyrillic_ve", "Cyrillic_ie", "Cyrillic_te", "Cyrillic_em",
               "Cyrillic_a", "Cyrillic_ze", "Cyrillic_de"});
}

void press(const std::string& keys) { run({"/usr/bin/xdotool", "key", keys}); }

TEST_F(Program, TypedCyrillicAndReturnReachTheServerAndTalcli) {
  // Signed in: the main layout with the chat column.
  const auto script = dir_.path() / "signed_in.hex";
  {
    e2e::ChildProcess enc({TAL_WIREDUMP_PATH, "--encode"});
    ASSERT_TRUE(enc.started());
    enc.write_line(
        R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})");
    enc.close_input();
    auto hex = enc.read_line(10s);
    ASSERT_TRUE(hex && hex->find("error") == std::string::npos);
    std::ofstream(script) << *hex << "\n";
    ASSERT_EQ(enc.wait_exit(10s), 0);
  }
  tal_test::TestServer server({.time_limit_s = 120, .channels = "Лобби", .script = script.string()});
  ASSERT_TRUE(server.listening());
  const std::string address = server.address();
  settings_with_server(address);
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(server.wait_for("LOGIN ", 30s)) << log();
  auto has = [&](const char* label) { return read_items(items_file).count(label) > 0; };
  ASSERT_TRUE(eventually([&] { return has("composer_text"); }, 30s)) << log();

  e2e::ChildProcess cli({TAL_TALCLI_PATH, "--server", address, "--nick", "Борис", "--appdata",
                         (dir_.path() / "cli").string(), "--join", "Лобби", "--seconds", "60"});
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(server.wait_for("JOINED ", 20s));

  map_cyrillic();
  // One line typed and sent, as talcli prints it. A loaded machine can
  // deliver the first keys before the window has read the new key map, so
  // a line that does not arrive as typed is typed again into an emptied
  // entry (type_until, at most 3 times); what counts is that the exact text
  // arrives. `click_first`: false when the entry should still have the
  // focus from the line before (Enter keeps it).
  auto send_line = [&](bool click_first, const std::function<void()>& type_it, const std::string& want) {
    std::string got;
    type_until(id, items_file, "composer_text", type_it, [&] {
      if (!server.wait_for("TEXT user=", 15s)) return false;
      auto m = chat_from(cli, "Проверка", 15s);
      if (!m) return false;
      got = (*m)["text"];
      if (got != want) std::fprintf(stderr, "last text seen: \"%s\"\n", got.c_str());
      return got == want;
    }, 0ms, 3, click_first);
    return got;
  };
  EXPECT_EQ(send_line(true, [] {
              type_keys("привет, мир");
              press("Return");
            }, "привет, мир"),
            "привет, мир")
      << log();
  EXPECT_EQ(send_line(false, [] {
              type_keys("раз");
              press("shift+Return");
              type_keys("два");
              press("Return");
            }, "раз\nдва"),
            "раз\nдва")
      << log();
  // A line longer than the entry wraps there and the entry grows; it is
  // sent as typed, with its blanks and no line break.
  const auto rect_of = [&](const char* label) { return read_items(items_file).at(label); };
  const float one_line = rect_of("composer_text").y1 - rect_of("composer_text").y0;
  const std::string long_line = "the quick brown fox jumps over the lazy dog and runs on past the bridge to the hill";
  std::string got;
  type_until(id, items_file, "composer_text", [&] {
    type_keys(long_line);
    EXPECT_TRUE(eventually([&] { return rect_of("composer_text").y1 - rect_of("composer_text").y0 > one_line + 10; }, 5s))
        << "the entry did not grow with the wrapped line";
    if (const char* keep = std::getenv("TAL_KEEP_PNG")) {
      EXPECT_TRUE(screenshot(id, std::string(keep) + ".wrap.png"));
    }
    press("Return");
  }, [&] {
    if (!server.wait_for("TEXT user=", 15s)) return false;
    if (auto m = chat_from(cli, "Проверка", 15s)) got = (*m)["text"];
    return got == long_line;
  }, 0ms, 3, true, long_line.size() + 10);
  EXPECT_EQ(got, long_line) << log();
  cli.stop();
  server.stop();
}

}  // namespace
