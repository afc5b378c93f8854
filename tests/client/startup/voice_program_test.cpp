// The real program as the listener, under its own Xvfb and openbox with the
// test run's PulseAudio daemon (the tal_pulse fixture: null sink
// "tal_null"), against tools/testserver --voice: a talcli member in the same
// channel speaks a sentence made by espeak-ng (--send-wav). While it talks
// the member's speaking ring is up (the item registry's "speaking:member#N",
// and green pixels of the ring in a screenshot that the same place lacks
// after); after it the ring goes; parec's recording of the sink's monitor
// carries the sentence (numpy, audio_oracle.py). Every child is stopped by
// its own PID.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "program_fixture.h"
#include "voice_oracle.h"

// The 150 ms holds for the plain build; an instrumented one on a loaded
// machine fetches and starts the stream several times slower.
#ifdef TAL_SANITIZED_BUILD
constexpr double kClipStartLimitMs = 750;
#else
constexpr double kClipStartLimitMs = 150;
#endif

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;
namespace fs = std::filesystem;

using e2e::voice::sh;
using e2e::voice::shq;

class VoiceProgram : public Program {
 protected:
  // The signed-in test server with an upload folder, and the program's
  // settings pointing at it.
  tal_test::TestServer& start_server() {
    const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path());
    EXPECT_FALSE(script.empty());
    std::filesystem::create_directories(dir_.path() / "store");
    server_ = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{
        .voice = true, .time_limit_s = 150, .channels = "Лобби", .script = script, .extra = {"--upload-dir", (dir_.path() / "store").string()}});
    EXPECT_TRUE(server_->listening());
    address_ = server_->address();
    settings_with_server(address_, true);
    return *server_;
  }
  std::unique_ptr<tal_test::TestServer> server_;
  std::string address_;

  // The ring's colour: the online green RGB(59,240,140), blended at its edges.
  int green_pixels(const fs::path& png, const UiItem& r) {
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import sys\nfrom PIL import Image\n"
                          "im = Image.open(sys.argv[1]).convert('RGB')\n"
                          "x0, y0, x1, y1 = (int(float(v)) for v in sys.argv[2:6])\n"
                          "n = 0\n"
                          "for y in range(max(y0, 0), min(y1, im.height)):\n"
                          "  for x in range(max(x0, 0), min(x1, im.width)):\n"
                          "    r, g, b = im.getpixel((x, y))\n"
                          "    n += g > 150 and g > r + 80 and g > b + 40\n"
                          "print(n)\n",
                          png.string(), std::to_string(r.x0), std::to_string(r.y0), std::to_string(r.x1),
                          std::to_string(r.y1)});
    return rc == 0 ? std::atoi(out.c_str()) : -1;
  }
};

TEST_F(VoiceProgram, TalkingMembersRingLightsAndItsVoicePlaysOnTheSink) {
  // The fixture's daemon, not the "no sound server" of the other program tests.
  EnvOverride pulse{"PULSE_SERVER", "unix:" TAL_PULSE_SOCKET};
  const fs::path wav = dir_.path() / "sentence.wav", ref = dir_.path() / "sentence48.wav";
  ASSERT_EQ(sh("espeak-ng -w " + shq(wav) +
               " 'The quick brown fox jumps over the lazy dog, and then it runs far away into the green forest.' && sox " +
               shq(wav) + " -r 48000 " + shq(ref) + " && echo ok"),
            "ok");

  e2e::ChildProcess& server = start_server();
  ASSERT_FALSE(address_.empty());
  const std::string address = address_;
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return read_items(items_file).count("voice_bar:on_air") > 0; }, 40s)) << slurp(items_file) << log();

  // The recording runs before the speaker comes: parec's first samples
  // come a while after its start.
  const fs::path raw = dir_.path() / "monitor.raw";
  e2e::ChildProcess rec({"/bin/sh", "-c",
                         "exec parec --raw --latency-msec=20 --format=s16le --rate=48000 --channels=1 -d tal_null.monitor > " +
                             shq(raw) + " 2>/dev/null"});
  ASSERT_TRUE(eventually([&] { return fs::exists(raw) && fs::file_size(raw) > 0; }, 10s)) << "parec records";

  // The speaker joins; the program lists it.
  e2e::ChildProcess talker({TAL_TALCLI_PATH, "--server", address, "--nick", "Голос", "--appdata", (dir_.path() / "talcli").string(),
                            "--join", "Лобби", "--send-wav", wav.string(), "--seconds", "60"});
  std::optional<std::uint64_t> talker_id;
  for (int i = 0; i < 200 && !talker_id; ++i) {
    auto l = talker.read_line(15s);
    if (!l) break;
    auto j = nlohmann::json::parse(*l, nullptr, false);
    if (j.is_discarded() || j.value("event", "") != "members") continue;
    for (const auto& m : j["members"])
      if (m.value("nick", "") == "Голос") talker_id = m["id"].get<std::uint64_t>();
  }
  ASSERT_TRUE(talker_id) << ::testing::PrintToString(talker.lines());
  const std::string row = "member#" + std::to_string(*talker_id), ring = "speaking:" + row;
  ASSERT_TRUE(eventually([&] { return read_items(items_file).count(row) > 0; }, 20s)) << slurp(items_file);
  // talcli talks half a second after its join, which a loaded machine may
  // take to list it: the quiet picture of the ring's place is the one after
  // the talk (below), not one before it.

  ASSERT_TRUE(talker.wait_for(R"({"event":"voice_start")", 20s)) << ::testing::PrintToString(talker.lines());
  // Where the recording is when the talk begins: parec writes as the
  // monitor delivers, so the file's length is the recording's clock.
  std::error_code ec;
  const auto mark = static_cast<std::uintmax_t>(fs::file_size(raw, ec) / 2);
  std::optional<UiItem> lit;
  ASSERT_TRUE(eventually([&] {
    const auto all = read_items(items_file);
    auto it = all.find(ring);
    if (it == all.end()) return false;
    lit = it->second;
    return true;
  }, 5s)) << "the ring never showed while the member talked";
  const auto talking = dir_.path() / "talking.png";
  int green_talking = -1;
  EXPECT_TRUE(eventually([&] { return screenshot(id, talking) && (green_talking = green_pixels(talking, *lit)) > 20; }, 4s))
      << "green of the ring on screen: " << green_talking;
  const auto sent = talker.wait_for(R"({"event":"voice_sent")", 20s);
  ASSERT_TRUE(sent);
  const double seconds = nlohmann::json::parse(*sent, nullptr, false).value("seconds", 0.0);
  EXPECT_GT(seconds, 3.0) << *sent;
  EXPECT_TRUE(eventually([&] { return read_items(items_file).count(ring) == 0; }, 5s)) << "the ring stays after the talk";
  // Quiet again: the ring's place has none of its green.
  const auto quiet = dir_.path() / "quiet.png";
  ASSERT_TRUE(screenshot(id, quiet));
  const int green_quiet = green_pixels(quiet, *lit);
  EXPECT_GT(green_talking, green_quiet + 20) << "green of the ring while talking against " << green_quiet << " after";
  // The recording runs on until the talk has played out: its length
  // recorded past its start, a second more, and then half a second of
  // silence on the monitor (bounded at 20 s; a loaded machine plays later).
  const auto played_to = mark + static_cast<std::uintmax_t>((seconds + 1.0) * 48000);
  EXPECT_TRUE(eventually("the talk played out on the monitor", [&] {
    return fs::file_size(raw, ec) / 2 >= played_to && e2e::voice::tail_peak(raw, 24000) < e2e::voice::kSilencePeak;
  }, 20s)) << "recorded " << fs::file_size(raw, ec) / 2 << " samples, the tail's peak " << e2e::voice::tail_peak(raw, 24000);
  rec.stop();

  std::istringstream got(e2e::voice::oracle(TAL_TEST_SOURCE_DIR, "ncc " + shq(ref) + " " + shq(raw)));
  double corr = 0, per_second = 0;
  long lag = 0;
  got >> corr >> lag >> per_second;
  const auto pieces = e2e::voice::half_seconds(TAL_TEST_SOURCE_DIR, ref, raw, lag, dir_.path() / "played.wav");
  std::printf("[voice program] correlation %.4f (per second %.4f, per half second %.4f, least %.4f of %d) at %.3f s into the "
              "recording; ring green %d (after the talk %d)\n",
              corr, per_second, pieces.mean, pieces.least, pieces.count, lag / 48000.0, green_talking, green_quiet);
  for (int i = 0; i < 10'000 && server.read_line(200ms); ++i) {
  }
  const auto relayed = std::count_if(server.lines().begin(), server.lines().end(),
                                     [](const std::string& l) { return l.starts_with("RELAY from="); });
  // Judged by its seconds and half seconds (voice_oracle.h says why); the
  // whole sentence's one-lag figure is printed above.
  EXPECT_GE(per_second, 0.6) << "the program's playback did not carry the sentence";
  EXPECT_GE(pieces.count, 8) << "the sentence's voiced half seconds";
  EXPECT_GE(pieces.mean, 0.6) << "the program's playback did not carry the sentence; " << relayed << " packets relayed to it\n"
                              << log();
}

// A voice message in the chat starts on the sink within 150 ms of the click
// on its play button, the fetch from the server included. The recording's
// length at the click is its clock (parec writes the monitor's 20 ms pieces
// as they come); the clip's onset is its first sample at a level no beep
// reaches.
TEST_F(VoiceProgram, VoiceMessageStartsOnTheSinkWithin150MsOfItsPlayClick) {
  EnvOverride pulse{"PULSE_SERVER", "unix:" TAL_PULSE_SOCKET};
  const fs::path tone = dir_.path() / "тон.wav";
  ASSERT_EQ(sh("sox -n -r 48000 -c 1 -b 16 " + shq(tone) + " synth 3 sine 1000 vol 0.5 && echo ok"), "ok");
  e2e::ChildProcess& server = start_server();
  ASSERT_FALSE(address_.empty());
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return read_items(items_file).count("voice_bar:on_air") > 0; }, 40s)) << slurp(items_file) << log();

  e2e::ChildProcess sender({TAL_TALCLI_PATH, "--server", address_, "--nick", "Борис", "--appdata", (dir_.path() / "talcli").string(),
                            "--join", "Лобби", "--send-file", tone.string()});
  sender.close_input();
  ASSERT_TRUE(server.wait_for("UPLOADED ", 30s));
  EXPECT_EQ(sender.wait_exit(20s), 0);
  std::string play;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [label, r] : read_items(items_file))
      if (label.rfind("voice:", 0) == 0) play = label;
    return !play.empty();
  }, 15s)) << "the voice card\n" << slurp(items_file);
  // The sender has left: its row goes from the members' column (the leave's
  // beep, which starts then, is waited out on the recording below).
  ASSERT_TRUE(eventually("the program's own row alone in the members' column", [&] {
    int rows = 0;
    for (const auto& [label, r] : read_items(items_file)) rows += label.rfind("member#", 0) == 0;
    return rows == 1;
  }, 15s)) << slurp(items_file);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);  // the first play fetches the file; the second plays it from the cache
    const fs::path raw = dir_.path() / ("clip" + std::to_string(round) + ".raw");
    e2e::ChildProcess rec({"/bin/sh", "-c",
                           "exec parec --raw --latency-msec=20 --format=s16le --rate=48000 --channels=1 -d tal_null.monitor > " +
                               shq(raw) + " 2>/dev/null"});
    ASSERT_TRUE(eventually([&] { return fs::exists(raw) && fs::file_size(raw) > 0; }, 10s)) << "parec records";
    // The onset's ground: the recording's last half second silent before
    // the press (the leave's beep, or the paused clip, is over); bounded.
    ASSERT_TRUE(eventually("half a second of silence on the monitor", [&] {
      return e2e::voice::tail_peak(raw, 24000) < e2e::voice::kSilencePeak;
    }, 10s)) << "the tail's peak " << e2e::voice::tail_peak(raw, 24000);
    const auto mark = static_cast<long>(fs::file_size(raw) / 2);
    ASSERT_TRUE(click_item(id, items_file, play));
    ASSERT_TRUE(eventually([&] { return fs::file_size(raw) / 2 >= static_cast<std::size_t>(mark) + 48000; }, 10s));
    rec.stop();
    const long onset = std::atol(sh("/usr/bin/python3 '" TAL_TEST_SOURCE_DIR "/tests/talcore/audio/audio_oracle.py' onset " +
                                    shq(raw) + " 0.3").c_str());
    ASSERT_GT(onset, 0) << "the clip never reached the sink";
    const double start_ms = static_cast<double>(onset - mark) / 48.0;
    std::printf("[voice program] clip %d on the sink %.0f ms after the play click\n", round, start_ms);
    EXPECT_LT(start_ms, kClipStartLimitMs);
    EXPECT_GT(start_ms, 0.0);
    if (round == 0) {
      // Stopped for the next round: a press on the playing message pauses it.
      bool clicked = false;
      redrawn_after(id, items_file, play, [&] { clicked = click_item(id, items_file, play); });  // the card shows it paused
      ASSERT_TRUE(clicked);
      // A fresh message id is not at hand; the paused one resumes on the
      // next press, which is what the second round measures.
    }
  }
}

}  // namespace

// Voice after a reconnect. Two talcli members send a sine each (440 Hz and
// 1000 Hz) for a while; the server is killed by its PID and started again on
// its port; the program comes back first, then the two members in the other
// order, so each gets the user id the other had, with sequences that begin
// again well below the old ones. Within a second of its first packet each
// member's tone is on the sink (the frequency bands of parec's recording),
// not thrown away as repeats of the old streams.
TEST_F(VoiceProgram, AfterAServerRestartBothSendersUnderSwappedIdsAreHeardWithinASecond) {
  EnvOverride pulse{"PULSE_SERVER", "unix:" TAL_PULSE_SOCKET};
  const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path());
  ASSERT_FALSE(script.empty());
  std::filesystem::create_directories(dir_.path() / "store");
  auto server_at = [&](const std::string& port) {
    return std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{
        .voice = true, .time_limit_s = 150, .channels = "Лобби", .script = script, .port = port,
        .extra = {"--upload-dir", (dir_.path() / "store").string()}});
  };
  auto server = server_at("");
  ASSERT_TRUE(server->listening());
  const std::string port = server->port();
  const std::string address = "127.0.0.1:" + port;
  settings_with_server(address, true);
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  ASSERT_FALSE(start_first().empty());
  ASSERT_TRUE(eventually([&] { return read_items(items_file).count("voice_bar:on_air") > 0; }, 40s)) << log();

  // A member's id from its "members" events.
  auto member_id = [](e2e::ChildProcess& p, const std::string& nick) -> std::optional<std::uint64_t> {
    for (int i = 0; i < 200; ++i) {
      auto l = p.read_line(15s);
      if (!l) return std::nullopt;
      auto j = nlohmann::json::parse(*l, nullptr, false);
      if (j.is_discarded() || j.value("event", "") != "members") continue;
      for (const auto& m : j["members"])
        if (m.value("nick", "") == nick) return m["id"].get<std::uint64_t>();
    }
    return std::nullopt;
  };
  auto sender = [&](const std::string& nick, const std::string& hz) {
    return std::make_unique<e2e::ChildProcess>(std::vector<std::string>{
        TAL_TALCLI_PATH, "--server", address, "--nick", nick, "--appdata", (dir_.path() / ("talcli-" + hz)).string(), "--join",
        "Лобби", "--tone", hz, "--seconds", "60"});
  };
  auto low = sender("Низкий", "440");
  const auto low_id = member_id(*low, "Низкий");
  ASSERT_TRUE(low_id) << ::testing::PrintToString(low->lines());
  auto high = sender("Высокий", "1000");
  const auto high_id = member_id(*high, "Высокий");
  ASSERT_TRUE(high_id) << ::testing::PrintToString(high->lines());
  ASSERT_TRUE(low->wait_for(R"({"event":"voice_start")", 20s));
  ASSERT_TRUE(high->wait_for(R"({"event":"voice_start")", 20s));
  // A measurement window: long enough that the old sequences stand far
  // above the new ones.
  std::this_thread::sleep_for(8s);

  ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
  ASSERT_TRUE(server->wait_exit(5s));
  low->stop();
  high->stop();
  server = server_at(port);
  ASSERT_TRUE(server->listening());
  // The program comes back first (logged in, in the channel: the server
  // hands it the channel's media key), so the members get the ids in the
  // other order.
  ASSERT_TRUE(server->wait_for("SENT media-key channel=", 40s)) << ::testing::PrintToString(server->lines()) << log();

  const fs::path raw = dir_.path() / "after.raw";
  e2e::ChildProcess rec({"/bin/sh", "-c",
                         "exec parec --raw --latency-msec=20 --format=s16le --rate=48000 --channels=1 -d tal_null.monitor > " +
                             shq(raw) + " 2>/dev/null"});
  ASSERT_TRUE(eventually([&] { return fs::exists(raw) && fs::file_size(raw) > 0; }, 10s)) << "parec records";
  auto recorded_s = [&] { return static_cast<double>(fs::file_size(raw)) / (2 * 48000); };

  high = sender("Высокий", "1000");
  ASSERT_EQ(member_id(*high, "Высокий"), low_id) << "the high tone takes the low one's old id";
  low = sender("Низкий", "440");
  ASSERT_EQ(member_id(*low, "Низкий"), high_id) << "and the low tone the high one's";
  ASSERT_TRUE(high->wait_for(R"({"event":"voice_start")", 20s));
  const double high_at = recorded_s();
  ASSERT_TRUE(low->wait_for(R"({"event":"voice_start")", 20s));
  const double low_at = recorded_s();
  // A measurement window: four seconds of both tones recorded.
  std::this_thread::sleep_for(4s);
  rec.stop();

  // The share of each tone's band in the recording from one second after
  // its sender began to two seconds after that.
  auto band = [&](double from, int hz) {
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import sys, numpy as np\n"
                          "x = np.fromfile(sys.argv[1], dtype='<i2').astype(float)\n"
                          "a = int(float(sys.argv[2]) * 48000); x = x[a:a + 96000]\n"
                          "f = np.abs(np.fft.rfft(x)) ** 2; hz = np.fft.rfftfreq(len(x), 1 / 48000)\n"
                          "k = (hz > float(sys.argv[3]) - 15) & (hz < float(sys.argv[3]) + 15)\n"
                          "print('%.4f %.1f' % (f[k].sum() / max(f.sum(), 1e-9), np.sqrt(np.mean(x ** 2)) if len(x) else 0))\n",
                          raw.string(), std::to_string(from), std::to_string(hz)});
    double share = 0, rms = 0;
    std::istringstream(out) >> share >> rms;
    std::printf("[voice restart] %d Hz from %.2f s: band share %.3f, rms %.0f\n", hz, from, share, rms);
    return rc == 0 ? std::pair{share, rms} : std::pair{-1.0, -1.0};
  };
  const double start = std::max(low_at, high_at) + 1.0;
  const auto [high_share, high_rms] = band(start, 1000);
  const auto [low_share, low_rms] = band(start, 440);
  std::string mix_lines;
  for (std::istringstream in(log()); std::getline(in, mix_lines);)
    if (mix_lines.find("[mix]") != std::string::npos) std::printf("%s\n", mix_lines.c_str());
  EXPECT_GT(high_rms, 300) << "the sink is silent after the restart";
  EXPECT_GT(high_share, 0.15) << "the high tone, now under the other's old id, is not heard";
  EXPECT_GT(low_share, 0.15) << "the low tone, now under the other's old id, is not heard";
  EXPECT_GT(low_rms, 300);
}
