// The device layer and the engine against a real PulseAudio daemon: the
// test run's private one (pulse_daemon.sh, a ctest fixture) with the null
// sink "tal_null" and the 440 Hz sine source "tal_sine". pactl, parec and
// paplay are the independent side: they list what the server has, record
// what the engine played, and play what the engine should capture; numpy
// (audio_oracle.py) measures the recordings. Without a daemon every test
// here fails: nothing is skipped.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "apploop/apploop.h"
#include "audio/audio_engine.h"
#include "cammic/cammic.h"
#include "audio/device_streams.h"
#include "audio_test_support.h"
#include "child_process.h"
#include "support/scratch.h"
#include "eventually.h"

// The 150 ms holds for the plain build; an instrumented one on a loaded
// machine fetches and starts the stream several times slower.
#ifdef TAL_SANITIZED_BUILD
constexpr double kClipStartLimitMs = 750;
#else
constexpr double kClipStartLimitMs = 150;
#endif

namespace {

using tal_test::LogDir;

using namespace std::chrono_literals;
using platform::Direction;

using tal_test::eventually;  // tests/support/eventually.h

// Output of a shell command line (tests only; every argument is ours).
std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// pactl's JSON listing; a pactl that could not talk to a busy server is
// asked again (three times at most).
nlohmann::json pactl_json(const std::string& what) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto j = nlohmann::json::parse(sh("pactl -f json list " + what), nullptr, false);
    if (!j.is_discarded() && j.is_array()) return j;
    std::this_thread::sleep_for(100ms);
  }
  return nlohmann::json::array();
}

std::string oracle(const std::string& args) {
  std::string out = sh("/usr/bin/python3 '" + audio_test::oracle_script().string() + "' " + args);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::shared_ptr<platform::AudioHost> connect() {
  auto host = platform::make_pulse_audio_host("talvorin-tests");
  EXPECT_TRUE(host.has_value()) << "no PulseAudio daemon at PULSE_SERVER=" << (std::getenv("PULSE_SERVER") ?: "")
                                << ": " << (host ? "" : host.error().text);
  return host ? *host : nullptr;
}

// Records `source` at 48000 Hz mono s16 into a raw file until stopped.
struct Recorder {
  e2e::ChildProcess proc;
  Recorder(const std::string& source, const std::filesystem::path& file)
      : proc({"/bin/sh", "-c",
              "exec parec -v --raw --latency-msec=20 --format=s16le --rate=48000 --channels=1 -d " + source + " > '" +
                  file.string() + "' 2>'" + file.string() + ".log'"}) {}
};

struct Engine {
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<std::atomic<float>> mic_level = std::make_shared<std::atomic<float>>(0.0f);
  runtime::Receiver<audio::Packet> voice_rx, sound_rx;
  runtime::Receiver<std::uint8_t> speaking_rx;
  std::optional<audio::AudioEngine> engine;

  Engine(std::shared_ptr<platform::AudioHost> host, state::VoicePrefs p, std::optional<std::string> input = std::nullopt) {
    prefs = std::make_shared<state::SharedVoicePrefs>(std::move(p));
    auto [vtx, vrx] = runtime::make_unbounded_channel<audio::Packet>();
    auto [stx, srx] = runtime::make_unbounded_channel<audio::Packet>();
    auto [ktx, krx] = runtime::make_unbounded_channel<std::uint8_t>();
    voice_rx = std::move(vrx), sound_rx = std::move(srx), speaking_rx = std::move(krx);
    audio::EngineOptions opt;
    opt.host = std::move(host);  // the program's check period: 2 s
    engine = audio::start_engine(vtx, stx, ktx, prefs, std::make_shared<std::atomic<bool>>(false),
                                 std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                                 mic_level, std::move(input), std::nullopt, std::move(opt));
  }
  ~Engine() {
    auto threads = engine->threads;
    engine.reset();
    EXPECT_TRUE(threads->wait_all_ended(10s));
  }
};

// Our client's streams as the server sees them: (source or sink name) per
// source output / sink input of this process.
std::vector<std::string> our_streams(const char* kind, const char* device_key, const nlohmann::json& devices) {
  std::vector<std::string> out;
  const std::string me = std::to_string(::getpid());
  for (const auto& s : pactl_json(kind)) {
    if (s["properties"].value("application.process.id", "") != me) continue;
    const auto idx = s.value(device_key, -1);
    for (const auto& d : devices)
      if (d.value("index", -2) == idx) out.push_back(d.value("name", ""));
  }
  return out;
}

std::string load_module(const std::string& args) {
  std::string id = sh("pactl load-module " + args);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

TEST(PulseHost, ListsTheServersDevicesByDescriptionWithDefaultsAndConfigs) {
  auto host = connect();
  ASSERT_TRUE(host);
  auto sources = host->devices(Direction::Capture);
  auto sinks = host->devices(Direction::Playback);
  ASSERT_TRUE(sources && sinks);
  // Same devices, same order, descriptions as names, as pactl lists them.
  const auto want_sources = pactl_json("sources");
  ASSERT_EQ(sources->size(), want_sources.size()) << want_sources.dump();
  for (std::size_t i = 0; i < sources->size(); ++i) {
    EXPECT_EQ((*sources)[i].id, want_sources[i].value("name", ""));
    EXPECT_EQ((*sources)[i].name, std::optional<std::string>(want_sources[i].value("description", "")));
    // pactl names the sink a monitor records ("" for other sources).
    EXPECT_EQ((*sources)[i].monitor, want_sources[i].value("monitor_source", "") != "");
  }
  const auto names = audio::list_device_names(host.get());
  EXPECT_NE(std::find(names.capture.begin(), names.capture.end(), "Monitor of TalNull"), names.capture.end());
  EXPECT_EQ(names.playback, (std::vector<std::string>{"TalNull"})) << pactl_json("sinks").dump();

  auto def_in = host->default_device(Direction::Capture);
  auto def_out = host->default_device(Direction::Playback);
  ASSERT_TRUE(def_in && *def_in && def_out && *def_out);
  EXPECT_EQ((*def_in)->id, "tal_sine");
  EXPECT_EQ((*def_out)->id, "tal_null");
  auto sine = host->default_config(**def_in);
  ASSERT_TRUE(sine);
  EXPECT_EQ(*sine, (platform::StreamConfig{1, 44100, platform::SampleFormat::F32}));  // "float32le 1ch 44100Hz"
  auto null_sink = host->default_config(**def_out);
  ASSERT_TRUE(null_sink);
  // The null sink may move to the server's alternate rate while a stream of
  // an earlier test drains, so its rate is read back from pactl.
  std::uint32_t sink_rate = 0;
  for (const auto& sink : pactl_json("sinks"))
    if (sink.value("name", "") == "tal_null") {
      const auto sample_text = sink.value("sample_specification", "");  // "s16le 2ch 44100Hz"
      sink_rate = static_cast<std::uint32_t>(std::stoul(sample_text.substr(sample_text.rfind(' ') + 1)));
    }
  EXPECT_EQ(*null_sink, (platform::StreamConfig{2, sink_rate, platform::SampleFormat::I16}));
  // A saved name that is gone falls back to the default.
  EXPECT_EQ(audio::find_input_device(host.get(), std::string("Нет такого"))->id, "tal_sine");
}

TEST(PulseEngine, StartsOnTheDefaultsAndItsToneIsHeardOnTheMonitor) {
  LogDir log;
  auto host = connect();
  ASSERT_TRUE(host);
  state::VoicePrefs p;
  p.beep_volume = 0.5f;
  Engine e(host, p);
  // Both streams on the defaults, as the server reports them.
  ASSERT_TRUE(eventually([&] {
    return our_streams("source-outputs", "source", pactl_json("sources")) == std::vector<std::string>{"tal_sine"} &&
           our_streams("sink-inputs", "sink", pactl_json("sinks")) == std::vector<std::string>{"tal_null"};
  })) << log.text();

  tal_test::ScratchDir dir;
  const auto raw = dir.path() / "monitor.raw";
  Recorder rec("tal_null.monitor", raw);
  ASSERT_TRUE(rec.proc.started());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(raw) && std::filesystem::file_size(raw) > 0; }));
  for (int i = 0; i < 6; ++i) e.engine->cmd_tx.send(audio::Tone{2});  // 1320 Hz, 90 ms each
  ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(raw) >= 2 * 48000u; }))  // one second
      << tal_test::read_file(raw.string() + ".log");
  rec.proc.stop();
  const double peak = std::stod(oracle("rawpeak '" + raw.string() + "'"));
  EXPECT_NEAR(peak, 1320.0, 5.0);
  EXPECT_GT(std::stod(oracle("rawrms '" + raw.string() + "'")), 0.01);
  EXPECT_FALSE(log.has("[audio]")) << log.text();  // nothing failed
}

// A voice message starts on the sink within 150 ms of being handed to the
// engine: the recording's length when the clip starts is its clock (parec
// writes the monitor's 20 ms pieces as they come), and the clip's first
// loud sample in it is the onset. Several clips, each after a quiet spell,
// as a user plays one message and later another.
TEST(PulseEngine, VoiceClipStartsOnTheSinkWithin150Ms) {
  LogDir log;
  auto host = connect();
  ASSERT_TRUE(host);
  Engine e(host, state::VoicePrefs{});
  ASSERT_TRUE(eventually([&] { return our_streams("sink-inputs", "sink", pactl_json("sinks")) == std::vector<std::string>{"tal_null"}; }))
      << log.text();
  // Half a second of 1 kHz at half scale.
  auto clip = std::make_shared<std::vector<std::int16_t>>(24000);
  for (std::size_t i = 0; i < clip->size(); ++i) (*clip)[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / 48000.0));

  tal_test::ScratchDir dir;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto raw = dir.path() / ("clip" + std::to_string(round) + ".raw");
    Recorder rec("tal_null.monitor", raw);
    ASSERT_TRUE(rec.proc.started());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(raw) && std::filesystem::file_size(raw) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + 300 * round));  // the sink idles a while
    const auto mark = static_cast<long>(std::filesystem::file_size(raw) / 2);
    e.prefs->play_voice_clip(100 + round, clip);
    ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(raw) / 2 >= static_cast<std::size_t>(mark) + 48000; }))
        << tal_test::read_file(raw.string() + ".log");
    rec.proc.stop();
    const long onset = std::stol(oracle("onset '" + raw.string() + "' 0.2"));
    ASSERT_GE(onset, 0) << "the clip never reached the sink";
    const double delay_ms = static_cast<double>(onset - mark) / 48.0;
    std::printf("[clip] round %d: onset %.0f ms after the start\n", round, delay_ms);
    EXPECT_LT(delay_ms, kClipStartLimitMs);
    EXPECT_GT(delay_ms, -25.0) << "loud before the clip started";
  }
}

TEST(PulseEngine, UnprocessedMicLevelMatchesTheSourcesRms) {
  auto host = connect();
  ASSERT_TRUE(host);
  state::VoicePrefs p;
  p.noise_suppression = p.agc = p.high_pass = p.echo_suppression = false;
  Engine e(host, p);
  tal_test::ScratchDir dir;
  const auto raw = dir.path() / "sine.raw";
  // The sine source has a fixed latency of 2 s: it hands out 2-second
  // blocks, so both sides wait for the first one.
  Recorder rec("tal_sine", raw);
  ASSERT_TRUE(rec.proc.started());
  ASSERT_TRUE(eventually([&] { return e.mic_level->load() > 0.0f; }));
  double sum = 0;
  int n = 0;
  for (; n < 50; ++n) {  // the engine's per-frame level over one second
    sum += e.mic_level->load();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(raw) >= 2 * 48000u; }));
  rec.proc.stop();
  const double engine_level = sum / n;
  const double parec_rms = std::stod(oracle("rawrms '" + raw.string() + "'"));
  ASSERT_GT(parec_rms, 0.01) << tal_test::read_file(raw.string() + ".log");
  EXPECT_NEAR(engine_level / parec_rms, 1.0, 0.05) << engine_level << " vs " << parec_rms;
  RecordProperty("engine_level", std::to_string(engine_level));
  RecordProperty("parec_rms", std::to_string(parec_rms));
}

TEST(PulseEngine, UnloadingTheSourceModuleRebuildsTheStreams) {
  LogDir log;
  auto host = connect();
  ASSERT_TRUE(host);
  const std::string module =
      load_module("module-sine-source source_name=tal_sine2 frequency=660 source_properties=device.description=Sine660");
  ASSERT_FALSE(module.empty());
  Engine e(host, {}, std::string("Sine660"));
  ASSERT_TRUE(eventually([&] {
    return our_streams("source-outputs", "source", pactl_json("sources")) == std::vector<std::string>{"tal_sine2"};
  }));
  const auto unloaded = std::chrono::steady_clock::now();
  sh("pactl unload-module " + module);
  // The next 2-second check notices, logs the line and builds on the default.
  ASSERT_TRUE(eventually([&] { return log.has("[audio] перестройка стримов ("); }, 5s)) << log.text();
  const auto took = std::chrono::steady_clock::now() - unloaded;
  EXPECT_LT(took, 4s);  // one 2 s check period, plus the server's round trips and a loaded machine
  // The server moves our recording to its default source, so the check
  // sees the device behind the saved name change.
  EXPECT_TRUE(log.has("[audio] перестройка стримов (смена устройства): вход Some(\"Sine660\") → "
                      "Some(\"Sine source at 440 Hz\"), выход Some(\"TalNull\") → Some(\"TalNull\")\n"))
      << log.text();
  EXPECT_TRUE(eventually([&] {
    return our_streams("source-outputs", "source", pactl_json("sources")) == std::vector<std::string>{"tal_sine"};
  })) << log.text();
}

// Desktops restart their sound server; the engine connects afresh and
// builds its streams again at a following check.
TEST(PulseEngine, FollowsARestartedServer) {
  LogDir log;
  auto host = connect();
  ASSERT_TRUE(host);
  Engine e(host, {});
  ASSERT_TRUE(eventually([&] {
    return our_streams("source-outputs", "source", pactl_json("sources")) == std::vector<std::string>{"tal_sine"};
  }));
  // The fixture's folder: PULSE_SERVER is "unix:<folder>/native".
  const std::string server = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  ASSERT_TRUE(server.starts_with("unix:") && server.ends_with("/native")) << server;
  const std::string dir = server.substr(5, server.size() - 5 - 7);
  const std::string script = (tal_test::source_dir() / "tests/talcore/audio/pulse_daemon.sh").string();
  // The fixture's own script stops its daemon by PID and starts it again.
  ASSERT_EQ(audio_test::run("'" + script + "' start '" + dir + "'"), 0);
  EXPECT_TRUE(eventually([&] { return log.has("[audio] ошибка ввода: "); }, 5s)) << log.text();
  EXPECT_TRUE(eventually([&] { return log.has("[audio] перестройка стримов ("); }, 10s)) << log.text();
  EXPECT_TRUE(eventually(
      [&] {
        return our_streams("source-outputs", "source", pactl_json("sources")) == std::vector<std::string>{"tal_sine"} &&
               our_streams("sink-inputs", "sink", pactl_json("sinks")) == std::vector<std::string>{"tal_null"};
      },
      10s))
      << log.text();
}

TEST(PulseCamMic, PicksTheDeviceDescribedLikeACameraAndStreamsIt) {
  LogDir log;
  auto host = connect();
  ASSERT_TRUE(host);
  const std::string module =
      load_module("module-null-sink sink_name=tal_cam sink_properties=device.description=USB-Camera");
  ASSERT_FALSE(module.empty());
  tal_test::ScratchDir dir;
  const auto wav = dir.path() / "tone.wav";
  ASSERT_EQ(audio_test::run("sox -n -r 48000 -c 2 -b 16 '" + wav.string() + "' synth 5 sine 700 vol 0.5"), 0);
  e2e::ChildProcess player({"/usr/bin/paplay", "-d", "tal_cam", wav.string()});
  ASSERT_TRUE(player.started());

  audio::BroadcastAudioQueue queue;
  {
    auto handle = cammic::spawn(queue, host);
    ASSERT_TRUE(eventually([&] { return log.has("[cammic] источник «Monitor of USB-Camera»"); })) << log.text();
    EXPECT_TRUE(log.has("Monitor of USB-Camera ⭐")) << log.text();
    // The camera's sound reaches the shared-sound queue.
    std::vector<std::int16_t> frame(audio::kFrameSamples);
    EXPECT_TRUE(eventually([&] {
      if (!queue.take_frame(frame, true)) return false;
      return std::any_of(frame.begin(), frame.end(), [](std::int16_t v) { return std::abs(int(v)) > 4000; });
    })) << log.text();
    EXPECT_EQ(handle.status_text(), std::nullopt);
    handle.stop();
  }
  player.stop();
  sh("pactl unload-module " + module);
}

TEST(PulseAppLoop, CapturesOnlyTheChosenProcesssSound) {
  LogDir log;
  auto host = connect();
  ASSERT_TRUE(host);
  tal_test::ScratchDir dir;
  const auto wanted = dir.path() / "wanted.wav", other = dir.path() / "other.wav";
  ASSERT_EQ(audio_test::run("sox -n -r 44100 -c 2 -b 16 '" + wanted.string() + "' synth 6 sine 1000 vol 0.5"), 0);
  ASSERT_EQ(audio_test::run("sox -n -r 48000 -c 2 -b 16 '" + other.string() + "' synth 6 sine 300 vol 0.5"), 0);
  // Both play into the same sink: only the chosen process may be heard.
  e2e::ChildProcess noise({"/usr/bin/paplay", "-d", "tal_null", other.string()});
  e2e::ChildProcess player({"/usr/bin/paplay", "-d", "tal_null", wanted.string()});
  ASSERT_TRUE(noise.started() && player.started());

  audio::BroadcastAudioQueue queue;
  auto stop = apploop::spawn(static_cast<std::uint32_t>(player.pid()), queue, host);
  std::vector<std::int16_t> got, frame(audio::kFrameSamples);
  ASSERT_TRUE(eventually([&] {
    while (queue.take_frame(frame, true)) got.insert(got.end(), frame.begin(), frame.end());
    return got.size() >= 48000;  // one second
  })) << log.text();
  stop->store(true);
  player.stop();
  noise.stop();
  // Past the start, every stretch is loud and the tone is the wanted 1000 Hz.
  const std::vector<std::int16_t> tail(got.end() - 24000, got.end());
  int peak = 0;
  for (auto v : tail) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 10000);
  const auto wav = dir.path() / "captured.wav";
  audio_test::write_wav(wav, tail);
  EXPECT_NEAR(std::stod(oracle("peak '" + wav.string() + "'")), 1000.0, 5.0);
  EXPECT_FALSE(log.has("[apploop]")) << log.text();
}

}  // namespace
