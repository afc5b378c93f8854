// Voice from one client to another, end to end on loopback: talcli
// --send-wav feeds a spoken sentence (made at test time by espeak-ng) as its
// microphone through the voice engine, tools/testserver --voice gives both
// members the channel's media key and relays the sealed packets, and a
// second talcli --play mixes them onto the test run's PulseAudio null sink
// (the tal_pulse fixture of tests/talcore/audio). parec records the sink's
// monitor; numpy (audio_oracle.py) correlates the recording with the
// sentence, and with another sentence as the control. With voice activation
// the sentence is sent and a silence is not, counted at the server.
// Every process is stopped by its PID and every wait is bounded.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "test_server.h"
#include "voice_oracle.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;
using e2e::voice::half_seconds;
using e2e::voice::kSilencePeak;
using e2e::voice::Pieces;
using e2e::voice::sh;
using e2e::voice::shq;
using e2e::voice::tail_peak;

constexpr const char* kSentence = "The quick brown fox jumps over the lazy dog, and then it runs far away into the green forest.";
constexpr const char* kOtherSentence = "Seven purple elephants were dancing quietly in the old museum hall last night.";

struct Scratch {
  fs::path root;
  Scratch() {
    std::random_device rd;
    root = fs::path(::testing::TempDir()) / fmt::format("voice_e2e_{}_{:08x}", ::getpid(), rd());
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::string oracle(const std::string& args) { return e2e::voice::oracle(TAL_TEST_SOURCE_DIR, args); }

// espeak-ng's WAV (22050 Hz mono) for talcli, and the same at 48000 Hz
// (sox) as the oracle's reference.
bool speak(const std::string& text, const fs::path& wav, const fs::path& ref48) {
  const std::string cmd = fmt::format("espeak-ng -w {} '{}' && sox {} -r 48000 {} && echo ok", shq(wav), text, shq(wav), shq(ref48));
  return sh(cmd) == "ok";
}

std::optional<json> wait_json(e2e::ChildProcess& p, const std::function<bool(const json&)>& want,
                              std::chrono::milliseconds limit = 15s) {
  const auto deadline = Clock::now() + limit;
  for (int i = 0; i < 10'000; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = p.read_line(left);
    if (!line) return std::nullopt;
    json j = json::parse(*line, nullptr, false);
    if (!j.is_discarded() && want(j)) return j;
  }
  return std::nullopt;
}

auto event_is(const char* name) {
  return [name](const json& j) { return j.value("event", "") == name; };
}
auto joined(const char* channel) {
  return [channel](const json& j) { return j.value("event", "") == "channel" && j.value("name", "") == channel; };
}

std::string all_lines(const e2e::ChildProcess& p) {
  std::string s;
  for (const auto& l : p.lines()) s += l + "\n";
  return s;
}

std::vector<std::string> talcli(const std::string& address, const std::string& nick, const fs::path& appdata,
                                std::vector<std::string> extra) {
  std::vector<std::string> a{TAL_TALCLI_PATH, "--server", address, "--nick", nick, "--appdata", appdata.string(), "--join", "Лобби"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

struct Server {
  tal_test::TestServer proc;
  std::string address;
  Server() : proc({.voice = true, .time_limit_s = 90, .channels = "Лобби"}), address(proc.address()) {}
  // Reads what the server printed until it has been quiet for a moment;
  // the voice packets it opened from `user`.
  std::size_t voice_packets(std::uint64_t user) {
    for (int i = 0; i < 100'000 && proc.read_line(300ms);) ++i;
    const std::string prefix = fmt::format("VOICE user={} ", user);
    return static_cast<std::size_t>(
        std::count_if(proc.lines().begin(), proc.lines().end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
};

// The user id the server gave a talcli: its own entry in the member list.
std::optional<std::uint64_t> own_id(e2e::ChildProcess& p, const std::string& nick) {
  for (const auto& l : p.lines()) {
    json j = json::parse(l, nullptr, false);
    if (j.is_discarded() || j.value("event", "") != "members") continue;
    for (const auto& m : j["members"])
      if (m.value("nick", "") == nick) return m["id"].get<std::uint64_t>();
  }
  return std::nullopt;
}

TEST(Voice, SpokenSentenceReachesTheOtherClientsSpeakers) {
  Scratch dir;
  const fs::path wav = dir.root / "sentence.wav", ref = dir.root / "sentence48.wav";
  const fs::path other = dir.root / "other.wav", other_ref = dir.root / "other48.wav";
  ASSERT_TRUE(speak(kSentence, wav, ref));
  ASSERT_TRUE(speak(kOtherSentence, other, other_ref));

  Server srv;
  ASSERT_FALSE(srv.address.empty());
  e2e::ChildProcess rx(talcli(srv.address, "Слушатель", dir.root / "rx", {"--play", "--seconds", "40"}));
  ASSERT_TRUE(wait_json(rx, joined("Лобби"))) << all_lines(rx);
  ASSERT_TRUE(srv.proc.wait_for("SENT media-key channel=1"));
  // The playback stream is up: the sound server lists talcli's stream.
  EXPECT_TRUE(tal_test::eventually("talcli's playback stream", [] {
    FILE* p = ::popen("pactl list short sink-inputs 2>/dev/null", "r");
    if (!p) return false;
    char buf[512];
    bool any = std::fgets(buf, sizeof buf, p) != nullptr;
    ::pclose(p);
    return any;
  }, 10s, 50ms));

  const fs::path raw = dir.root / "monitor.raw";
  e2e::ChildProcess rec({"/bin/sh", "-c",
                         "exec parec --raw --latency-msec=20 --format=s16le --rate=48000 --channels=1 -d tal_null.monitor > " +
                             shq(raw) + " 2>/dev/null"});
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(tal_test::eventually("parec records", [&] { return fs::exists(raw) && fs::file_size(raw) > 0; }, 10s, 20ms));

  e2e::ChildProcess tx(talcli(srv.address, "Голос", dir.root / "tx", {"--send-wav", wav.string(), "--seconds", "30"}));
  auto start = wait_json(tx, event_is("voice_start"));
  ASSERT_TRUE(start) << all_lines(tx);
  // Where the recording is when the first sample goes in: parec writes
  // as the monitor delivers (20 ms pieces), so the file's length is the
  // recording's clock.
  std::error_code ec;
  const auto mark = static_cast<long>(fs::file_size(raw, ec) / 2);
  EXPECT_EQ((*start)["mode"], "push-to-talk");
  EXPECT_EQ((*start)["rate"], 22050);
  auto sent = wait_json(tx, event_is("voice_sent"), 20s);
  ASSERT_TRUE(sent) << all_lines(tx);
  const auto sent_at = Clock::now();
  const double seconds = (*sent)["seconds"].get<double>();
  EXPECT_GT(seconds, 3.0);
  // The recording runs on until the sentence has played out: its length
  // recorded past the first fed sample, a second more, and then half a
  // second of silence on the monitor (the jitter buffer and the sink have
  // drained). A loaded machine delivers later, so this waits on the
  // recording rather than for a fixed tail; bounded at 20 s.
  const auto played_to = static_cast<std::uintmax_t>(mark) + static_cast<std::uintmax_t>((seconds + 1.0) * 48000);
  EXPECT_TRUE(tal_test::eventually("the sentence played out on the monitor", [&] {
    return fs::file_size(raw, ec) / 2 >= played_to && tail_peak(raw, 24000) < kSilencePeak;
  }, 20s, 100ms)) << "recorded " << fs::file_size(raw, ec) / 2 << " samples, the tail's peak " << tail_peak(raw, 24000);
  const double drained_s = std::chrono::duration<double>(Clock::now() - sent_at).count();
  rec.stop();

  const auto tx_id = own_id(tx, "Голос");
  ASSERT_TRUE(tx_id) << all_lines(tx);
  const std::size_t packets = srv.voice_packets(*tx_id);
  EXPECT_GE(packets, static_cast<std::size_t>(seconds * 50 * 0.95)) << "voice packets at the server";

  std::istringstream hit(oracle("ncc " + shq(ref) + " " + shq(raw)));
  double corr = 0, per_second = 0;
  long lag = 0;
  hit >> corr >> lag >> per_second;
  std::istringstream miss(oracle("ncc " + shq(other_ref) + " " + shq(raw)));
  double control = 1, control_lag = 0, control_per_second = 1;
  miss >> control >> control_lag >> control_per_second;
  const double delay_ms = static_cast<double>(lag - mark) / 48.0;
  const Pieces pieces = half_seconds(TAL_TEST_SOURCE_DIR, ref, raw, lag, dir.root / "played.wav");
  const Pieces control_pieces = half_seconds(TAL_TEST_SOURCE_DIR, other_ref, raw, static_cast<long>(control_lag), dir.root / "played-control.wav");
  std::printf("[voice e2e] correlation %.4f, per second %.4f, per half second %.4f (least %.4f of %d) (control sentence "
              "%.4f, %.4f, %.4f), %zu packets, delay from the first fed sample to the sink %.0f ms; played out %.2f s after "
              "the last fed sample\n",
              corr, per_second, pieces.mean, pieces.least, pieces.count, control, control_per_second, control_pieces.mean,
              packets, delay_ms, drained_s);
  // The whole sentence at one lag suffers whenever the receiver's jitter
  // buffer moves its delay, which it does a frame (20 ms) at a time when
  // packets come late and it runs dry, as they do on a loaded machine: one
  // such step mid-sentence halves it with every word intact. So the
  // sentence is judged by its seconds and half seconds, each at its own
  // delay within 100 ms of the whole's; the whole's figure is printed.
  EXPECT_GE(per_second, 0.6) << "the null sink did not carry the sentence";
  EXPECT_GE(pieces.count, 8) << "the sentence's voiced half seconds";
  EXPECT_GE(pieces.mean, 0.6) << "the sentence's half seconds did not reach the sink";
  EXPECT_LT(control, 0.3) << "the control sentence correlates as well: the check tells nothing";
  EXPECT_LT(control_per_second, 0.3);
  EXPECT_LT(control_pieces.mean, 0.3);
  EXPECT_GT(delay_ms, 0.0);
  EXPECT_LT(delay_ms, 1000.0);
}

// Voice activation: the gate decides, so the sentence goes out (its length
// at 50 packets a second, at least most of it) and a silence of the same
// road sends nothing at all.
TEST(Voice, VoiceActivationSendsTheSentenceAndNotASilence) {
  Scratch dir;
  const fs::path wav = dir.root / "sentence.wav", ref = dir.root / "sentence48.wav";
  ASSERT_TRUE(speak(kSentence, wav, ref));
  const fs::path silence = dir.root / "silence.wav";
  ASSERT_EQ(sh(fmt::format("sox -n -r 22050 -c 1 -b 16 {} trim 0 4 && echo ok", shq(silence))), "ok");

  struct Case {
    const char* name;
    fs::path file;
    bool voiced;
  };
  for (const Case& c : {Case{"sentence", wav, true}, Case{"silence", silence, false}}) {
    SCOPED_TRACE(c.name);
    Server srv;
    ASSERT_FALSE(srv.address.empty());
    e2e::ChildProcess tx(
        talcli(srv.address, "Голос", dir.root / c.name, {"--send-wav", c.file.string(), "--voice-active", "--seconds", "30"}));
    auto start = wait_json(tx, event_is("voice_start"));
    ASSERT_TRUE(start) << all_lines(tx);
    EXPECT_EQ((*start)["mode"], "voice-active");
    auto sent = wait_json(tx, event_is("voice_sent"), 20s);
    ASSERT_TRUE(sent) << all_lines(tx);
    const double seconds = (*sent)["seconds"].get<double>();
    // A measurement window: the gate's hang-over, whose packets count too.
    std::this_thread::sleep_for(1s);
    const auto id = own_id(tx, "Голос");
    ASSERT_TRUE(id) << all_lines(tx);
    const std::size_t packets = srv.voice_packets(*id);
    std::printf("[voice e2e] voice activation, %s of %.2f s: %zu packets\n", c.name, seconds, packets);
    if (c.voiced) {
      EXPECT_GE(packets, static_cast<std::size_t>(seconds * 50 * 0.8));
      EXPECT_LE(packets, static_cast<std::size_t>(seconds * 50 + 60));  // the file plus the hang-over
    } else {
      EXPECT_EQ(packets, 0u);
    }
  }
}

}  // namespace
