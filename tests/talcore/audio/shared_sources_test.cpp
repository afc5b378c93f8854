// The two extra sources of shared sound on the fake host: the camera
// microphone (device pick, callbacks, failures, stop) and the application
// sound thread (its stream lookup, conversion and stop).

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "apploop/apploop.h"
#include "audio/base/audio_constants.h"
#include "cammic/cammic.h"
#include "fake/fake_audio_host.h"
#include "support/scratch.h"
#include "eventually.h"

extern char** environ;

namespace {

using tal_test::eventually;
using tal_test::LogDir;

using namespace std::chrono_literals;
using platform::Direction;
using platform::SampleFormat;
using platform::fake::FakeAudioHost;

std::vector<std::int16_t> drain(const audio::BroadcastAudioQueue& q) {
  std::vector<std::int16_t> out, frame(audio::kFrameSamples);
  const std::size_t n = q.size();
  while (q.take_frame(frame, false)) out.insert(out.end(), frame.begin(), frame.end());
  out.resize(n);
  return out;
}

// ---- wake-ups of an idle source thread ----
// The sleeps the kernel counts for the thread named `name` (its voluntary
// context switches: each a wait that something had to end); none when no
// thread has that name (as the kernel keeps it: its first 15 bytes).
std::optional<long> thread_sleeps(const std::string& name) {
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string got;
    if (!std::getline(comm, got) || got != name.substr(0, 15)) continue;
    std::ifstream status(t.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return std::nullopt;
}

// The thread's wake-ups over `window` of doing nothing (the figure is printed:
// it is the before/after measure of the source's idle cost).
long wakeups_over(const std::string& name, std::chrono::milliseconds window) {
  const auto before = thread_sleeps(name);
  std::this_thread::sleep_for(window);
  const auto after = thread_sleeps(name);
  if (!before || !after) return -1;
  std::printf("%s: %ld wake-ups in %lld ms\n", name.c_str(), *after - *before, static_cast<long long>(window.count()));
  return *after - *before;
}

// ---- camera microphone ----

TEST(CamMic, KeywordsMatchAfterUnicodeLowerCasing) {
  struct Case {
    const char* name;
    bool camera;
  } cases[] = {
      {"Микрофон (USB Camera)", true},  {"Микрофон (Logitech BRIO)", true}, {"Микрофон (Веб-камера)", true},
      {"Микрофон (ВЕБ-КАМЕРА)", true},  {"HD WebCam C270", true},           {"Микрофон (C920)", false},
      {"Встроенный микрофон", false},   {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cammic::is_camera_name(c.name), c.camera);
  }
}

TEST(CamMic, PicksTheFirstMatchListsAllAndStreamsIt) {
  LogDir log;
  auto host = std::make_shared<FakeAudioHost>();
  host->add_device({Direction::Capture, "mic", "Встроенный", false}, {1, 48000, SampleFormat::I16});
  host->add_device({Direction::Capture, "usbcam", "Микрофон (USB Camera)", false}, {2, 44100, SampleFormat::I16});
  host->add_device({Direction::Capture, "brio", "Микрофон (Logitech BRIO)", false}, {1, 48000, SampleFormat::F32});
  host->add_device({Direction::Capture, "x", std::nullopt, false}, {1, 48000, SampleFormat::I16});
  audio::BroadcastAudioQueue queue;
  auto handle = cammic::spawn(queue, host);
  ASSERT_TRUE(handle.has_thread());
  ASSERT_TRUE(eventually([&] { return host->playing(Direction::Capture, "usbcam"); }));
  EXPECT_TRUE(log.has("[cammic] устройства ввода: [Встроенный, Микрофон (USB Camera) ⭐, Микрофон (Logitech BRIO)]\n"))
      << log.text();
  EXPECT_TRUE(log.has("[cammic] источник «Микрофон (USB Camera)» 44100 Гц 2 кан. I16\n"));

  // A stereo 16-bit period at 44100 Hz: 882 samples -> 441 mono -> 480 at 48000.
  std::vector<std::int16_t> period(882);
  for (std::size_t i = 0; i < period.size(); i += 2) period[i] = 1000, period[i + 1] = 3000;
  ASSERT_TRUE(host->capture("usbcam", period.data(), period.size()));
  const auto got = drain(queue);
  ASSERT_EQ(got.size(), 480u);
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::int16_t v) { return v == 2000; }));

  ASSERT_TRUE(host->fail_stream(Direction::Capture, "usbcam", "сбой"));
  EXPECT_TRUE(log.has("[cammic] ошибка ввода: сбой\n"));
  EXPECT_EQ(handle.status_text(), std::nullopt);  // a stream error only logs
  handle.stop();
  EXPECT_TRUE(host->live_streams(Direction::Capture).empty());
}

TEST(CamMic, CallbacksConvertEachFormatAndTreatZeroChannelsAsMono) {
  audio::BroadcastAudioQueue queue;
  const std::uint16_t u[] = {0, 65535};  // (-32768 + 32767) / 2 truncates to 0
  cammic::on_input_u16({queue, 2, 48000}, u, 2);
  const float f[] = {1.0f, 1.0f};
  cammic::on_input_f32({queue, 2, 48000}, f, 2);
  // A device that reports no channels: mono, not a division by zero.
  const std::int16_t s[] = {-5, 7, 9};
  cammic::on_input_i16({queue, 0, 48000}, s, 3);
  EXPECT_EQ(drain(queue), (std::vector<std::int16_t>{0, 32767, -5, 7, 9}));
}

TEST(CamMic, FailuresEndTheThreadWithTheirStatus) {
  using Code = platform::PlatformError::Code;
  struct Case {
    const char* what;
    std::function<void(FakeAudioHost&)> setup;
    std::string status, line;
  } cases[] = {
      {"no camera-like device",
       [](FakeAudioHost& h) { h.add_device({Direction::Capture, "m", "Встроенный", false}, {1, 48000, SampleFormat::I16}); },
       "микрофон камеры не найден — звук с камеры не транслируется",
       "[cammic] звук камеры не пошёл: микрофон камеры не найден — звук с камеры не транслируется\n"},
      {"unsupported format",
       [](FakeAudioHost& h) { h.add_device({Direction::Capture, "c", "USB Camera", false}, {2, 48000, SampleFormat::I24}); },
       "формат ввода не поддержан: I24", "[cammic] звук камеры не пошёл: формат ввода не поддержан: I24\n"},
      {"no configuration",
       [](FakeAudioHost& h) {
         h.add_device_without_config({Direction::Capture, "c", "USB Camera", false}, {Code::AudioDevice, "нет данных"});
       },
       "нет данных", "[cammic] звук камеры не пошёл: нет данных\n"},
      {"will not start",
       [](FakeAudioHost& h) {
         h.add_device({Direction::Capture, "c", "USB Camera", false}, {1, 48000, SampleFormat::I16});
         h.fail_play(Direction::Capture, platform::PlatformError{Code::AudioStream, "занято"});
       },
       "микрофон камеры не запустился: занято", "[cammic] play(): занято\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogDir log;
    auto host = std::make_shared<FakeAudioHost>();
    c.setup(*host);
    auto handle = cammic::spawn(audio::BroadcastAudioQueue{}, host);
    ASSERT_TRUE(eventually([&] { return handle.status_text().has_value(); }));
    EXPECT_EQ(handle.status_text(), std::optional<std::string>(c.status));
    EXPECT_TRUE(log.has(c.line)) << log.text();
    handle.stop();  // the thread already ended: returns at once
    EXPECT_TRUE(host->live_streams(Direction::Capture).empty());
  }
}

// ---- application sound ----

TEST(AppLoop, StereoFloatBecomesMonoI16) {
  audio::BroadcastAudioQueue queue;
  std::vector<std::int16_t> scratch(2);  // smaller than the input: pushed in pieces
  const float frames[] = {1.0f, 1.0f, -1.0f, -1.0f, 2.0f, 2.0f, 0.5f, 0.0f, -0.25f, 0.0f};
  apploop::push_stereo_float(queue, frames, 5, scratch);
  EXPECT_EQ(drain(queue), (std::vector<std::int16_t>{32767, -32767, 32767, 8191, -4095}));
  apploop::push_stereo_float(queue, nullptr, 480, scratch);  // a silent stretch
  const auto zeros = drain(queue);
  EXPECT_EQ(zeros.size(), 480u);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](std::int16_t v) { return v == 0; }));
}

// A child process (`sleep`) that the test stops by its PID.
struct Child {
  pid_t pid = -1;
  Child() {
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() { end(); }
};

TEST(AppLoop, FindsTheStreamOfTheProcessOrOfItsChildren) {
  Child child;
  ASSERT_GT(child.pid, 0);
  const auto me = static_cast<std::uint32_t>(::getpid());
  const auto kid = static_cast<std::uint32_t>(child.pid);
  const std::vector<platform::ApplicationStream> streams = {{3, std::nullopt, "безымянный"}, {4, kid, "sleep"}};
  EXPECT_EQ(apploop::find_process_stream(streams, kid), std::optional<std::uint32_t>(4));
  EXPECT_EQ(apploop::find_process_stream(streams, me), std::optional<std::uint32_t>(4));  // our child
  EXPECT_EQ(apploop::find_process_stream({{5, me, "мы"}}, kid), std::nullopt);         // not the parent
}

TEST(AppLoop, CapturesTheProcessStreamFollowsItsNextOneAndStops) {
  LogDir log;
  auto host = std::make_shared<FakeAudioHost>();
  const auto me = static_cast<std::uint32_t>(::getpid());
  audio::BroadcastAudioQueue queue;
  auto stop = apploop::spawn(me, queue, host);
  std::this_thread::sleep_for(150ms);  // nothing plays yet: the thread waits
  host->set_application_streams({{7, me, "плеер"}});
  const float frame[] = {0.5f, 0.5f, 0.5f, 0.5f};
  ASSERT_TRUE(eventually([&] { return host->capture_application(7, frame, 4); }));
  EXPECT_EQ(drain(queue), (std::vector<std::int16_t>{16383, 16383}));

  // The player closes that stream and opens another.
  host->set_application_streams({{8, me, "плеер"}});
  ASSERT_TRUE(host->end_application(7));
  ASSERT_TRUE(eventually([&] { return host->capture_application(8, frame, 4); }));
  EXPECT_FALSE(host->capture_application(7, frame, 4));

  stop->store(true);
  EXPECT_TRUE(eventually([&] { return !host->capture_application(8, frame, 4); }));
  EXPECT_FALSE(log.has("[apploop]")) << log.text();
}

TEST(AppLoop, AProcessThatPlayedAndEndedStopsTheCaptureQuietly) {
  LogDir log;
  Child child;
  ASSERT_GT(child.pid, 0);
  const auto kid = static_cast<std::uint32_t>(child.pid);
  auto host = std::make_shared<FakeAudioHost>();
  host->set_application_streams({{11, kid, "плеер"}});
  audio::BroadcastAudioQueue queue;
  auto stop = apploop::spawn(kid, queue, host);
  const float frame[] = {0.1f, 0.1f};
  ASSERT_TRUE(eventually([&] { return host->capture_application(11, frame, 2); }));
  child.end();
  host->set_application_streams({});
  ASSERT_TRUE(host->end_application(11));
  // The thread ends by itself (its stream is gone for good) and says nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(host->capture_application(11, frame, 2));
  EXPECT_FALSE(log.has("[apploop]")) << log.text();
  EXPECT_FALSE(stop->load());
}

TEST(AppLoop, ProcessThatEndedOrServerFaultIsLoggedOnce) {
  LogDir log;
  Child child;
  ASSERT_GT(child.pid, 0);
  const auto gone = static_cast<std::uint32_t>(child.pid);
  child.end();  // reaped: the id names no process now
  auto host = std::make_shared<FakeAudioHost>();
  auto stop = apploop::spawn(gone, audio::BroadcastAudioQueue{}, host);
  const std::string line = "[apploop] звук приложения не пошёл: процесс " + std::to_string(gone) + " не найден\n";
  EXPECT_TRUE(eventually([&] { return log.has(line); })) << log.text();

  const auto me = static_cast<std::uint32_t>(::getpid());
  host->set_application_streams({{9, me, "плеер"}});
  auto stop2 = apploop::spawn(me, audio::BroadcastAudioQueue{}, host);
  const float frame[] = {0.1f, 0.1f};
  ASSERT_TRUE(eventually([&] { return host->capture_application(9, frame, 2); }));
  ASSERT_TRUE(host->fail_stream(Direction::Capture, "app:9", "соединение разорвано"));
  EXPECT_TRUE(eventually([&] { return log.has("[apploop] звук приложения не пошёл: соединение разорвано\n"); }));
  EXPECT_TRUE(eventually([&] { return !host->capture_application(9, frame, 2); }));
}

// A camera microphone that streams waits for its stop, not a timer: a
// second of streaming wakes its thread (almost) never, and stop() still
// ends it at once.
TEST(CamMic, StreamingThreadSleepsUntilStopped) {
  LogDir log;
  auto host = std::make_shared<FakeAudioHost>();
  host->add_device({Direction::Capture, "cam", "USB Camera", false}, {1, 48000, SampleFormat::I16});
  auto handle = cammic::spawn(audio::BroadcastAudioQueue{}, host);
  ASSERT_TRUE(eventually([&] { return host->playing(Direction::Capture, "cam"); }));
  std::this_thread::sleep_for(50ms);  // past the start
  const long woke = wakeups_over("talvorin-cammic", 1000ms);
  ASSERT_GE(woke, 0) << "no thread talvorin-cammic";
  EXPECT_LE(woke, 2) << "the thread wakes while nothing happens";
  const auto t0 = std::chrono::steady_clock::now();
  handle.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(host->live_streams(Direction::Capture).empty());
}

// The application-sound thread: while it records a stream it sleeps until
// the stream ends or it is stopped; while the process plays nothing it asks
// the server about ten times a second and no more often. A stop reaches the
// sleeping thread at once.
TEST(AppLoop, ThreadSleepsWhileRecordingAndWakesOnStop) {
  LogDir log;
  auto host = std::make_shared<FakeAudioHost>();
  const auto me = static_cast<std::uint32_t>(::getpid());
  auto stop = apploop::spawn(me, audio::BroadcastAudioQueue{}, host);
  ASSERT_TRUE(eventually([&] { return thread_sleeps("talvorin-apploop").has_value(); }));
  const long waiting = wakeups_over("talvorin-apploop", 1000ms);
  EXPECT_GE(waiting, 5) << "the thread stopped asking for the process's stream";
  EXPECT_LE(waiting, 15) << "the thread asks for the process's stream too often";

  host->set_application_streams({{7, me, "плеер"}});
  const float frame[] = {0.5f, 0.5f};
  ASSERT_TRUE(eventually([&] { return host->capture_application(7, frame, 2); }));
  std::this_thread::sleep_for(50ms);
  const long recording = wakeups_over("talvorin-apploop", 1000ms);
  ASSERT_GE(recording, 0) << "no thread talvorin-apploop";
  EXPECT_LE(recording, 2) << "the thread wakes while its stream just plays";

  // The stream ends: the thread follows the next one without waiting for a timer.
  host->set_application_streams({{8, me, "плеер"}});
  ASSERT_TRUE(host->end_application(7));
  ASSERT_TRUE(eventually([&] { return host->capture_application(8, frame, 2); }));

  stop->store(true);
  EXPECT_TRUE(eventually([&] { return !thread_sleeps("talvorin-apploop").has_value(); }, 1s))
      << "the stopped thread did not end";
  EXPECT_FALSE(host->capture_application(8, frame, 2));
  EXPECT_FALSE(log.has("[apploop]")) << log.text();
}

}  // namespace
