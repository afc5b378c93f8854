// The program against a server that stalls mid-session (the test server's
// operator command "stall"): a line sent into the stall is shown as
// undelivered with its resend once the session has ended on the silence
// and the program has reconnected; one click on resend delivers it, and the
// server has read the text exactly once.

#include <cstdio>
#include <fmt/format.h>

#include <algorithm>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;

std::string stall_hex(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

TEST_F(Program, ALineSentIntoAStallIsUndeliveredAndOneResendDeliversItOnce) {
  const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path());
  ASSERT_FALSE(script.empty());
  tal_test::TestServer server({.time_limit_s = 150, .channels = "Лобби", .script = script});
  ASSERT_TRUE(server.listening());
  settings_with_server(server.address());
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(server.wait_for("LOGIN ", 30s)) << log();
  auto has = [&](const char* label) { return read_items(items_file).count(label) > 0; };
  ASSERT_TRUE(eventually([&] { return has("composer_text"); }, 30s)) << log();

  // The program's connection is the server's first: user 100.
  ASSERT_TRUE(server.write_line("stall 100"));
  ASSERT_TRUE(server.wait_for("STALLED user=100", 5s));
  const std::string text = "into the stall";
  // A loaded machine can lose the first keys before the entry has the focus:
  // a line that shows no card is typed again into an emptied entry (at most
  // three times). A card, once there, is the one line held: held while the
  // echo may come, then undelivered after the silence ends the session (30 s
  // and a keepalive tick) and the program reconnects.
  const bool held = type_until(id, items_file, "composer_text", [&] {
    type_keys(text);
    run({"/usr/bin/xdotool", "key", "Return"});
  }, [&] { return has("outgoing#1"); }, 8s);
  EXPECT_TRUE(held) << log();
  ASSERT_TRUE(eventually([&] { return has("resend#1"); }, 60s)) << log();
  ASSERT_TRUE(server.wait_for("LOGIN ", 30s)) << "the second connection's login";
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) EXPECT_TRUE(screenshot(id, std::string(keep) + ".undelivered.png"));
  ASSERT_TRUE(click_item(id, items_file, "resend#1"));
  auto seen = server.wait_for("TEXT user=", 15s);
  ASSERT_TRUE(seen) << log();
  EXPECT_TRUE(seen->ends_with("body=" + stall_hex(text))) << *seen;
  EXPECT_TRUE(eventually([&] { return !has("outgoing#1") && !has("outgoing#2"); }, 10s)) << "the echo delivered it";
  // A second click on the same place finds no resend to press.
  EXPECT_FALSE(has("resend#1"));
  // A measurement window: three seconds in which no second TEXT may come.
  EXPECT_FALSE(server.wait_for("TEXT user=", 3s)) << "sent once";
  server.stop();
}

}  // namespace
