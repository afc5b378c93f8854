// The program under its own Xvfb and openbox against a loopback
// tools/testserver, beside a talcli in the same channel: talcli's Cyrillic
// text, link and invite in the chat (the invite joins on a click); a click
// on talcli's member row asks for the conversation of its account; an
// invite handed over by a second copy joins and raises the window; a
// recording xdg-open gets allowed links only; a refused saved password is
// forgotten and the prompt shows the server's text. Every child is stopped
// by its own PID.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <optional>

#include "messages/codec.h"
#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;

std::string screen_hex_of(const messages::ControlMsg& m) {
  auto bytes = messages::encode_control_msg(m);
  EXPECT_TRUE(bytes);
  std::string out;
  if (bytes)
    for (auto b : *bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The user id of a "JOINED user=N channel=C" line.
std::uint64_t joined_user(const std::string& line) {
  const auto at = line.find("user=");
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + 5));
}

class Screens : public Program {
 protected:
  // A test server whose first message after LoginOk signs the program in
  // (the main layout, not the login screen), and the program's settings
  // and channel preferences for it: last channel "Штаб", onboarding done.
  void serve_and_start(std::optional<std::string> saved_password = std::nullopt) {
    const auto script = dir_.path() / "signed_in.hex";
    messages::AuthResult signed_in;
    signed_in.ok = true;
    signed_in.email = "proverka@mail.test";
    std::ofstream(script) << screen_hex_of(messages::ControlMsg{signed_in}) << "\n";
    server_ = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.voice = true, .time_limit_s = 150, .channels = "Лобби,Штаб", .script = script.string()});
    ASSERT_TRUE(server_->listening());
    address_ = server_->address();
    state::Settings s;
    s.nickname = "Проверка";
    s.last_server = address_;
    s.onboarding_done = true;
    state::Settings::save(s);
    std::filesystem::create_directories(data());
    const std::string passwords = saved_password ? R"({"Штаб":")" + *saved_password + R"("})" : "{}";
    std::ofstream(data() / "channel-prefs.json")
        << R"({"migrated":true,"servers":{")" << address_ << R"(":{"favorite":null,"last_channel":"Штаб","passwords":)"
        << passwords << R"(,"subscribed":["Штаб"]}}})";
    window_ = start_first();
    ASSERT_FALSE(window_.empty());
    const auto joined = server_->wait_for("JOINED ", 30s);
    ASSERT_TRUE(joined) << log();
    ASSERT_THAT(*joined, ::testing::EndsWith(" channel=2"));
    program_user_ = joined_user(*joined);
  }
  // talcli in "Штаб", saying `say` once there; its user id from the server's JOINED line.
  std::uint64_t start_talcli(const std::string& nick, const std::string& say) {
    std::vector<std::string> args{TAL_TALCLI_PATH, "--server", address_, "--nick", nick, "--appdata",
                                  (dir_.path() / "talcli").string(), "--join", "Штаб", "--seconds", "90"};
    if (!say.empty()) {
      args.push_back("--say");
      args.push_back(say);
    }
    talcli_ = std::make_unique<e2e::ChildProcess>(args);
    EXPECT_TRUE(talcli_->started());
    const auto joined = server_->wait_for("JOINED ", 30s);
    EXPECT_TRUE(joined);
    return joined ? joined_user(*joined) : 0;
  }
  bool send_to_program(const messages::ControlMsg& m) {
    return server_->write_line(fmt::format("send {} {}", program_user_, screen_hex_of(m))) &&
           server_->wait_for("SENT msg", 10s).has_value();
  }
  std::optional<std::string> item_with_prefix(const std::string& prefix) {
    for (const auto& [label, r] : read_items(items_))
      if (label.rfind(prefix, 0) == 0) return label;
    return std::nullopt;
  }
  void keep_png(const std::filesystem::path& shot, const std::string& name) {
    if (const char* dir = std::getenv("TAL_KEEP_PNG_DIR"))
      std::filesystem::copy_file(shot, std::filesystem::path(dir) / name, std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (talcli_) talcli_->stop();
    Program::TearDown();
    if (server_) server_->stop();
  }

  std::filesystem::path items_ = dir_.path() / "items.txt";
  EnvOverride items_env_{"TAL_UI_ITEMS", items_.string()};
  std::unique_ptr<tal_test::TestServer> server_;
  std::unique_ptr<e2e::ChildProcess> talcli_;
  std::string address_, window_;
  std::uint64_t program_user_ = 0;
};

TEST_F(Screens, TalclisCyrillicTextLinkAndInviteShowInTheChatAndTheInviteJoins) {
  serve_and_start();
  const std::string text = "Привет, штаб! План тут: https://example.test/plan?день=1 и зову в talvorin://join?server=" +
                           address_ + "&ch=Лобби";
  start_talcli("Анна", text);
  ASSERT_TRUE(server_->wait_for("TEXT user=", 30s));
  ASSERT_TRUE(eventually([&] { return item_with_prefix("link:") && item_with_prefix("invite:"); }, 30s)) << log();
  const auto shot = dir_.path() / "chat.png";
  ASSERT_TRUE(screenshot(window_, shot));
  keep_png(shot, "program_chat_talcli.png");
  // The invite names this server: one click joins its channel.
  ASSERT_TRUE(click_item(window_, items_, *item_with_prefix("invite:")));
  const auto joined = server_->wait_for(fmt::format("JOINED user={} channel=1", program_user_), 30s);
  EXPECT_TRUE(joined) << log();
}

TEST_F(Screens, ASignedInWindowLeftAloneBuildsNoPassesAndInputStillDoes) {
  const auto counters = dir_.path() / "counters.txt";
  EnvOverride counters_env{"TAL_UI_COUNTERS", counters.string()};
  serve_and_start();
  start_talcli("Анна", "");
  // The join's own changes (members, history, pictures) settle first.
  ASSERT_TRUE(eventually([&] { return passes_built(counters).has_value(); }));
  std::optional<std::uint64_t> last = passes_built(counters);
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(1500ms);
    const auto now = passes_built(counters);
    const bool settled = now == last;
    last = now;
    return settled;
  }, 30s)) << log() << "\n" << slurp(items_) << "\npasses " << last.value_or(0);
  // Eight seconds alone, in a channel with another member: the update,
  // connected, once asked for 4 passes a second and the idle frame for one.
  const auto before = passes_built(counters);
  // A measurement window: the passes built in eight quiet seconds.
  std::this_thread::sleep_for(8s);
  const auto after = passes_built(counters);
  ASSERT_TRUE(before && after);
  EXPECT_LE(*after - *before, 1u) << "passes built in 8 s of quiet";
  // The pointer moving over the window is input: passes follow it.
  run({"/usr/bin/xdotool", "mousemove", "--window", window_, "200", "200"});
  run({"/usr/bin/xdotool", "mousemove", "--window", window_, "300", "260"});
  EXPECT_TRUE(eventually([&] { return passes_built(counters) > after; }, 5s));
}

TEST_F(Screens, ClickingTalclisRowAsksForItsConversationByAccount) {
  serve_and_start();
  const std::uint64_t anna = start_talcli("Анна", "");
  ASSERT_NE(anna, 0u);
  messages::RosterAccounts roster;
  roster.channel_id = 2;
  roster.pairs = {{program_user_, 500}, {anna, 777}};
  ASSERT_TRUE(send_to_program(messages::ControlMsg{roster}));
  const std::string row = fmt::format("member#{}", anna);
  ASSERT_TRUE(eventually([&] { return read_items(items_).count(row) > 0; }, 30s)) << log();
  // The roster map applied before the click: nothing shows it, so a link
  // the program refuses goes after it on the same stream. The network side
  // puts the two into the state in order, the window takes the link (and
  // logs its refusal) once both are there, and the click's frame, later
  // still, reads the map.
  ASSERT_TRUE(send_to_program(messages::ControlMsg{messages::YandexAuthUrl{"file://roster-applied/"}}));
  ASSERT_TRUE(eventually("the marker behind the roster map logged",
                         [&] { return log().find("[ui] ссылку не открываю: file://roster-applied") != std::string::npos; }, 15s))
      << log();
  ASSERT_TRUE(click_item(window_, items_, row));
  const auto history = server_->wait_for("RECV RequestDmHistory ", 15s);
  ASSERT_TRUE(history) << log();
  EXPECT_EQ(*history, "RECV RequestDmHistory peer=777");
  const auto read = server_->wait_for("RECV DmRead ", 15s);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "RECV DmRead peer=777");
  const auto shot = dir_.path() / "dm.png";
  ASSERT_TRUE(screenshot(window_, shot));
  keep_png(shot, "program_dm_centre.png");
}

TEST_F(Screens, AnInviteHandedOverBySecondCopyJoinsAndRaisesTheWindow) {
  serve_and_start();
  e2e::ChildProcess other({"/usr/bin/xmessage", "-name", "other", "другое окно"});
  std::string other_id;
  ASSERT_TRUE(eventually([&] {
    auto w = windows_titled("other");
    if (w.empty()) return false;
    other_id = w[0];
    return true;
  }));
  run({"/usr/bin/xdotool", "windowactivate", "--sync", other_id});
  ASSERT_TRUE(eventually([&] { return active_window() == other_id + "\n"; }));
  auto& second = start({"talvorin://join?server=" + address_ + "&ch=Лобби"});
  EXPECT_EQ(second.wait_exit(kHandOverLimit), 0);
  const auto joined = server_->wait_for(fmt::format("JOINED user={} channel=1", program_user_), 30s);
  EXPECT_TRUE(joined) << log();
  EXPECT_TRUE(eventually([&] { return active_window() == window_ + "\n"; }, 5s)) << active_window();
  other.stop();
}

TEST_F(Screens, ARecordingXdgOpenGetsTheAllowedLinkAsItsOneArgumentAndNothingForAFileLink) {
  // xdg-open of this test: one line per call, its arguments separated by tabs.
  const auto bin = dir_.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto record = dir_.path() / "xdg-open.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                  << "(IFS='\t'; printf '%s\\n' \"$*\") >> '" << record.string() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  EnvOverride path{"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  serve_and_start();
  ASSERT_TRUE(send_to_program(messages::ControlMsg{messages::YandexAuthUrl{"file:///etc/passwd"}}));
  ASSERT_TRUE(eventually([&] { return log().find("[ui] ссылку не открываю: file://") != std::string::npos; }, 15s)) << log();
  const std::string allowed = "https://accounts.example/authorize?client_id=talvorin&state=ЖЖ";
  ASSERT_TRUE(send_to_program(messages::ControlMsg{messages::YandexAuthUrl{allowed}}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record) && !slurp(record).empty(); }, 15s)) << log();
  // A measurement window: half a second in which no second call may come.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(slurp(record), allowed + "\n") << "one call with one argument, and none for the file link";
}

TEST_F(Screens, ARefusedSavedPasswordIsForgottenAndThePromptShowsTheServersText) {
  serve_and_start("неверный-пароль");
  ASSERT_NE(slurp(data() / "channel-prefs.json").find("неверный-пароль"), std::string::npos);
  ASSERT_TRUE(send_to_program(messages::ControlMsg{messages::ChannelJoinDenied{2, "Неверный пароль канала «Штаб»"}}));
  ASSERT_TRUE(eventually([&] { return slurp(data() / "channel-prefs.json").find("неверный-пароль") == std::string::npos; },
                         15s))
      << slurp(data() / "channel-prefs.json");
  ASSERT_TRUE(eventually([&] { return item_with_prefix("password_prompt_message") && item_with_prefix("password_input"); }, 15s))
      << log();
  const auto shot = dir_.path() / "prompt.png";
  ASSERT_TRUE(screenshot(window_, shot));
  keep_png(shot, "program_password_prompt.png");
}

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST_F(Screens, TheGatherHoldTheCommanderVoteAndTheDrawReachTheServerAndTheColumn) {
  serve_and_start();
  const std::uint64_t anna = start_talcli("Анна", "");
  ASSERT_NE(anna, 0u);
  ASSERT_TRUE(eventually([&] { return read_items(items_).count(fmt::format("member#{}", anna)) > 0; }, 30s)) << log();
  // Held on "ОБЩИЙ СБОР", the pointer leaves it, released elsewhere: one true, one false.
  const UiItem g = read_items(items_).at("gather");
  run({"/usr/bin/xdotool", "mousemove", "--window", window_, std::to_string(int((g.x0 + g.x1) / 2)),
       std::to_string(int((g.y0 + g.y1) / 2)), "mousedown", "1"});
  const auto down = server_->wait_for("RECV HoldStart ", 15s);
  ASSERT_TRUE(down) << log();
  EXPECT_EQ(*down, "RECV HoldStart down=1");
  const std::string held = item_pixels(window_, g);
  run({"/usr/bin/xdotool", "mousemove", "--window", window_, "500", "400"});
  // The pointer has left it once the button is drawn without its hover.
  eventually("the gather button drawn with the pointer gone", [&] { return item_pixels(window_, g) != held; }, 5s);
  run({"/usr/bin/xdotool", "mouseup", "1"});
  const auto up = server_->wait_for("RECV HoldStart ", 15s);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, "RECV HoldStart down=0");
  EXPECT_FALSE(server_->wait_for("RECV HoldStart ", 1s)) << "one each";

  // The vote: clicking a candidate votes for its user id.
  ASSERT_TRUE(send_to_program(messages::ControlMsg{messages::SquadVoteBegin{2, {program_user_, anna}, wall_ms() + 13'000}}));
  const std::string candidate = fmt::format("vote#{}", anna);
  ASSERT_TRUE(eventually([&] { return read_items(items_).count(candidate) > 0; }, 15s)) << log();
  const auto vote_shot = dir_.path() / "vote.png";
  ASSERT_TRUE(screenshot(window_, vote_shot));
  keep_png(vote_shot, "program_squad_vote.png");
  ASSERT_TRUE(click_item(window_, items_, candidate));
  const auto voted = server_->wait_for("RECV VoteCommander ", 15s);
  ASSERT_TRUE(voted) << log();
  EXPECT_EQ(*voted, fmt::format("RECV VoteCommander candidate={}", anna));

  // The draw: the drum rolls first, then the leader is named.
  ASSERT_TRUE(send_to_program(messages::ControlMsg{messages::SquadCommander{2, anna, 7, wall_ms() + 20'000}}));
  ASSERT_TRUE(eventually([&] { return read_items(items_).count("squad_running") > 0; }, 10s)) << log();
  const auto drum_shot = dir_.path() / "drum.png";
  ASSERT_TRUE(screenshot(window_, drum_shot));
  keep_png(drum_shot, "program_squad_drum.png");
  ASSERT_TRUE(eventually([&] { return read_items(items_).count("squad_leader") > 0; }, 10s)) << log();
  const auto leader_shot = dir_.path() / "leader.png";
  ASSERT_TRUE(screenshot(window_, leader_shot));
  keep_png(leader_shot, "program_squad_leader.png");
}

}  // namespace
