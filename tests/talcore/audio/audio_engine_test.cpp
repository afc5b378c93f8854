// The engine with its three threads, over a fake device side. Waits are
// bounded and only wait for work to arrive; nothing here measures time.

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <numbers>

#include "audio/audio_engine.h"
#include "audio/thread_name.h"
#include "opus_fixture.h"

namespace {

using namespace std::chrono_literals;

// Records what the supervisor asks of the devices, and on which thread.
struct FakeDeviceLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<audio::SetDevices> opened;
  std::vector<std::string> threads;
  audio::DeviceEnds ends;

  bool wait_opened(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return opened.size() >= n; });
  }
};

class FakeDevices : public audio::AudioDevices {
 public:
  FakeDevices(std::shared_ptr<FakeDeviceLog> log, std::vector<std::string> in, std::vector<std::string> out)
      : log_(std::move(log)), in_(std::move(in)), out_(std::move(out)) {}
  std::vector<std::string> input_names() override { return in_; }
  std::vector<std::string> output_names() override { return out_; }
  void open_streams(const audio::SetDevices& choice, const audio::DeviceEnds& ends) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->opened.push_back(choice);
      log_->threads.push_back(audio::current_thread_name());
      log_->ends = ends;
    }
    log_->changed.notify_all();
  }

 private:
  std::shared_ptr<FakeDeviceLog> log_;
  std::vector<std::string> in_, out_;
};

struct EngineRig {
  std::shared_ptr<FakeDeviceLog> log = std::make_shared<FakeDeviceLog>();
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  audio::Receiver<audio::Packet> voice_rx, shared_rx;
  audio::Receiver<std::uint8_t> speaking_rx;
  std::shared_ptr<std::atomic<float>> mic_level = std::make_shared<std::atomic<float>>(0.0f);
  std::optional<audio::AudioEngine> engine;

  EngineRig(bool with_devices, state::VoicePrefs p = {}) {
    prefs = std::make_shared<state::SharedVoicePrefs>(std::move(p));
    auto [vtx, vrx] = audio::make_channel<audio::Packet>();
    auto [stx, srx] = audio::make_channel<audio::Packet>();
    auto [ktx, krx] = audio::make_channel<std::uint8_t>();
    voice_rx = std::move(vrx);
    shared_rx = std::move(srx);
    speaking_rx = std::move(krx);
    audio::EngineOptions opt;
    if (with_devices)
      opt.devices = std::make_unique<FakeDevices>(log, std::vector<std::string>{"Микрофон USB", "Встроенный"},
                                                  std::vector<std::string>{"Наушники"});
    engine = audio::start_engine(vtx, stx, ktx, prefs, std::make_shared<std::atomic<bool>>(false),
                                 std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                                 mic_level, std::string("Встроенный"), std::nullopt, std::move(opt));
  }
  // Drops every sender the engine listens to; its threads then end.
  bool stop() {
    auto threads = engine->threads;
    engine.reset();
    { std::lock_guard lock(log->mutex); log->ends = {}; }
    return threads->wait_all_ended(10s);
  }
};

template <class Pred>
bool eventually(Pred pred) {
  // Polls a condition that other threads make true; bounded at 10 s.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(AudioEngine, StartsThreeNamedThreadsWithoutDevices) {
  EngineRig rig(false);
  EXPECT_TRUE(rig.engine->input_names->get().empty());
  EXPECT_TRUE(rig.engine->output_names->get().empty());
  EXPECT_EQ(rig.engine->threads->names(),
            (std::vector<std::string>{"talvorin-encoder", "talvorin-mixer", "talvorin-audio"}));
  EXPECT_EQ(rig.engine->threads->running(), 3u);
  EXPECT_TRUE(rig.stop());
}

TEST(AudioEngine, SupervisorOpensTheSavedDevicesThenServesCommandsInOrder) {
  state::VoicePrefs p;
  p.beep_volume = 0.5f;
  EngineRig rig(true, p);
  EXPECT_EQ(rig.engine->input_names->get(), (std::vector<std::string>{"Микрофон USB", "Встроенный"}));
  ASSERT_TRUE(rig.log->wait_opened(1));
  std::shared_ptr<audio::SampleRing> tones;
  {
    std::lock_guard lock(rig.log->mutex);
    EXPECT_EQ(rig.log->opened[0].input, std::optional<std::string>("Встроенный"));
    EXPECT_EQ(rig.log->opened[0].output, std::nullopt);
    EXPECT_EQ(rig.log->threads[0], "talvorin-audio");
    tones = rig.log->ends.tone_ring;
  }
  rig.engine->cmd_tx.send(audio::Tone{0});
  rig.engine->cmd_tx.send(audio::SetDevices{std::nullopt, std::string("Наушники")});
  ASSERT_TRUE(rig.log->wait_opened(2));
  // The tone was served before the device change: it is already queued.
  EXPECT_EQ(tones->size(), 5760u);
  {
    std::lock_guard lock(rig.log->mutex);
    EXPECT_EQ(rig.log->opened[1].output, std::optional<std::string>("Наушники"));
  }
  std::vector<std::int16_t> beep(5760);
  ASSERT_EQ(tones->try_pop(beep), 5760u);
  int peak = 0;
  for (auto v : beep) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 16000);  // at the beep volume of 0.5
  EXPECT_LT(peak, 16384);
  EXPECT_TRUE(rig.stop());
}

TEST(AudioEngine, CaptureBecomesVoicePacketsAndPacketsBecomePlayback) {
  state::VoicePrefs p;
  p.voice_active = true;
  p.vox_enabled = true;
  p.noise_suppression = false;  // the level rule opens the gate on the first frame
  EngineRig rig(true, p);
  ASSERT_TRUE(rig.log->wait_opened(1));
  audio::DeviceEnds ends;
  {
    std::lock_guard lock(rig.log->mutex);
    ends = rig.log->ends;
  }
  for (int c = 0; c < 10; ++c) {
    audio::CaptureChunk chunk(480);
    for (std::size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 300 * double(c * 480 + i) / 48000));
    ends.capture.send(std::move(chunk));
  }
  std::uint8_t speaking = 0;
  ASSERT_EQ(rig.speaking_rx.recv_for(speaking, 10s), audio::RecvStatus::Item);
  EXPECT_EQ(speaking, 1);
  audio::Packet pkt;
  ASSERT_EQ(rig.voice_rx.recv_for(pkt, 10s), audio::RecvStatus::Item);
  EXPECT_FALSE(pkt.empty());
  EXPECT_TRUE(eventually([&] { return rig.mic_level->load() > 0.1f; }));

  const auto opus = audio_test::sine_packets(3);
  for (std::uint32_t s = 1; s <= 3; ++s)
    rig.engine->mixer_tx.send(audio_test::packet(9, s, opus[s - 1], s * 20, audio::now_ms()));
  EXPECT_TRUE(eventually([&] { return ends.playback_ring->size() >= 1920; }));
  ends = {};
  EXPECT_TRUE(rig.stop());
}

TEST(AudioEngine, ThreadNamesAreCutForTheOs) {
  EXPECT_EQ(audio::os_thread_name("talvorin-encoder"), "talvorin-encode");
  EXPECT_EQ(audio::os_thread_name("talvorin-encoder").size(), 15u);
  EXPECT_EQ(audio::os_thread_name("talvorin-net"), "talvorin-net");
  // Never half a character: "у" takes bytes 14 and 15, so the cut falls
  // before it.
  EXPECT_EQ(audio::os_thread_name("talvorin-xзвук"), "talvorin-xзв");
  EXPECT_EQ(audio::os_thread_name("talvorin-звук"), "talvorin-зву");
  std::thread([] {
    audio::set_current_thread_name("talvorin-encoder");
    char os[32] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    EXPECT_STREQ(os, "talvorin-encode");
    EXPECT_EQ(audio::current_thread_name(), "talvorin-encoder");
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
