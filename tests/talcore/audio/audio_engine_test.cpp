// The engine with its three threads, over a fake device side. Waits are
// bounded and only wait for work to arrive; nothing here measures time.

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <numbers>

#include "audio/audio_engine.h"
#include "audio/base/wire_clock.h"
#include "runtime/thread_name.h"
#include "fake/fake_audio_host.h"
#include "opus_fixture.h"
#include "support/scratch.h"
#include "eventually.h"

namespace {

using tal_test::eventually;

using namespace std::chrono_literals;

using platform::Direction;
using platform::SampleFormat;

struct EngineRig {
  std::shared_ptr<platform::fake::FakeAudioHost> host = std::make_shared<platform::fake::FakeAudioHost>();
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  runtime::Receiver<audio::Packet> voice_rx, shared_rx;
  runtime::Receiver<std::uint8_t> speaking_rx;
  std::shared_ptr<std::atomic<float>> mic_level = std::make_shared<std::atomic<float>>(0.0f);
  std::optional<audio::AudioEngine> engine;

  EngineRig(bool with_devices, state::VoicePrefs p = {}) {
    prefs = std::make_shared<state::SharedVoicePrefs>(std::move(p));
    auto [vtx, vrx] = runtime::make_unbounded_channel<audio::Packet>();
    auto [stx, srx] = runtime::make_unbounded_channel<audio::Packet>();
    auto [ktx, krx] = runtime::make_unbounded_channel<std::uint8_t>();
    voice_rx = std::move(vrx);
    shared_rx = std::move(srx);
    speaking_rx = std::move(krx);
    audio::EngineOptions opt;
    if (with_devices) {
      const platform::StreamConfig mono48{1, 48000, SampleFormat::I16};
      host->add_device({Direction::Capture, "usb", "Микрофон USB", false}, mono48);
      host->add_device({Direction::Capture, "builtin", "Встроенный", false}, mono48);
      host->add_device({Direction::Playback, "phones", "Наушники", false}, mono48);
      host->set_default(Direction::Capture, "usb");
      host->set_default(Direction::Playback, "phones");
      opt.host = host;
    }
    engine = audio::start_engine(vtx, stx, ktx, prefs, std::make_shared<std::atomic<bool>>(false),
                                 std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                                 mic_level, std::string("Встроенный"), std::nullopt, std::move(opt));
  }
  // Drops every sender the engine listens to; its threads then end.
  bool stop() {
    auto threads = engine->threads;
    engine.reset();
    return threads->wait_all_ended(10s);
  }
  // One playback period of `n` mono samples, as the device would pull it.
  std::vector<std::int16_t> pull(std::size_t n) {
    std::vector<std::int16_t> out(n, 1);
    if (!host->playback("phones", out.data(), out.size())) out.clear();
    return out;
  }
};

TEST(AudioEngine, StartsThreeNamedThreadsWithoutDevices) {
  EngineRig rig(false);
  EXPECT_TRUE(rig.engine->input_names->get().empty());
  EXPECT_TRUE(rig.engine->output_names->get().empty());
  EXPECT_EQ(rig.engine->threads->names(),
            (std::vector<std::string>{"talvorin-encoder", "talvorin-mixer", "talvorin-audio"}));
  EXPECT_EQ(rig.engine->threads->running(), 3u);
  EXPECT_TRUE(rig.stop());
}

// With no device stream and no incoming stream the encoder, the mixer and
// the supervisor sleep on their inputs. The old loops woke every 20, 5 and
// 100 ms (50 + 200 + 10 turns a second); a loaded machine only lowers the
// counts, so the upper bound holds there too. Then each input still wakes
// its thread at once: shared sound the encoder, a packet the mixer.
TEST(AudioEngine, IdleThreadsSleepOnTheirInputs) {
  EngineRig rig(false);
  audio::LoopTurns& turns = *rig.engine->turns;
  std::this_thread::sleep_for(200ms);  // past the start
  const std::uint64_t enc0 = turns.encoder.load(), mix0 = turns.mixer.load(), sup0 = turns.supervisor.load();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double enc = double(turns.encoder.load() - enc0) / secs, mix = double(turns.mixer.load() - mix0) / secs,
               sup = double(turns.supervisor.load() - sup0) / secs;
  EXPECT_LT(enc, 5.0);
  EXPECT_LT(mix, 5.0);
  EXPECT_LT(sup, 5.0);
  EXPECT_LT(enc + mix + sup, 10.0) << "encoder " << enc << "/s, mixer " << mix << "/s, supervisor " << sup << "/s";

  // Three whole shared frames wake the encoder, which pumps them out.
  std::vector<std::int16_t> shared(3 * audio::kFrameSamples, 1000);
  rig.engine->broadcast_queue.push(shared);
  auto pkt = rig.shared_rx.recv_for(10s);
  ASSERT_EQ(pkt.state, runtime::RecvState::Item);
  EXPECT_FALSE(pkt.value->empty());
  EXPECT_TRUE(eventually([&] { return rig.engine->broadcast_queue.size() == 0; }));

  // A packet wakes the mixer, which then keeps its 5 ms passes for the stream.
  const std::uint64_t mix1 = turns.mixer.load();
  const auto opus = audio_test::sine_packets(1);
  rig.engine->mixer_tx.send(audio_test::packet(9, 1, opus[0], 20, audio::now_ms()));
  EXPECT_TRUE(eventually([&] { return turns.mixer.load() >= mix1 + 20; }));
  EXPECT_TRUE(rig.stop());
}

TEST(AudioEngine, SupervisorOpensTheSavedDevicesThenServesCommandsInOrder) {
  state::VoicePrefs p;
  p.beep_volume = 0.5f;
  EngineRig rig(true, p);
  EXPECT_EQ(rig.engine->input_names->get(), (std::vector<std::string>{"Микрофон USB", "Встроенный"}));
  EXPECT_EQ(rig.engine->output_names->get(), (std::vector<std::string>{"Наушники"}));
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 1; }));
  // The saved capture device by its name; playback on the default.
  EXPECT_EQ(rig.host->live_streams(Direction::Capture), (std::vector<std::string>{"builtin"}));
  EXPECT_EQ(rig.host->live_streams(Direction::Playback), (std::vector<std::string>{"phones"}));
  EXPECT_TRUE(rig.host->playing(Direction::Capture, "builtin"));
  EXPECT_EQ(rig.host->build_threads(), (std::vector<std::string>{"talvorin-audio", "talvorin-audio"}));

  rig.engine->cmd_tx.send(audio::Tone{0});
  rig.engine->cmd_tx.send(audio::SetDevices{std::nullopt, std::string("Наушники")});
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 2; }));
  // SetDevices with no input name: the default capture device now.
  EXPECT_EQ(rig.host->live_streams(Direction::Capture), (std::vector<std::string>{"usb"}));
  // The tone was served before the device change: the new stream plays it
  // whole, 5760 samples, and nothing after it.
  const auto beep = rig.pull(6000);
  ASSERT_EQ(beep.size(), 6000u);
  int peak = 0;
  std::size_t last = 0;
  for (std::size_t i = 0; i < beep.size(); ++i) {
    peak = std::max(peak, std::abs(int(beep[i])));
    if (beep[i] != 0) last = i;
  }
  EXPECT_GT(peak, 16000);  // at the beep volume of 0.5
  EXPECT_LT(peak, 16384);
  EXPECT_LT(last, 5760u);
  EXPECT_GT(last, 5000u);
  EXPECT_TRUE(rig.stop());
  // The supervisor dropped its streams when it ended.
  EXPECT_TRUE(rig.host->live_streams(Direction::Capture).empty());
  EXPECT_TRUE(rig.host->live_streams(Direction::Playback).empty());
}

TEST(AudioEngine, CaptureBecomesVoicePacketsAndPacketsBecomePlayback) {
  state::VoicePrefs p;
  p.voice_active = true;
  p.vox_enabled = true;
  p.noise_suppression = false;  // the level rule opens the gate on the first frame
  EngineRig rig(true, p);
  ASSERT_TRUE(eventually([&] { return rig.host->playing(Direction::Capture, "builtin"); }));
  for (int c = 0; c < 10; ++c) {
    std::vector<std::int16_t> chunk(480);
    for (std::size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 300 * double(c * 480 + i) / 48000));
    ASSERT_TRUE(rig.host->capture("builtin", chunk.data(), chunk.size()));
  }
  auto speaking = rig.speaking_rx.recv_for(10s);
  ASSERT_EQ(speaking.state, runtime::RecvState::Item);
  EXPECT_EQ(*speaking.value, 1);
  auto pkt = rig.voice_rx.recv_for(10s);
  ASSERT_EQ(pkt.state, runtime::RecvState::Item);
  EXPECT_FALSE(pkt.value->empty());
  EXPECT_TRUE(eventually([&] { return rig.mic_level->load() > 0.1f; }));

  ASSERT_TRUE(eventually([&] { return rig.host->playing(Direction::Playback, "phones"); }));
  const auto opus = audio_test::sine_packets(3);
  for (std::uint32_t s = 1; s <= 3; ++s)
    rig.engine->mixer_tx.send(audio_test::packet(9, s, opus[s - 1], s * 20, audio::now_ms()));
  // The decoded sine reaches the device through the playback callback.
  EXPECT_TRUE(eventually([&] {
    const auto out = rig.pull(960);
    return std::any_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(int(v)) > 1000; });
  }));
  EXPECT_TRUE(rig.stop());
}

// The mixer tells the network receiver's intake whether it wants each
// packet at once: idle it does; while it plays a stream it does not (the
// playback's next request takes in what came meanwhile).
TEST(AudioEngine, TheMixerTellsTheIntakeWhetherItWantsEachPacketAtOnce) {
  EngineRig rig(true);
  ASSERT_TRUE(eventually([&] { return rig.host->playing(Direction::Playback, "phones"); }));
  ASSERT_TRUE(rig.engine->intake);
  EXPECT_TRUE(rig.engine->intake->mixer_waits());
  const auto opus = audio_test::sine_packets(3);
  for (std::uint32_t s = 1; s <= 3; ++s)
    rig.engine->mixer_tx.send(audio_test::packet(9, s, opus[s - 1], s * 20, audio::now_ms()));
  EXPECT_TRUE(eventually([&] {
    rig.pull(960);
    return !rig.engine->intake->mixer_waits();
  }));
  EXPECT_TRUE(rig.stop());
}

// The priority request in a child process that may not raise priorities:
// no CAP_SYS_NICE and RLIMIT_NICE 0. The parent reads the child's log.
TEST(ThreadPriority, RefusedRaiseIsLoggedOnceAndTheThreadGoesOn) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "TALVORIN");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &head, caps) == 0) {
      caps[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
      ::syscall(SYS_capset, &head, caps);
    }
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NICE, &none);
    const bool raised = audio::raise_thread_priority("talvorin-encoder");
    ::_exit(raised ? 1 : 0);  // still running here, at the old priority
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the raise was not refused";
  const std::string log = tal_test::read_file(dir.path() / "TALVORIN" / "client.log");
  const std::string line = "[audio] приоритет потока talvorin-encoder поднять не удалось\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(ThreadPriority, GrantedRaiseSetsTheThreadsNiceValue) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "TALVORIN");
  std::thread([&] {
    const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (audio::raise_thread_priority("talvorin-mixer")) {
      EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), -15);
      EXPECT_EQ(tal_test::read_file(dir.path() / "TALVORIN" / "client.log"), "");
    } else {  // an unprivileged run: refused, logged, unchanged
      EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
      EXPECT_NE(tal_test::read_file(dir.path() / "TALVORIN" / "client.log").find("talvorin-mixer"), std::string::npos);
    }
  }).join();
}

TEST(AudioClock, NowMsWrapsAndNeverReturnsZero) {
  using namespace std::chrono;
  EXPECT_EQ(audio::wrap_now_ms(nanoseconds(0)), 1u);
  EXPECT_EQ(audio::wrap_now_ms(microseconds(999)), 1u);
  EXPECT_EQ(audio::wrap_now_ms(milliseconds(1500) + microseconds(999)), 1500u);
  EXPECT_EQ(audio::wrap_now_ms(milliseconds(4294967296LL)), 1u);  // 2^32 wraps to 0, given as 1
  EXPECT_EQ(audio::wrap_now_ms(milliseconds(4294967297LL)), 1u);
  EXPECT_EQ(audio::wrap_now_ms(milliseconds(4294967298LL)), 2u);
  EXPECT_NE(audio::now_ms(), 0u);
}

}  // namespace
